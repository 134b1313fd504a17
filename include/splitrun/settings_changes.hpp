#pragma once
// An optional helper for hosts, on top of the interface header: a
// settings_listener that keeps the last settings and test cases it was told
// about and hands the host only what changed.
//
// The library tells its listeners everything after every successful refresh,
// changed or not: on_setting once per setting, then on_testcase_ids, which
// ends the publication. change_listener copies each name and value text
// during its call (they are valid only then), compares the whole publication
// with the one before and calls the host's handler once per publication with
// the settings added, changed and removed and the test cases entered and left
// (sorted by name; values as compact JSON text, parse them with the functions
// of typed_reads.hpp). A publication that changed nothing calls the handler
// with an empty report, so a host sees every successful refresh.
//
//   splitrun::change_listener changes([](const splitrun::settings_changes& report) {
//       for (const auto& setting : report.changed) apply(setting.name, setting.after);
//   });
//   changes.seed(*provider);          // what is stored now is known, not "added"
//   changes.subscribe(*provider);     // add_listener; remove_listener when `changes` goes
//
// subscribe() holds a listener_subscription, so a change_listener destroyed
// while registered takes itself off first and is never called on freed
// memory; the provider must outlive it (declare the provider first). Hosts
// that call add_listener themselves call remove_listener before the listener
// goes, as before.
//
// The handler runs on the provider's request thread, without the provider
// lock: it may read values and add or remove listeners (unsubscribe() too),
// but must not stop the request thread or destroy the provider. An exception
// it throws is caught and dropped, because it must not reach the library's
// thread. One change_listener serves one provider. A listener added while a
// publication is in progress is first called by the next one, so it never
// sees a publication without its beginning.
//
// Needs C++17; builds with exceptions disabled as well (QV_HAS_EXCEPTIONS).
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <splitrun/detail/list_texts.hpp>
#include <splitrun/listener_subscription.hpp>
#include <splitrun/settings_provider.hpp>
#include <string>
#include <utility>
#include <vector>

namespace splitrun {

// What one publication changed against the one before it.
struct settings_changes {
    struct setting {
        std::string name;
        std::string value;  // value text: the new one for added, the last known one for removed
    };
    struct changed_setting {
        std::string name;
        std::string before;
        std::string after;
    };

    std::vector<setting> added;
    std::vector<changed_setting> changed;
    std::vector<setting> removed;
    std::vector<std::string> entered;  // test-case ids
    std::vector<std::string> left;

    bool empty() const noexcept {
        return added.empty() && changed.empty() && removed.empty() && entered.empty() && left.empty();
    }
};

// Settings by name and the set of test-case ids, as last published.
struct settings_snapshot {
    std::map<std::string, std::string> settings;
    std::set<std::string> ids;
};

namespace changes_detail {

template <typename Key, typename Value>
const Key& key_of(const std::pair<const Key, Value>& entry) {
    return entry.first;
}
inline const std::string& key_of(const std::string& id) {
    return id;
}

// One walk over two sorted containers: `only_before` and `only_after` get
// what one side lacks, `both` what the two share.
template <typename Container, typename OnlyBefore, typename OnlyAfter, typename Both>
void merge_walk(const Container& before, const Container& after, OnlyBefore only_before, OnlyAfter only_after,
                Both both) {
    auto old_it = before.begin();
    auto new_it = after.begin();
    while (old_it != before.end() || new_it != after.end()) {
        if (new_it == after.end() || (old_it != before.end() && key_of(*old_it) < key_of(*new_it))) {
            only_before(*old_it++);
        } else if (old_it == before.end() || key_of(*new_it) < key_of(*old_it)) {
            only_after(*new_it++);
        } else {
            both(*old_it++, *new_it++);
        }
    }
}

}  // namespace changes_detail

// The changes that lead from `before` to `after`.
inline settings_changes compare_snapshots(const settings_snapshot& before, const settings_snapshot& after) {
    using entry = std::pair<const std::string, std::string>;
    settings_changes changes;
    changes_detail::merge_walk(
        before.settings, after.settings,
        [&](const entry& old) {
            changes.removed.push_back({old.first, old.second});
        },
        [&](const entry& now) {
            changes.added.push_back({now.first, now.second});
        },
        [&](const entry& old, const entry& now) {
            if (old.second != now.second) changes.changed.push_back({now.first, old.second, now.second});
        });
    changes_detail::merge_walk(
        before.ids, after.ids, [&](const std::string& id) { changes.left.push_back(id); },
        [&](const std::string& id) { changes.entered.push_back(id); },
        [](const std::string&, const std::string&) {});
    return changes;
}

class change_listener final : public settings_listener {
public:
    using handler = std::function<void(const settings_changes&)>;

