#include "provider/listener_registry.hpp"

#include <algorithm>

#include "provider/operation_guard.hpp"

namespace splitrun {

namespace {

constexpr char publish_tag[] = "[SPLITRUN] :: settings_provider_impl::publish_settings() - ";

// A listener is the host's code: one that throws loses its own call, and the
// other listeners are still told.
template <typename Call>
void call_listener(Call&& call) noexcept {
    call_host(publish_tag, "A listener threw", std::forward<Call>(call));
}

}  // namespace

bool listener_registry::on_publishing_thread() const noexcept {
    return publishing_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

std::shared_ptr<const listener_registry::listener_set> listener_registry::current() const {
    std::lock_guard lock(set_mutex_);
    return set_;
}

namespace {

template <typename Set>
auto find_listener(Set& set, settings_listener* listener) {
    return std::find_if(set.begin(), set.end(),
                        [&](const auto& entry) { return entry.listener == listener; });
}

}  // namespace

bool listener_registry::is_registered(const registration& entry) const {
    const auto set = current();
    if (!set) return false;
    const auto found = find_listener(*set, entry.listener);
    return found != set->end() && found->number == entry.number;
}

void listener_registry::add(settings_listener* listener) {
    if (listener == nullptr) return;
    std::lock_guard lock(set_mutex_);
    if (set_ && find_listener(*set_, listener) != set_->end()) return;
    auto next = set_ ? std::make_shared<listener_set>(*set_) : std::make_shared<listener_set>();
    next->push_back({listener, ++registrations_});
    set_ = std::move(next);
}

void listener_registry::remove(settings_listener* listener) {
    if (listener == nullptr) return;
    bool removed = false;
    {
        std::lock_guard lock(set_mutex_);
        if (set_ && find_listener(*set_, listener) != set_->end()) {
            auto next = std::make_shared<listener_set>(*set_);
            next->erase(find_listener(*next, listener));
            set_ = std::move(next);
            removed = true;
        }
    }
    // A publication that has not yet looked at it will see the removal; one
    // that is calling it now is waited for (also when another thread removed
    // it a moment ago). The count and the listener under way are sequentially
    // consistent: either the publication sees the removal before its call,
    // or the remover sees the call.
    if (removed) removals_.fetch_add(1);
    if (on_publishing_thread()) return;  // a listener's call: the publication skips it from now on
    waiting_removers_.fetch_add(1);
    {
        std::unique_lock lock(call_mutex_);
        call_ended_.wait(lock, [&] { return calling_.load() != listener; });
    }
    waiting_removers_.fetch_sub(1);
}

void listener_registry::call_ended() noexcept {
    calling_.store(nullptr);
    if (waiting_removers_.load() == 0) return;
    std::lock_guard lock(call_mutex_);
    call_ended_.notify_all();
}

template <typename Call>
void listener_registry::call_if_registered(const registration& entry, std::uint64_t& seen_removals,
                                           bool& registered, Call&& call) {
    calling_.store(entry.listener);
    const std::uint64_t removals = removals_.load();
    if (removals != seen_removals) {
        registered = is_registered(entry);
        seen_removals = removals;
    }
    if (registered) call_listener(std::forward<Call>(call));
    call_ended();
}

void listener_registry::publish(const published_view& view) {
    // The id list is made before anything is called, and once for every
    // listener.
    qv::List<string> ids;
    {
        string entry;
        for (const std::string& id : view.ids) {
            entry.Assign(id.data(), static_cast<std::ptrdiff_t>(id.size()));
            ids.Append(entry);
        }
    }
    // Who is told is fixed when the publication starts; a listener removed
    // meanwhile is skipped from then on.
    const std::shared_ptr<const listener_set> told = current();
    if (!told || told->empty()) return;
    abandoned_.store(false);
    publishing_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    struct end_of_publication {
        std::atomic<std::thread::id>& thread;
        ~end_of_publication() { thread.store(std::thread::id(), std::memory_order_relaxed); }
    } ended{publishing_thread_};

    // Whether each listener is still registered, looked at again only after
    // a removal.
    std::uint64_t seen_removals = removals_.load();
    std::vector<std::uint64_t> seen(told->size(), seen_removals);
    std::vector<char> registered(told->size(), 1);
    for (std::size_t l = 0; l < told->size(); ++l) registered[l] = is_registered((*told)[l]) ? 1 : 0;

    const auto each_listener = [&](auto&& call) {
        for (std::size_t l = 0; l < told->size() && !abandoned_.load(); ++l) {
            bool still = registered[l] != 0;
            const registration& entry = (*told)[l];
            call_if_registered(entry, seen[l], still, [&] { call(entry.listener); });
            registered[l] = still ? 1 : 0;
        }
    };
    const settings_values& settings = view.settings;
    for (std::size_t i = 0; i < settings.size() && !abandoned_.load(); ++i) {
        // Both are C strings where the settings hold them.
        const char* name = settings.name(i).data();
        const char* text = settings.text(i).data();
        each_listener([&](settings_listener* listener) { listener->on_setting(name, text); });
    }
    each_listener([&](settings_listener* listener) { listener->on_testcase_ids(ids); });
}

}  // namespace splitrun
