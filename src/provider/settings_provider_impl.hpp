#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <splitrun/settings_provider.hpp>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "cloud/cirrox_service.hpp"
#include "events/tolva_service.hpp"
#include "settings/provider_config.hpp"
#include "settings/storage_file.hpp"
#include "settings/stored_settings.hpp"

namespace splitrun {

// The one object the library builds. Members are declared in construction
// order; every shared member is read and written under the lock named beside
// it. Steps whose names end in _unsafe run with state_mutex held.
class settings_provider_impl final : public settings_provider {
public:
    settings_provider_impl();
    ~settings_provider_impl();
    settings_provider_impl(const settings_provider_impl&) = delete;
    settings_provider_impl& operator=(const settings_provider_impl&) = delete;

    void* query_interface(interface_id id) override;
    std::int32_t get_values(settings_visitor& visitor, std::uint32_t timeout_ms,
                            std::int32_t cached_only) override;
    std::int32_t get_values(settings_visitor& visitor, std::int32_t cached_only) override;
    std::int32_t get_value(const char* name, string& value, std::uint32_t timeout_ms,
                           std::int32_t cached_only) override;
    std::int32_t get_value(const char* name, string& value, std::int32_t cached_only) override;
    std::int32_t get_testcase_ids(string_list& ids) override;
    void set_storage_path(const wchar_t* path) override;
    std::int32_t set_anon_id(const char* value) override;
    std::int32_t set_app_id(const char* app_id) override;
    std::int32_t set_app_version(const char* version) override;
    std::int32_t set_update_interval(std::uint32_t interval_ms) override;
    void set_field(const char* name, const char* value) override;
    void remove_field(const char* name) override;
    std::int32_t enable_tolva_report(const char* api_key, const char* event_app_id) override;
    void disable_tolva_report() override;
    void add_listener(settings_listener* listener) override;
    void remove_listener(settings_listener* listener) override;
    void start_request_thread() override;
    void stop_request_thread() override;

private:
    using id_set = std::unordered_set<std::string>;

    std::int32_t read_values(settings_visitor& visitor, std::optional<std::uint32_t> timeout_ms,
                             std::int32_t cached_only);
    std::int32_t read_value(const char* name, string& value, std::optional<std::uint32_t> timeout_ms,
                            std::int32_t cached_only);

    std::int32_t refresh_for_read_unsafe(std::int32_t cached_only, std::optional<std::uint32_t> timeout_ms);
    int update_settings_unsafe(std::optional<std::uint32_t> timeout_ms);
    int parse_server_response(const std::string& answer);
    void report_testcase_change_unsafe(const id_set& old_ids) noexcept;
    // The two readers of set_storage_path: they read the files of `folder`
    // into records of their own, which the caller commits as a whole.
    int load_config_from_file(const std::wstring& folder, provider_config& target) const;
    int load_module_data_from_file(const std::wstring& folder, storage_update& target) const;
    int save_module_data_to_file() noexcept;
    void start_request_thread_unsafe();
    bool on_request_thread_unsafe() const noexcept;
    void join_request_thread() noexcept;

    void request_thread_main() noexcept;
    void run_request_pass(std::unique_lock<std::mutex>& lock);
    void run_schedule_step(std::unique_lock<std::mutex>& lock);
    void notify_listeners(std::unique_lock<std::mutex>& lock);
    void wait_until(std::unique_lock<std::mutex>& lock, std::int64_t deadline);

    std::unique_ptr<cirrox_service> cloud_client;  // set once by the constructor
    std::unique_ptr<tolva_service> event_client;   // state_mutex
    std::mutex state_mutex;                        // the provider lock
    std::mutex listener_mutex;                     // guards listeners only
    std::condition_variable wake_condition;        // waited on with state_mutex
    // Written under state_mutex by the one that starts the thread, and joined
    // outside it by the one that stops it: while thread_running is set nobody
    // else touches it.
    std::thread request_thread;
    std::unordered_set<settings_listener*> listeners;     // listener_mutex
    bool stop_requested = false;                          // state_mutex
    bool notify_pending = false;                          // state_mutex
    provider_config config;                               // state_mutex
    std::optional<stored_settings> stored;                // state_mutex
    std::optional<std::string> app_version;               // state_mutex
    std::unordered_map<std::string, std::string> fields;  // state_mutex
    std::optional<std::wstring> storage_path;             // state_mutex
    std::int32_t random_request_delay = 0;                // state_mutex, seconds
    std::optional<std::int64_t> thread_start_time;        // state_mutex, ticks
    bool initial_delay_pending = true;                    // state_mutex
    bool tolva_report_enabled = false;                    // state_mutex

    // The request thread counts as running from its start until its join has
    // completed, so that nothing starts a second one while a stop is under way.
    bool thread_running = false;         // state_mutex
    bool thread_finished = false;        // state_mutex: its body has returned
    std::thread::id request_thread_id;   // state_mutex
    std::condition_variable thread_end;  // thread_finished, waited on with state_mutex
    std::mutex stop_mutex;               // one stop at a time; never taken with state_mutex held
    // Where a thread goes that could be neither joined nor detached: a
    // std::thread destroyed while joinable ends the process, so it is kept
    // here, never destroyed.
    alignas(std::thread) unsigned char abandoned_thread[sizeof(std::thread)];
};

// True when every dot-separated piece holds ASCII digits only (empty pieces
// pass) and the text is neither empty nor ends in a dot.
bool is_valid_app_version(const char* version) noexcept;

}  // namespace splitrun