    explicit change_listener(handler on_changes) : on_changes_(std::move(on_changes)) {}
    change_listener(const change_listener&) = delete;
    change_listener& operator=(const change_listener&) = delete;

    // Takes what the provider has stored as the known state, so that the
    // first publication reports only what differs from it. Call it from a
    // host thread, never inside a visitor or a listener. Returns get_values'
    // status: 0, or 6 when nothing is stored (the known state is then empty).
    // Without a seed, the first publication reports every setting as added.
    std::int32_t seed(settings_provider& provider) {
        snapshot_visitor visitor;
        const std::int32_t result = provider.get_values(visitor, 1);
        if (visitor.failed) throw_out_of_memory();
        if (result != status::ok && result != status::not_found) return result;
        qv::List<string> ids;
        provider.get_testcase_ids(ids);
        for (std::string& id : list_texts(ids)) visitor.snapshot.ids.insert(std::move(id));
        const std::lock_guard lock(known_mutex_);
        known_ = std::move(visitor.snapshot);
        return result;
    }

    // Registers this listener with the provider until unsubscribe() or the
    // end of this object; a registration made before ends first. Call it
    // from a host thread or from this listener's handler.
    void subscribe(settings_provider& provider) {
        subscription_.reset();
        // Not registered now, so no callback can touch it.
        incoming_ = settings_snapshot{};
        incoming_failed_ = false;
        subscription_ = listener_subscription(provider, *this);
    }

    // remove_listener, if subscribed; waits for a publication in progress on
    // another thread, so the handler is not called after this returns.
    void unsubscribe() noexcept { subscription_.reset(); }

    // A copy of the state the last report led to.
    settings_snapshot known() const {
        const std::lock_guard lock(known_mutex_);
        return known_;
    }

    void on_setting(const char* name, const char* value) override {
        if (name == nullptr || value == nullptr) return;
        if (!guarded([&] { incoming_.settings.insert_or_assign(std::string(name), std::string(value)); }))
            incoming_failed_ = true;
    }

    void on_testcase_ids(const string_list& ids) override {
        // A publication that could not be copied whole is dropped: the next
        // one is compared with the last complete one.
        if (!incoming_failed_) {
            guarded([&] {
                for (std::string& id : list_texts(ids)) incoming_.ids.insert(std::move(id));
                settings_changes changes;
                {
                    const std::lock_guard lock(known_mutex_);
                    changes = compare_snapshots(known_, incoming_);
                    known_ = std::move(incoming_);
                }
                // Without the lock: the handler may call known(), and a slow
                // handler must not hold up a seed() on a host thread.
                if (on_changes_) on_changes_(changes);
            });
        }
        incoming_ = settings_snapshot{};
        incoming_failed_ = false;
    }

private:
    class snapshot_visitor final : public settings_visitor {
    public:
        // Runs inside the library's get_values: no exception may leave it.
        void visit(const string& name, const string& value) override {
            const bool copied = guarded([&] {
                snapshot.settings.insert_or_assign(std::string(name.GetText(), name.GetLength()),
                                                   std::string(value.GetText(), value.GetLength()));
            });
            if (!copied) failed = true;
        }

        settings_snapshot snapshot;
        bool failed = false;
    };

    // Runs `body` so that no exception leaves it (these calls come from the
    // library, most of them on its request thread); false when one was caught.
    template <typename Body>
    static bool guarded(Body&& body) noexcept {
#if QV_HAS_EXCEPTIONS
        try {
            body();
            return true;
        } catch (...) {
            return false;
        }
#else
        body();
        return true;
#endif
    }

    [[noreturn]] static void throw_out_of_memory() {
#if QV_HAS_EXCEPTIONS
        throw std::bad_alloc();
#else
        std::terminate();
#endif
    }

    handler on_changes_;
    settings_snapshot incoming_;  // the publication in progress: request thread only
    bool incoming_failed_ = false;
    mutable std::mutex known_mutex_;
    settings_snapshot known_;
    // Last, so that it goes first: no callback can reach the members above
    // while they are destroyed.
    listener_subscription subscription_;
};

}  // namespace splitrun
