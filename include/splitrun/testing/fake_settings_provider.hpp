#pragma once
// An in-process settings_provider for a host's own unit tests: no Wine, no
// signed cloud library, no development cloud. It answers as splitrun.dll
// does, from settings the test sets, and records what the host did.
//
//   splitrun::testing::fake_settings_provider provider;
//   provider.set_setting("dark_mode", "true");  // value texts: compact JSON
//   provider.store_now();                       // as if read from the storage file
//   provider.fail_next_refreshes(1);            // the cloud is down once
//   my_host host(provider);                     // examples/host_unit_test shows more
//
// The settings and ids the test sets are the cloud's: a successful refresh
// (a read with cached_only 0, or refresh()) commits them; cached reads and
// get_testcase_ids answer from the last commit and never wait. A refresh
// fails with 5 without an app id and a version, as the library's does, and as
// scripted by fail_next_refreshes and delay_next_refreshes. A read with
// cached_only 0 waits at most its time-out (else the configured one: 5000 ms
// unless set_request_timeout) for a refresh in flight and its own, and gives 5
// when that passes.
//
// After each successful refresh the listeners get every setting (by name),
// then the ids: on the refreshing thread before it returns (synchronous), or
// on the fake's own thread (own_thread; wait_for_publications() to catch up).
// Names and values are overwritten right after each call, so a listener that
// keeps the pointers shows it. As in the library, a listener may read and add
// or remove listeners (a removal counts at once, an addition from the next
// publication); a listener's own refresh is not published again, and nothing
// is after stop_request_thread. Calls the library does not allow (anything but
// a read from a visitor, stop_request_thread from a listener) and listeners
// that throw are listed in record().violations; destroying the fake from a
// listener aborts (the library finishes such a destruction on its own thread,
// through QvDestroyObject; the fake, an object the host deletes itself,
// cannot outlive its destructor).
//
// It has the status interface as well (query_interface with
// settings_status_id): the state and the times of the last refreshes, their
// failure statuses, and the storage folder as the host set it; allow_overrides
// is recorded (record().overrides_allowed), and get_value_source says "cloud"
// after a refresh, "stored" after store_now. It has no storage file, no
// libraries and no overrides file: those parts of the snapshot stay empty.
//
// Thread-safe. Needs C++17 and exceptions.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <splitrun/settings_provider.hpp>
#include <splitrun/settings_status.hpp>
#include <splitrun/testing/fake_provider_parts.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace splitrun::testing {

enum class publication_mode { synchronous, own_thread };

class fake_settings_provider final : public settings_provider, public settings_status {
public:
    explicit fake_settings_provider(publication_mode mode = publication_mode::synchronous) {
        if (mode == publication_mode::own_thread) publisher_ = std::thread([this] { publish_loop(); });
    }
    fake_settings_provider(const fake_settings_provider&) = delete;
    fake_settings_provider& operator=(const fake_settings_provider&) = delete;
    ~fake_settings_provider() {
        if (listeners_.is_publishing_thread()) {
            std::fputs("fake_settings_provider destroyed from a listener's callback\n", stderr);
            std::abort();  // its storage goes when the destructor returns: nothing can finish later
        }
        locked([&] { closing_ = true; });
        changed_.notify_all();
        if (publisher_.joinable()) publisher_.join();
    }

    // ---- the cloud: what the next successful refresh commits --------------
    void set_setting(const std::string& name, const std::string& value_text) {
        locked([&] { cloud_.settings.insert_or_assign(name, value_text); });
    }
    void remove_setting(const std::string& name) {
        locked([&] { cloud_.settings.erase(name); });
    }
    void set_settings(std::map<std::string, std::string> settings) {
        locked([&] { cloud_.settings = std::move(settings); });
    }
    void set_testcase_ids(std::vector<std::string> ids) {
        const std::lock_guard lock(mutex_);
        cloud_.ids.clear();
        for (std::string& id : ids)  // each id once, as the library keeps them
            if (std::find(cloud_.ids.begin(), cloud_.ids.end(), id) == cloud_.ids.end())
                cloud_.ids.push_back(std::move(id));
    }

