#include "provider/settings_provider_impl.hpp"

#include <cstring>
#include <new>
#include <system_error>

#include "diagnostics/log.hpp"
#include "platform/clock.hpp"
#include "platform/file_io.hpp"
#include "provider/interface_query.hpp"
#include "provider/operation_guard.hpp"
#include "provider/publication.hpp"
#include "provider/request_schedule.hpp"
#include "settings/server_response.hpp"
#include "settings/utf8.hpp"

namespace splitrun {

namespace {

constexpr char get_values_tag[] = "[SPLITRUN] :: settings_provider_impl::get_values() - ";
constexpr char get_value_tag[] = "[SPLITRUN] :: settings_provider_impl::get_value() - ";
constexpr char get_ids_tag[] = "[SPLITRUN] :: settings_provider_impl::get_testcase_ids() - ";
constexpr char set_storage_path_tag[] = "[SPLITRUN] :: settings_provider_impl::set_storage_path() - ";
constexpr char set_anon_id_tag[] = "[SPLITRUN] :: settings_provider_impl::set_anon_id() - ";
constexpr char set_app_id_tag[] = "[SPLITRUN] :: settings_provider_impl::set_app_id() - ";
constexpr char set_app_version_tag[] = "[SPLITRUN] :: settings_provider_impl::set_app_version() - ";
constexpr char set_interval_tag[] = "[SPLITRUN] :: settings_provider_impl::set_update_interval() - ";
constexpr char field_tag[] = "[SPLITRUN] :: settings_provider_impl::set_field() - ";
constexpr char remove_field_tag[] = "[SPLITRUN] :: settings_provider_impl::remove_field() - ";
constexpr char enable_report_tag[] = "[SPLITRUN] :: settings_provider_impl::enable_tolva_report() - ";
constexpr char disable_report_tag[] = "[SPLITRUN] :: settings_provider_impl::disable_tolva_report() - ";
constexpr char add_listener_tag[] = "[SPLITRUN] :: settings_provider_impl::add_listener() - ";
constexpr char remove_listener_tag[] = "[SPLITRUN] :: settings_provider_impl::remove_listener() - ";
constexpr char start_tag[] = "[SPLITRUN] :: settings_provider_impl::start_request_thread() - ";
constexpr char stop_tag[] = "[SPLITRUN] :: settings_provider_impl::stop_request_thread() - ";
constexpr char thread_tag[] = "[SPLITRUN] :: settings_provider_impl::request_thread_main() - ";
constexpr char destructor_tag[] = "[SPLITRUN] :: settings_provider_impl::~settings_provider_impl() - ";
constexpr char update_tag[] = "[SPLITRUN] :: settings_provider_impl::update_settings_unsafe() - ";

constexpr std::uint32_t default_request_timeout_ms = 5000;

// What a read answers when it could not be completed; a setter that reports a
// status answers `operation_failed` (the exception status), having changed nothing.
constexpr std::int32_t read_failed = status::refresh_failed;
constexpr std::int32_t operation_failed = status::construction_failed;

// Temporaries younger than this may belong to a write that is still going on
// in another process sharing the folder.
constexpr std::int64_t stale_temporary_age_seconds = 60;

// After an unexpected failure the request thread waits this long before its
// next pass, so that a failure that repeats cannot make it spin.
constexpr std::int64_t failure_pause_ticks = ticks_per_second;

std::wstring file_in(const std::wstring& folder, const char* name) {
    return join_path(folder, std::wstring(name, name + std::strlen(name)));
}

// Below a second the thread updates, and rewrites the storage file, many times
// a second: allowed, but worth a line in the log.
void log_if_fast_interval(const char* tag, const std::optional<std::int64_t>& interval) {
    if (!interval || *interval >= ticks_per_second) return;
    diagnostics::log_message(tag,
                             "Update interval of {} ms is below one second: the settings are fetched and the "
                             "storage file rewritten at that pace",
                             *interval / ticks_per_millisecond);
}

// Releases a lock for the listeners' calls and takes it back however they end.
class unlocked_scope {
public:
    explicit unlocked_scope(std::unique_lock<std::mutex>& lock) : lock_(lock) { lock_.unlock(); }
    ~unlocked_scope() { lock_.lock(); }
    unlocked_scope(const unlocked_scope&) = delete;
    unlocked_scope& operator=(const unlocked_scope&) = delete;

private:
    std::unique_lock<std::mutex>& lock_;
};

}  // namespace

settings_provider_impl::settings_provider_impl() : cloud_client(std::make_unique<cirrox_service>()) {}

settings_provider_impl::~settings_provider_impl() {
    stop_request_thread();
    diagnostics::log_message(destructor_tag, "Object destroyed");
    // The members go in reverse order: the event client, then the cloud client.
}

void* settings_provider_impl::query_interface(interface_id id) {
    return offers_interface(id) ? this : nullptr;
}

// ---- value reads ---------------------------------------------------------

std::int32_t settings_provider_impl::get_values(settings_visitor& visitor, std::uint32_t timeout_ms,
                                                std::int32_t cached_only) {
    return guarded(get_values_tag, read_failed,
                   [&] { return read_values(visitor, timeout_ms, cached_only); });
}

std::int32_t settings_provider_impl::get_values(settings_visitor& visitor, std::int32_t cached_only) {
    return guarded(get_values_tag, read_failed,
                   [&] { return read_values(visitor, std::nullopt, cached_only); });
}

std::int32_t settings_provider_impl::get_value(const char* name, string& value, std::uint32_t timeout_ms,
                                               std::int32_t cached_only) {
    return guarded(get_value_tag, read_failed,
                   [&] { return read_value(name, value, timeout_ms, cached_only); });
}

std::int32_t settings_provider_impl::get_value(const char* name, string& value, std::int32_t cached_only) {
    return guarded(get_value_tag, read_failed,
                   [&] { return read_value(name, value, std::nullopt, cached_only); });
}

std::int32_t settings_provider_impl::read_values(settings_visitor& visitor,
                                                 std::optional<std::uint32_t> timeout_ms,
                                                 std::int32_t cached_only) {
    std::lock_guard lock(state_mutex);
    const std::int32_t status = refresh_for_read_unsafe(cached_only, timeout_ms);
    if (status != status::ok) return status;
    const settings_values& settings = stored->settings;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        string name;
        string value;
        const std::string_view name_text = settings.name(i);
        const std::string_view value_text = settings.text(i);
        name.Assign(name_text.data(), static_cast<std::ptrdiff_t>(name_text.size()));
        value.Assign(value_text.data(), static_cast<std::ptrdiff_t>(value_text.size()));
        visitor.visit(name, value);
    }
    return status::ok;
}

