#pragma once
// The parts of fake_settings_provider.hpp: what it records of the host, the
// states it commits, and its listener registry, which publishes under the
// library's rules.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <splitrun/detail/json_scalar.hpp>
#include <splitrun/settings_provider.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace splitrun::testing {

// Settings by name (value texts) and test-case ids: the cloud's, or a commit.
struct fake_state {
    std::map<std::string, std::string> settings;
    std::vector<std::string> ids;
};

// What one scripted refresh does: fail with `status` (5 is the library's)
// unless it is 0, after taking `duration`.
struct refresh_outcome {
    std::int32_t status = status::ok;
    std::chrono::milliseconds duration{0};
};

// What a refresh sends: app id, version, fields.
using fake_request =
    std::tuple<std::optional<std::string>, std::optional<std::string>, std::map<std::string, std::string>>;

// One read of the host, with what it returned.
struct read_call {
    enum operation { value, values, testcase_ids };
    operation what;
    std::string name;                         // get_value's; empty for the others
    std::optional<std::uint32_t> timeout_ms;  // none: the overload without one
    std::int32_t cached_only;                 // 1 for get_testcase_ids, which never refreshes
    std::int32_t status;
};

// What the host set, for assertions.
struct fake_record {
    std::optional<std::wstring> storage_path;
    std::optional<std::string> app_id;
    std::optional<std::string> app_version;
    std::optional<std::uint32_t> update_interval_ms;
    std::map<std::string, std::string> fields;  // set_anon_id's value as "anon_id"
    bool reporting_enabled = false;
    std::optional<std::string> report_api_key;  // of the first enable_tolva_report
    std::optional<std::string> report_app_id;
    std::vector<settings_listener*> listeners;  // registered now, in the order they came
    int request_thread_starts = 0;
    int request_thread_stops = 0;
    std::vector<read_call> reads;
    std::vector<std::string> violations;  // calls the library does not allow, and listeners that threw
    bool overrides_allowed = false;       // by the status interface's allow_overrides
    std::vector<status_listener*> status_listeners;  // registered now
    log_hook* hook = nullptr;                        // set_log_hook's, with its level
    std::int32_t hook_level = 0;
};

namespace fake_detail {

inline bool is_utf8(std::string_view text) {
    std::string checked;
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
        } else if (!json_scalar::copy_utf8_sequence(text, at, checked)) {
            return false;
        }
    }
    return true;
}

// Dot-separated decimal digits, not ending in a dot.
inline bool is_app_version(std::string_view version) {
    return !version.empty() && version.back() != '.' &&
           version.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The registered listeners and the publication to them: one publication at a
// time; a listener removed during one is skipped for the rest of it, one
// added is first called by the next; a removal from another thread waits for
// the publication in progress.
class listener_registry {
public:
    void add(settings_listener* listener) {
        const std::lock_guard lock(mutex_);
        if (!holds(listener)) listeners_.push_back(listener);
    }

    void remove(settings_listener* listener) {
        std::unique_lock lock(mutex_);
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
        if (!publishing_ || publisher_ == std::this_thread::get_id()) return;
        const std::uint64_t serial = serial_;
        idle_.wait(lock, [&] { return !publishing_ || serial_ != serial; });
    }

    std::vector<settings_listener*> registered() const {
        const std::lock_guard lock(mutex_);
        return listeners_;
    }

    bool is_publishing_thread() const {
        const std::lock_guard lock(mutex_);
        return publishing_ && publisher_ == std::this_thread::get_id();
    }

    // Every setting to every listener, then the ids. Gives the calls that
    // threw (the library logs them and tells the other listeners).
    std::vector<std::string> publish(const fake_state& state) {
        std::vector<std::string> threw;
        std::vector<settings_listener*> present;
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [&] { return !publishing_; });
            publishing_ = true;
            publisher_ = std::this_thread::get_id();
            ++serial_;
            present = listeners_;
        }
        struct publication_end {
            listener_registry& registry;
            ~publication_end() {
                {
                    const std::lock_guard lock(registry.mutex_);
                    registry.publishing_ = false;
                    registry.publisher_ = {};
                }
                registry.idle_.notify_all();
            }
        } end{*this};
        for (const auto& setting : state.settings) {
            // Named, not bound: a lambda may not capture a structured binding
            // before C++20, and clang before 16 refuses it in C++20 too.
            const std::string& name = setting.first;
            const std::string& value = setting.second;
            for (settings_listener* listener : present) {
                call(listener, "on_setting", threw, [&] {
                    // Valid during the call only: overwritten right after it.
                    std::string name_buffer = name;
                    std::string value_buffer = value;
                    listener->on_setting(name_buffer.c_str(), value_buffer.c_str());
                    name_buffer.assign(name_buffer.size(), '#');
                    value_buffer.assign(value_buffer.size(), '#');
                });
            }
        }
        qv::List<string> ids;
        for (const std::string& id : state.ids) ids.Append(string(id.c_str()));
        for (settings_listener* listener : present)
            call(listener, "on_testcase_ids", threw, [&] { listener->on_testcase_ids(ids); });
        return threw;
    }

private:
    bool holds(settings_listener* listener) const {
        return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
    }

    template <typename Call>
    void call(settings_listener* listener, const char* operation, std::vector<std::string>& threw,
              Call&& body) {
        {
            const std::lock_guard lock(mutex_);
            if (!holds(listener)) return;
        }
        try {
            body();
        } catch (...) {
            threw.push_back(std::string(operation) + " threw");
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<settings_listener*> listeners_;
    bool publishing_ = false;
    std::thread::id publisher_;
    std::uint64_t serial_ = 0;
};

}  // namespace fake_detail
}  // namespace splitrun::testing