    // ---- what is stored ------------------------------------------------------
    // The cloud's settings and ids become the stored ones without a refresh
    // and without a publication: what a storage file read at start gives.
    void store_now() {
        locked([&] {
            committed_ = std::make_shared<const fake_state>(cloud_);
            committed_by_refresh_ = false;
        });
    }
    // Nothing stored: cached reads give 6, the id list is empty.
    void forget_stored() {
        locked([&] { committed_.reset(); });
    }

    // ---- the next refreshes ----------------------------------------------------
    void fail_next_refreshes(std::size_t count, std::int32_t status = status::refresh_failed) {
        script_next_refreshes(count, {status, {}});
    }
    void delay_next_refreshes(std::size_t count, std::chrono::milliseconds duration) {
        script_next_refreshes(count, {status::ok, duration});
    }
    // Appended to the script; once it is used up, refreshes succeed at once.
    void script_next_refreshes(std::size_t count, refresh_outcome outcome) {
        locked([&] { script_.insert(script_.end(), count, outcome); });
    }
    // The time-out of the overloads without one and of refresh().
    void set_request_timeout(std::chrono::milliseconds timeout) {
        locked([&] { request_timeout_ = timeout; });
    }
    // A background update, as the request thread runs it: 0 and a
    // publication, or the failure.
    std::int32_t refresh() { return run_refresh(std::nullopt); }