std::int32_t settings_provider_impl::read_value(const char* name, string& value,
                                                std::optional<std::uint32_t> timeout_ms,
                                                std::int32_t cached_only) {
    if (name == nullptr) return status::invalid_argument;
    std::lock_guard lock(state_mutex);
    const std::int32_t status = refresh_for_read_unsafe(cached_only, timeout_ms);
    if (status != status::ok) return status;
    const auto text = stored->settings.find(name);
    if (!text) return status::not_found;
    value.Assign(text->data(), static_cast<std::ptrdiff_t>(text->size()));
    return status::ok;
}

std::int32_t settings_provider_impl::get_testcase_ids(string_list& ids) {
    const std::int32_t result = guarded(get_ids_tag, read_failed, [&] {
        std::lock_guard lock(state_mutex);
        ids.Clear();
        if (stored) {
            for (const std::string& id : stored->ids) {
                string entry;
                entry.Assign(id.data(), static_cast<std::ptrdiff_t>(id.size()));
                ids.Append(entry);
            }
        }
        return status::ok;
    });
    // Half a list would pass for the whole one.
    if (result != status::ok) guarded(get_ids_tag, [&] { ids.Clear(); });
    return result;
}

// ---- request parameters and files ---------------------------------------

void settings_provider_impl::set_storage_path(const wchar_t* path) {
    guarded(set_storage_path_tag, [&] {
        if (path == nullptr) return;
        std::lock_guard lock(state_mutex);
        if (storage_path && *storage_path == path) return;

        // Both files are read into records of their own first, so that a
        // failure on the way (out of memory) leaves the provider as it was
        // instead of pointed at a folder whose files it has not read: its next
        // save would overwrite them.
        std::wstring folder(path);
        storage_update from_storage;
        load_module_data_from_file(folder, from_storage);
        provider_config new_config = config;
        load_config_from_file(folder, new_config);
        const auto delay = draw_random_request_delay(new_config, now_ticks());

        if (new_config.update_interval != config.update_interval)
            log_if_fast_interval(set_storage_path_tag, new_config.update_interval);
        storage_path = std::move(folder);
        apply_storage_update(std::move(from_storage), module_data_ref(app_version, stored, fields));
        config = std::move(new_config);
        if (delay) {
            random_request_delay = *delay;
            diagnostics::log_message(set_storage_path_tag,
                                     "config request_max_dely {}, random request delay {}",
                                     *config.request_max_delay, random_request_delay);
        }
        if (event_client && config.app_id) event_client->set_app_id(*config.app_id);
    });
}

std::int32_t settings_provider_impl::set_anon_id(const char* value) {
    return guarded(set_anon_id_tag, operation_failed, [&] {
        if (value == nullptr) return status::invalid_argument;
        // Refused by set_field as well; here the host can be told.
        if (!is_valid_utf8(value)) return status::invalid_argument;
        set_field("anon_id", value);
        return status::ok;
    });
}

std::int32_t settings_provider_impl::set_app_id(const char* app_id) {
    return guarded(set_app_id_tag, operation_failed, [&] {
        if (app_id == nullptr) return status::invalid_argument;
        std::string id(app_id);
        std::lock_guard lock(state_mutex);
        config.app_id = std::move(id);
        if (event_client) event_client->set_app_id(*config.app_id);
        return status::ok;
    });
}

std::int32_t settings_provider_impl::set_app_version(const char* version) {
    return guarded(set_app_version_tag, operation_failed, [&] {
        if (version == nullptr) return status::invalid_argument;
        if (!is_valid_app_version(version)) return status::invalid_argument;
        std::string text(version);
        std::lock_guard lock(state_mutex);
        app_version = std::move(text);
        save_module_data_to_file();
        return status::ok;
    });
}

std::int32_t settings_provider_impl::set_update_interval(std::uint32_t interval_ms) {
    return guarded(set_interval_tag, operation_failed, [&] {
        std::lock_guard lock(state_mutex);
        const std::int64_t interval = static_cast<std::int64_t>(interval_ms) * ticks_per_millisecond;
        if (config.update_interval == interval) return status::ok;
        config.update_interval = interval;
        log_if_fast_interval(set_interval_tag, config.update_interval);
        if (thread_running) wake_condition.notify_one();
        return status::ok;
    });
}

void settings_provider_impl::set_field(const char* name, const char* value) {
    guarded(field_tag, [&] {
        if (name == nullptr || value == nullptr) return;
        // Text that is not UTF-8 could be neither saved nor sent: taking it would
        // fail every later save and every request.
        if (!is_valid_utf8(name) || !is_valid_utf8(value)) {
            diagnostics::log_message(field_tag, "Field {} ignored: name or value is not valid UTF-8",
                                     is_valid_utf8(name) ? name : "(not UTF-8)");
            return;
        }
        // Both texts exist before the map changes, so the entry is set whole or not at all.
        std::string field_name(name);
        std::string field_value(value);
        std::lock_guard lock(state_mutex);
        fields.insert_or_assign(std::move(field_name), std::move(field_value));
        save_module_data_to_file();
    });
}

void settings_provider_impl::remove_field(const char* name) {
    guarded(remove_field_tag, [&] {
        if (name == nullptr) return;
        const std::string field_name(name);
        std::lock_guard lock(state_mutex);
        fields.erase(field_name);
        save_module_data_to_file();
    });
}