    // ---- what happened -----------------------------------------------------------
    fake_record record() const {
        const std::lock_guard lock(mutex_);
        fake_record copy = record_;
        copy.listeners = listeners_.registered();
        return copy;
    }
    bool refresh_in_flight() const {
        const std::lock_guard lock(mutex_);
        return refreshing_;
    }
    std::size_t publications() const {
        const std::lock_guard lock(mutex_);
        return delivered_;
    }
    // True once every publication made so far has been delivered.
    bool wait_for_publications(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return queue_.empty() && delivering_ == 0; });
    }

    // ---- the interface -------------------------------------------------------------
    void* query_interface(interface_id id) override {
        if (same_id(id, settings_status_id)) return static_cast<settings_status*>(this);
        if (same_id(id, base_interface_id) || same_id(id, settings_provider_id))
            return static_cast<settings_provider*>(this);
        return nullptr;
    }
    std::int32_t get_values(settings_visitor& visitor, std::uint32_t timeout_ms,
                            std::int32_t cached_only) override {
        return visit_all(visitor, timeout_ms, cached_only);
    }
    std::int32_t get_values(settings_visitor& visitor, std::int32_t cached_only) override {
        return visit_all(visitor, std::nullopt, cached_only);
    }
    std::int32_t get_value(const char* name, string& value, std::uint32_t timeout_ms,
                           std::int32_t cached_only) override {
        return look_up(name, value, timeout_ms, cached_only);
    }
    std::int32_t get_value(const char* name, string& value, std::int32_t cached_only) override {
        return look_up(name, value, std::nullopt, cached_only);
    }
    std::int32_t get_testcase_ids(string_list& ids) override {
        const auto state = committed();
        ids.Clear();
        if (state)
            for (const std::string& id : state->ids) ids.Append(string(id.c_str()));
        note_read({read_call::testcase_ids, {}, std::nullopt, 1, status::ok});
        return status::ok;
    }
    void set_storage_path(const wchar_t* path) override {
        host_call("set_storage_path", [&] {
            if (path != nullptr) record_.storage_path = path;
        });
    }
    std::int32_t set_anon_id(const char* value) override {
        if (value == nullptr || !fake_detail::is_utf8(value)) return refused("set_anon_id");
        host_call("set_anon_id", [&] { record_.fields.insert_or_assign("anon_id", value); });
        return status::ok;
    }
    std::int32_t set_app_id(const char* app_id) override {
        if (app_id == nullptr) return refused("set_app_id");
        host_call("set_app_id", [&] { record_.app_id = app_id; });
        return status::ok;
    }
    std::int32_t set_app_version(const char* version) override {
        if (version == nullptr || !fake_detail::is_app_version(version)) return refused("set_app_version");
        host_call("set_app_version", [&] { record_.app_version = version; });
        return status::ok;
    }
    std::int32_t set_update_interval(std::uint32_t interval_ms) override {
        host_call("set_update_interval", [&] { record_.update_interval_ms = interval_ms; });
        return status::ok;
    }
    void set_field(const char* name, const char* value) override {
        host_call("set_field", [&] {
            if (name != nullptr && value != nullptr && fake_detail::is_utf8(name) &&
                fake_detail::is_utf8(value))
                record_.fields.insert_or_assign(name, value);
        });
    }
    void remove_field(const char* name) override {
        host_call("remove_field", [&] {
            if (name != nullptr) record_.fields.erase(name);
        });
    }
    std::int32_t enable_tolva_report(const char* api_key, const char* event_app_id) override {
        if (api_key == nullptr || event_app_id == nullptr) return refused("enable_tolva_report");
        host_call("enable_tolva_report", [&] {
            record_.reporting_enabled = true;
            if (!record_.report_api_key) {  // the library keeps its first event client
                record_.report_api_key = api_key;
                record_.report_app_id = event_app_id;
            }
        });
        return status::ok;
    }
    void disable_tolva_report() override {
        host_call("disable_tolva_report", [&] { record_.reporting_enabled = false; });
    }
    void add_listener(settings_listener* listener) override {
        host_call("add_listener", [] {});
        if (listener != nullptr) listeners_.add(listener);
    }
    void remove_listener(settings_listener* listener) override {
        host_call("remove_listener", [] {});
        listeners_.remove(listener);
    }
    void start_request_thread() override {
        host_call("start_request_thread", [&] { ++record_.request_thread_starts; });
    }
    void stop_request_thread() override {
        const bool from_listener = listeners_.is_publishing_thread();
        host_call("stop_request_thread", [&] {
            ++record_.request_thread_stops;
            stopped_ = true;
            queue_.clear();
            if (from_listener) record_.violations.push_back("stop_request_thread called from a listener");
        });
        if (!from_listener) wait_for_publications(std::chrono::hours(1));
    }

    // ---- the status interface ------------------------------------------------------
    std::int32_t get_status(status_snapshot& snapshot) override {
        std::string reason;
        std::string folder;
        {
            const std::lock_guard lock(mutex_);
            snapshot.state = state_now();
            snapshot.last_success_time = last_success_.value_or(0);
            snapshot.last_failure_time = last_failure_.value_or(0);
            snapshot.last_failure_status = last_failure_status_;
            snapshot.overrides =
                record_.overrides_allowed ? overrides_state::none : overrides_state::not_allowed;
            reason = last_failure_reason_;
            if (record_.storage_path)
                for (wchar_t c : *record_.storage_path) folder += static_cast<char>(c < 0x80 ? c : '?');
        }
        snapshot.last_failure_reason.Assign(reason.data(), static_cast<std::ptrdiff_t>(reason.size()));
        snapshot.storage_folder.Assign(folder.data(), static_cast<std::ptrdiff_t>(folder.size()));
        return status::ok;
    }
    std::int32_t allow_overrides(std::int32_t allowed) override {
        host_call("allow_overrides", [&] { record_.overrides_allowed = allowed != 0; });
        return status::ok;
    }
    // The fake tells its status listeners on the thread whose refresh changed
    // the state, once the refresh is over; it logs nothing to a hook.
    std::int32_t add_status_listener(status_listener* listener) override {
        if (listener == nullptr) return status::invalid_argument;
        host_call("add_status_listener", [&] {
            auto& listeners = record_.status_listeners;
            if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
                listeners.push_back(listener);
        });
        return status::ok;
    }
    std::int32_t remove_status_listener(status_listener* listener) override {
        if (listener == nullptr) return status::invalid_argument;
        host_call("remove_status_listener", [&] {
            auto& listeners = record_.status_listeners;
            listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
        });
        return status::ok;
    }
    std::int32_t set_log_hook(log_hook* hook, std::int32_t level) override {
        if (hook != nullptr && level != log_level::failures && level != log_level::all)
            return status::invalid_argument;
        host_call("set_log_hook", [&] {
            record_.hook = hook;
            record_.hook_level = hook != nullptr ? level : 0;
        });
        return status::ok;
    }
    std::int32_t overrides_forcing_values(std::int32_t& forcing) override {
        forcing = 0;  // the fake takes no overrides
        return status::ok;
    }
    std::int32_t get_value_source(const char* name, std::int32_t& origin) override {
        if (name == nullptr) return status::invalid_argument;
        const std::lock_guard lock(mutex_);
        if (!committed_ || committed_->settings.count(name) == 0) return status::not_found;
        origin = committed_by_refresh_ ? value_origin::cloud : value_origin::stored;
        return status::ok;
    }