namespace {

// How a reader names its file in the log.
struct file_texts {
    const char* tag;
    const char* open_failed;  // the established text of each file
    const char* too_large;    // followed by the sizes
    const char* too_large_consequence;
    const char* read_failed;
};

constexpr file_texts config_texts{load_config_tag, "Failed to open config file", "Config file not read", "",
                                  "Failed to read config file"};
constexpr file_texts storage_texts{load_storage_tag, "Failed to open cache file", "Cache file not read",
                                   "; the next save replaces it", "Failed to read cache file"};

// The whole file when it could be read within its limit; otherwise the reason
// is logged and nothing is read.
std::optional<std::string> read_provider_file(const std::wstring& path, std::uint64_t max_bytes,
                                              const file_texts& texts) {
    file_contents file = read_whole_file(path, max_bytes);
    switch (file.result) {
        case read_result::read:
            return std::move(file.bytes);
        case read_result::open_failed:
            diagnostics::log_message(texts.tag, "{}", texts.open_failed);
            break;
        case read_result::too_large:
            diagnostics::log_message(texts.tag, "{}: {} bytes, more than the limit of {}{}", texts.too_large,
                                     file.size, max_bytes, texts.too_large_consequence);
            break;
        case read_result::read_failed:
            diagnostics::log_message(texts.tag, "{}", texts.read_failed);
            break;
    }
    return std::nullopt;
}

}  // namespace

int settings_provider_impl::load_config_from_file(const std::wstring& folder, provider_config& target) const {
    const auto text =
        read_provider_file(file_in(folder, config_file_name), max_config_file_bytes, config_texts);
    return text ? read_config_document(*text, target) : 1;
}

int settings_provider_impl::load_module_data_from_file(const std::wstring& folder,
                                                       storage_update& target) const {
    const std::wstring path = file_in(folder, storage_file_name);
    if (const unsigned removed = remove_stale_temporaries(path, stale_temporary_age_seconds))
        diagnostics::log_message(load_storage_tag, "Removed {} temporary files left by interrupted saves",
                                 removed);
    const auto text = read_provider_file(path, max_storage_file_bytes, storage_texts);
    return text ? read_storage_document(*text, target) : 1;
}

int settings_provider_impl::save_module_data_to_file() noexcept {
    if (!storage_path) return 0;
    try {
        const auto document = write_storage_document(module_data_view(app_version, stored, fields));
        if (!document) return 1;  // logged by the writer; the file on disk stays as it was
        // A file that could not be read back would lose everything at the next start.
        if (document->size() > max_storage_file_bytes) {
            diagnostics::log_message(save_storage_tag,
                                     "Cache file not written: {} bytes, more than the limit of {}",
                                     document->size(), max_storage_file_bytes);
            return 1;
        }
        switch (replace_file_contents(file_in(*storage_path, storage_file_name), *document)) {
            case write_result::written:
                return 0;
            case write_result::open_failed:
                diagnostics::log_message(save_storage_tag, "Failed to open cache file");
                return 1;
            case write_result::write_failed:
                diagnostics::log_message(save_storage_tag, "Failed to write cache file");
                return 1;
        }
    } catch (const std::exception& error) {
        diagnostics::log_message(save_storage_tag, "Failed to write cache file: {}", error.what());
    }
    return 1;
}

// ---- event reporting ------------------------------------------------------

std::int32_t settings_provider_impl::enable_tolva_report(const char* api_key, const char* event_app_id) {
    return guarded(enable_report_tag, operation_failed, [&] {
        if (api_key == nullptr || event_app_id == nullptr) return status::invalid_argument;
        std::lock_guard lock(state_mutex);
        if (!event_client) {
            try {
                event_client = std::make_unique<tolva_service>(
                    api_key, event_app_id, static_cast<std::uint32_t>(std::strlen(event_app_id)));
            } catch (const std::exception& error) {
                diagnostics::log_message(enable_report_tag, "Exception creating tolva service: {}",
                                         error.what());
            }
        }
        tolva_report_enabled = true;
        return status::ok;
    });
}

void settings_provider_impl::disable_tolva_report() {
    guarded(disable_report_tag, [&] {
        std::lock_guard lock(state_mutex);
        tolva_report_enabled = false;
    });
}