private:
    static bool same_id(const interface_id& a, const interface_id& b) {
        return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
               std::equal(std::begin(a.data4), std::end(a.data4), std::begin(b.data4));
    }
    static std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    // Under mutex_.
    void note_failure(std::int32_t failure, std::string reason) {
        last_failure_ = now_ms();
        last_failure_status_ = failure;
        last_failure_reason_ = std::move(reason);
        last_failed_ = true;
    }

    template <typename Body>
    void locked(Body&& body) {
        const std::lock_guard lock(mutex_);
        body();
    }

    // Every host operation but the reads: notes a call from inside a visitor
    // (which may only read), then runs `body` under the lock.
    template <typename Body>
    void host_call(const char* operation, Body&& body) {
        const std::lock_guard lock(mutex_);
        if (visiting_.count(std::this_thread::get_id()) != 0)
            record_.violations.push_back(std::string(operation) + " called from a settings_visitor");
        body();
    }
    std::int32_t refused(const char* operation) {
        host_call(operation, [] {});
        return status::invalid_argument;
    }
    std::shared_ptr<const fake_state> committed() {
        const std::lock_guard lock(mutex_);
        return committed_;
    }
    fake_request request_now() const { return {record_.app_id, record_.app_version, record_.fields}; }
    void note_read(read_call call) {
        locked([&] { record_.reads.push_back(std::move(call)); });
    }

    // The refresh before a read, or refresh(): waits for one in flight, then
    // takes the scripted time, all within the time-out.
    std::int32_t run_refresh(std::optional<std::uint32_t> timeout_ms) {
        const std::int32_t result = refresh_once(timeout_ms);
        tell_status_change();
        return result;
    }
    // Under mutex_.
    std::int32_t state_now() const {
        return !last_success_ && !last_failure_ ? provider_state::starting
               : !last_failed_                  ? provider_state::fresh
               : committed_                     ? provider_state::stale
                                                : provider_state::unavailable;
    }
    void tell_status_change() {
        std::vector<status_listener*> told;
        std::int32_t state = provider_state::starting;
        {
            const std::lock_guard lock(mutex_);
            state = state_now();
            if (state == state_told_) return;
            state_told_ = state;
            told = record_.status_listeners;
        }
        for (status_listener* listener : told) listener->on_status_changed(state);
    }
    std::int32_t refresh_once(std::optional<std::uint32_t> timeout_ms) {
        std::unique_lock lock(mutex_);
        const auto budget = timeout_ms ? std::chrono::milliseconds(*timeout_ms) : request_timeout_;
        const auto deadline = std::chrono::steady_clock::now() + budget;
        const bool waits = refreshing_;
        const std::uint64_t commits_before = commits_;
        if (!changed_.wait_until(lock, deadline, [&] { return !refreshing_; })) {
            note_failure(status::refresh_failed, "another refresh was still running");
            return status::refresh_failed;
        }
        // The one in flight asked what this one would: its result serves.
        if (waits && commits_ != commits_before && last_request_ == request_now()) return status::ok;
        if (!record_.app_id || !record_.app_version) {
            note_failure(status::refresh_failed, !record_.app_id ? "no app id set" : "no app version set");
            return status::refresh_failed;
        }
        const fake_request sent = request_now();
        const refresh_outcome outcome = script_.empty() ? refresh_outcome{} : script_.front();
        if (!script_.empty()) script_.pop_front();
        refreshing_ = true;
        lock.unlock();
        const auto now = std::chrono::steady_clock::now();
        const bool in_time = outcome.duration.count() == 0 || now + outcome.duration <= deadline;
        const auto until = in_time ? now + outcome.duration : deadline;
        // Under Wine a sleep may end a little early.
        while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
        lock.lock();
        refreshing_ = false;
        changed_.notify_all();
        if (!in_time) {
            note_failure(status::refresh_failed, "the refresh took longer than its time-out");
            return status::refresh_failed;
        }
        if (outcome.status != status::ok) {
            note_failure(outcome.status, "a scripted failure");
            return outcome.status;
        }
        committed_ = std::make_shared<const fake_state>(cloud_);
        committed_by_refresh_ = true;
        last_success_ = now_ms();
        last_failed_ = false;
        ++commits_;
        last_request_ = sent;
        // A listener's own refresh is not published again; after a stop the
        // library's request thread, which publishes, has ended.
        if (stopped_ || listeners_.is_publishing_thread()) return status::ok;
        if (publisher_.joinable()) {
            queue_.push_back(committed_);
            changed_.notify_all();
            return status::ok;
        }
        const auto state = committed_;
        ++delivering_;
        lock.unlock();
        deliver(*state);
        return status::ok;
    }

    // The state a read answers from: after its refresh, or the last commit.
    std::int32_t read_state(std::optional<std::uint32_t> timeout_ms, std::int32_t cached_only,
                            std::shared_ptr<const fake_state>& state) {
        if (cached_only == 0)
            if (const std::int32_t refreshed = run_refresh(timeout_ms); refreshed != status::ok)
                return refreshed;
        state = committed();
        return state ? status::ok : status::not_found;
    }

    std::int32_t look_up(const char* name, string& value, std::optional<std::uint32_t> timeout_ms,
                         std::int32_t cached_only) {
        std::int32_t result = name == nullptr ? status::invalid_argument : status::ok;
        std::shared_ptr<const fake_state> state;
        if (result == status::ok) result = read_state(timeout_ms, cached_only, state);
        if (result == status::ok) {
            const auto found = state->settings.find(name);
            if (found == state->settings.end()) {
                result = status::not_found;
            } else {
                value.Assign(found->second.data(), static_cast<std::ptrdiff_t>(found->second.size()));
            }
        }
        note_read({read_call::value, name != nullptr ? name : "", timeout_ms, cached_only, result});
        return result;
    }

    std::int32_t visit_all(settings_visitor& visitor, std::optional<std::uint32_t> timeout_ms,
                           std::int32_t cached_only) {
        std::shared_ptr<const fake_state> state;
        const std::int32_t result = read_state(timeout_ms, cached_only, state);
        note_read({read_call::values, {}, timeout_ms, cached_only, result});
        if (result != status::ok) return result;
        {
            const std::lock_guard lock(mutex_);
            visiting_.insert(std::this_thread::get_id());
        }
        for (const auto& [name, text] : state->settings)
            visitor.visit(string(name.c_str()), string(text.c_str()));
        const std::lock_guard lock(mutex_);
        visiting_.erase(visiting_.find(std::this_thread::get_id()));
        return status::ok;
    }

    // One publication; the caller counted it in delivering_.
    void deliver(const fake_state& state) {
        const std::vector<std::string> threw = listeners_.publish(state);
        const std::lock_guard lock(mutex_);
        record_.violations.insert(record_.violations.end(), threw.begin(), threw.end());
        --delivering_;
        ++delivered_;
        changed_.notify_all();
    }

    void publish_loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (closing_) return;
            const auto state = queue_.front();
            queue_.pop_front();
            ++delivering_;
            lock.unlock();
            deliver(*state);
            lock.lock();
        }
    }

    mutable std::mutex mutex_;  // everything below but the listeners
    mutable std::condition_variable changed_;
    fake_state cloud_;
    std::shared_ptr<const fake_state> committed_;
    bool committed_by_refresh_ = false;
    std::optional<std::int64_t> last_success_;  // milliseconds since 1970
    std::optional<std::int64_t> last_failure_;
    std::int32_t last_failure_status_ = 0;
    std::string last_failure_reason_;
    bool last_failed_ = false;
    std::int32_t state_told_ = provider_state::starting;
    std::deque<refresh_outcome> script_;
    std::chrono::milliseconds request_timeout_{5000};
    bool refreshing_ = false;
    std::uint64_t commits_ = 0;  // successful refreshes, and what the last one sent
    fake_request last_request_;
    bool stopped_ = false;
    bool closing_ = false;
    std::size_t delivering_ = 0;
    std::size_t delivered_ = 0;
    std::deque<std::shared_ptr<const fake_state>> queue_;
    std::multiset<std::thread::id> visiting_;
    fake_record record_;
    fake_detail::listener_registry listeners_;
    std::thread publisher_;  // last: it starts once the members above exist
};

}  // namespace splitrun::testing