void settings_provider_impl::report_testcase_change_unsafe(const id_set& old_ids) noexcept {
    diagnostics::log_message(update_tag, "tescase_ids changed");
    if (!tolva_report_enabled || !event_client) return;
    diagnostics::log_message(update_tag, "Report tescase changes to tolva");
    // The new settings are in place by now: an event that cannot be made must
    // not undo them, nor keep them from being saved.
    try {
        const auto anon_id = fields.find("anon_id");
        const std::int32_t result = event_client->report_new_testcase(
            old_ids, stored->ids, *app_version, anon_id != fields.end() ? anon_id->second : std::string());
        diagnostics::log_message(update_tag, "Report result: {}", result);
    } catch (const std::exception& error) {
        diagnostics::log_message(update_tag, "Report failed: {}", error.what());
    }
}

// ---- the settings update -----------------------------------------------------

int settings_provider_impl::update_settings_unsafe(std::optional<std::uint32_t> timeout_ms) {
    if (!config.app_id || !app_version) return 1;
    const id_set old_ids = stored ? stored->ids : id_set{};
    const std::uint32_t timeout =
        timeout_ms.value_or(config.request_timeout.value_or(default_request_timeout_ms));
    auto answer =
        cloud_client->request_settings(config.app_id->c_str(), app_version->c_str(), fields, timeout);
    if (!answer) return 1;
    const int parsed = parse_server_response(*answer);
    std::string().swap(*answer);  // not held while the storage document is written
    if (parsed != 0) return 1;
    // From here on nothing throws: the new answer is kept and saved.
    if (testcase_ids_changed(old_ids, stored->ids)) report_testcase_change_unsafe(old_ids);
    save_module_data_to_file();
    return 0;
}

int settings_provider_impl::parse_server_response(const std::string& answer) {
    auto record = read_server_response(answer, now_ticks());
    if (!record) return 1;
    stored = std::move(*record);
    return 0;
}

std::int32_t settings_provider_impl::refresh_for_read_unsafe(std::int32_t cached_only,
                                                             std::optional<std::uint32_t> timeout_ms) {
    if (cached_only == 0) {
        if (update_settings_unsafe(timeout_ms) != 0) return status::refresh_failed;
        // A listener that refreshes while it is being notified runs on the
        // request thread itself: it has the fresh answer in hand, and asking
        // the thread to publish it again would have the listener refresh
        // again, without end.
        if (!on_request_thread_unsafe()) {
            notify_pending = true;
            if (thread_running)
                wake_condition.notify_one();
            else
                start_request_thread_unsafe();
        }
    }
    return stored ? status::ok : status::not_found;
}

// ---- listeners -------------------------------------------------------------------

void settings_provider_impl::add_listener(settings_listener* listener) {
    guarded(add_listener_tag, [&] {
        if (listener == nullptr) return;
        std::lock_guard lock(listener_mutex);
        listeners.insert(listener);
    });
}

void settings_provider_impl::remove_listener(settings_listener* listener) {
    guarded(remove_listener_tag, [&] {
        std::lock_guard lock(listener_mutex);
        listeners.erase(listener);
    });
}

// ---- the request thread -----------------------------------------------------------

void settings_provider_impl::start_request_thread() {
    guarded(start_tag, [&] {
        std::lock_guard lock(state_mutex);
        start_request_thread_unsafe();
    });
}

void settings_provider_impl::start_request_thread_unsafe() {
    if (thread_running) return;
    request_thread = std::thread(&settings_provider_impl::request_thread_main, this);
    thread_running = true;
    thread_finished = false;
    request_thread_id = request_thread.get_id();
}

bool settings_provider_impl::on_request_thread_unsafe() const noexcept {
    return thread_running && request_thread_id == std::this_thread::get_id();
}

void settings_provider_impl::stop_request_thread() {
    guarded(stop_tag, [&] {
        bool on_own_thread = false;
        {
            std::lock_guard lock(state_mutex);
            stop_requested = true;
            on_own_thread = on_request_thread_unsafe();
        }
        wake_condition.notify_one();
        if (on_own_thread) {
            // A listener stopping its own thread: the loop ends after the
            // notification, and a later stop from another thread joins it.
            const std::error_code deadlock = std::make_error_code(std::errc::resource_deadlock_would_occur);
            diagnostics::log_message(stop_tag, "{}", std::system_error(deadlock).what());
            return;
        }
        std::lock_guard stopping(stop_mutex);
        {
            std::lock_guard lock(state_mutex);
            if (!thread_running) return;
        }
        join_request_thread();
        std::lock_guard lock(state_mutex);
        thread_running = false;
        request_thread_id = std::thread::id();
    });
}

void settings_provider_impl::join_request_thread() noexcept {
    try {
        request_thread.join();
        return;
    } catch (const std::system_error& error) {
        diagnostics::log_message(stop_tag, "{}", error.what());
    }
    // The join failed, but the thread still ends: wait for its body to return,
    // after which it no longer touches this object, and let it go.
    try {
        std::unique_lock lock(state_mutex);
        thread_end.wait(lock, [this] { return thread_finished; });
    } catch (const std::system_error& error) {
        diagnostics::log_message(stop_tag, "{}", error.what());
    }
    try {
        request_thread.detach();
    } catch (const std::system_error& error) {
        diagnostics::log_message(stop_tag, "{}", error.what());
        new (abandoned_thread) std::thread(std::move(request_thread));
    }
}

void settings_provider_impl::request_thread_main() noexcept {
    try {
        std::unique_lock lock(state_mutex);
        thread_start_time = now_ticks();
        while (!stop_requested) run_request_pass(lock);
        thread_finished = true;
        thread_end.notify_all();
    } catch (...) {
        // Only the lock itself can fail here; the thread ends rather than the process.
    }
}

void settings_provider_impl::run_request_pass(std::unique_lock<std::mutex>& lock) {
    try {
        if (notify_pending)
            notify_listeners(lock);
        else
            run_schedule_step(lock);
    } catch (const std::exception& error) {
        diagnostics::log_message(thread_tag, "Exception: {}", error.what());
        wait_until(lock, saturating_add(now_ticks(), failure_pause_ticks));
    } catch (...) {
        diagnostics::log_message(thread_tag, "Exception: {}", "not a standard exception");
        wait_until(lock, saturating_add(now_ticks(), failure_pause_ticks));
    }
}

void settings_provider_impl::run_schedule_step(std::unique_lock<std::mutex>& lock) {
    schedule_state state;
    state.now = now_ticks();
    state.update_interval = config.update_interval;
    if (stored) state.last_update = stored->last_update;
    state.initial_delay_pending = initial_delay_pending;
    state.random_request_delay = random_request_delay;
    state.thread_start_time = thread_start_time.value_or(state.now);

    const schedule_step step = next_schedule_step(state);
    if (step.clear_initial_delay) initial_delay_pending = false;
    if (!step.run_update) return wait_until(lock, step.wait_until);

    const bool had_settings = stored.has_value();
    int result = 1;
    try {
        result = update_settings_unsafe(std::nullopt);
    } catch (const std::exception& error) {
        // Nothing changed: the update counts as failed and the schedule goes on.
        diagnostics::log_message(thread_tag, "Exception: {}", error.what());
    }
    if (result == 0) return notify_listeners(lock);
    // A failed attempt counts as the last update, so the next one comes an
    // interval later.
    if (had_settings && stored) stored->last_update = state.now;
    wait_until(lock, step.wait_until);
}

void settings_provider_impl::notify_listeners(std::unique_lock<std::mutex>& lock) {
    // Cleared before the lock is released: a refresh during the notification
    // sets it again and is published on the next pass.
    notify_pending = false;
    if (!stored) return;
    // The settings' members are shared, not copied.
    const settings_values settings = stored->settings;
    const id_set ids = stored->ids;
    const unlocked_scope unlocked(lock);
    publish_settings(settings, listeners, listener_mutex);
    publish_testcase_ids(ids, listeners, listener_mutex);
}

void settings_provider_impl::wait_until(std::unique_lock<std::mutex>& lock, std::int64_t deadline) {
    if (stop_requested || notify_pending) return;
    wake_condition.wait_until(lock, to_time_point(deadline));
}

bool is_valid_app_version(const char* version) noexcept {
    const std::size_t length = std::strlen(version);
    for (std::size_t i = 0; i < length; ++i) {
        const char c = version[i];
        if (c != '.' && (c < '0' || c > '9')) return false;
    }
    return length != 0 && version[length - 1] != '.';
}

}  // namespace splitrun
