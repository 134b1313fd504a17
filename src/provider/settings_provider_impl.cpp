#include "provider/settings_provider_impl.hpp"

#include <cstring>
#include <system_error>

#include "diagnostics/log.hpp"
#include "platform/file_io.hpp"
#include "provider/clock.hpp"
#include "provider/interface_query.hpp"
#include "provider/publication.hpp"
#include "provider/request_schedule.hpp"
#include "settings/server_response.hpp"
#include "settings/storage_file.hpp"
#include "settings/utf8.hpp"

namespace splitrun {

namespace {

constexpr char set_storage_path_tag[] = "[SPLITRUN] :: settings_provider_impl::set_storage_path() - ";
constexpr char destructor_tag[] = "[SPLITRUN] :: settings_provider_impl::~settings_provider_impl() - ";
constexpr char stop_tag[] = "[SPLITRUN] :: settings_provider_impl::stop_request_thread() - ";
constexpr char update_tag[] = "[SPLITRUN] :: settings_provider_impl::update_settings_unsafe() - ";
constexpr char enable_report_tag[] = "[SPLITRUN] :: settings_provider_impl::enable_tolva_report() - ";
constexpr char field_tag[] = "[SPLITRUN] :: settings_provider_impl::set_field() - ";
constexpr std::uint32_t default_request_timeout_ms = 5000;

std::wstring file_in(const std::wstring& folder, const char* name) {
    return join_path(folder, std::wstring(name, name + std::strlen(name)));
}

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
    return read_values(visitor, timeout_ms, cached_only);
}

std::int32_t settings_provider_impl::get_values(settings_visitor& visitor, std::int32_t cached_only) {
    return read_values(visitor, std::nullopt, cached_only);
}

std::int32_t settings_provider_impl::get_value(const char* name, string& value, std::uint32_t timeout_ms,
                                               std::int32_t cached_only) {
    return read_value(name, value, timeout_ms, cached_only);
}

std::int32_t settings_provider_impl::get_value(const char* name, string& value, std::int32_t cached_only) {
    return read_value(name, value, std::nullopt, cached_only);
}

std::int32_t settings_provider_impl::read_values(settings_visitor& visitor,
                                                 std::optional<std::uint32_t> timeout_ms,
                                                 std::int32_t cached_only) {
    std::lock_guard lock(state_mutex);
    const std::int32_t status = refresh_for_read_unsafe(cached_only, timeout_ms);
    if (status != status::ok) return status;
    for (const value_index::member& member : values_unsafe().members()) {
        string name;
        string value;
        name.Assign(member.name.data(), static_cast<std::ptrdiff_t>(member.name.size()));
        value.Assign(member.text.data(), static_cast<std::ptrdiff_t>(member.text.size()));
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
    const std::string* text = values_unsafe().find(name);
    if (text == nullptr) return status::not_found;
    value.Assign(text->c_str());
    return status::ok;
}

std::int32_t settings_provider_impl::get_testcase_ids(string_list& ids) {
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
}

// ---- request parameters and files ---------------------------------------

void settings_provider_impl::set_storage_path(const wchar_t* path) {
    if (path == nullptr) return;
    std::lock_guard lock(state_mutex);
    if (storage_path && *storage_path == path) return;
    storage_path = path;
    load_module_data_from_file();
    load_config_from_file();
    if (const auto delay = draw_random_request_delay(config, now_ticks())) {
        random_request_delay = *delay;
        diagnostics::log_message(set_storage_path_tag, "config request_max_dely {}, random request delay {}",
                                 *config.request_max_delay, random_request_delay);
    }
    if (event_client && config.app_id) event_client->set_app_id(*config.app_id);
}

std::int32_t settings_provider_impl::set_anon_id(const char* value) {
    if (value == nullptr) return status::invalid_argument;
    // Refused by set_field as well; here the host can be told.
    if (!is_valid_utf8(value)) return status::invalid_argument;
    set_field("anon_id", value);
    return status::ok;
}

std::int32_t settings_provider_impl::set_app_id(const char* app_id) {
    if (app_id == nullptr) return status::invalid_argument;
    std::lock_guard lock(state_mutex);
    config.app_id = app_id;
    if (event_client) event_client->set_app_id(*config.app_id);
    return status::ok;
}

std::int32_t settings_provider_impl::set_app_version(const char* version) {
    if (version == nullptr) return status::invalid_argument;
    std::lock_guard lock(state_mutex);
    if (!is_valid_app_version(version)) return status::invalid_argument;
    app_version = version;
    save_module_data_to_file();
    return status::ok;
}

std::int32_t settings_provider_impl::set_update_interval(std::uint32_t interval_ms) {
    std::lock_guard lock(state_mutex);
    const std::int64_t interval = static_cast<std::int64_t>(interval_ms) * ticks_per_millisecond;
    if (config.update_interval == interval) return status::ok;
    config.update_interval = interval;
    if (request_thread.joinable()) wake_condition.notify_one();
    return status::ok;
}

void settings_provider_impl::set_field(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) return;
    // Text that is not UTF-8 could be neither saved nor sent: taking it would
    // fail every later save and every request.
    if (!is_valid_utf8(name) || !is_valid_utf8(value)) {
        diagnostics::log_message(field_tag, "Field {} ignored: name or value is not valid UTF-8",
                                 is_valid_utf8(name) ? name : "(not UTF-8)");
        return;
    }
    std::lock_guard lock(state_mutex);
    fields[name] = value;
    save_module_data_to_file();
}

void settings_provider_impl::remove_field(const char* name) {
    if (name == nullptr) return;
    std::lock_guard lock(state_mutex);
    fields.erase(name);
    save_module_data_to_file();
}

int settings_provider_impl::load_config_from_file() {
    const auto text = read_whole_file(file_in(*storage_path, config_file_name));
    if (!text) {
        diagnostics::log_message(load_config_tag, "Failed to open config file");
        return 1;
    }
    return read_config_document(*text, config);
}

int settings_provider_impl::load_module_data_from_file() {
    const auto text = read_whole_file(file_in(*storage_path, storage_file_name));
    if (!text) {
        diagnostics::log_message(load_storage_tag, "Failed to open cache file");
        return 1;
    }
    values.reset();
    return read_storage_document(*text, module_data_ref(app_version, stored, fields));
}

int settings_provider_impl::save_module_data_to_file() {
    if (!storage_path) return 0;
    const auto document = write_storage_document(module_data_view(app_version, stored, fields));
    if (!document) return 1;  // logged by the writer; the file on disk stays as it was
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
    return 1;
}

// ---- event reporting ------------------------------------------------------

std::int32_t settings_provider_impl::enable_tolva_report(const char* api_key, const char* event_app_id) {
    if (api_key == nullptr || event_app_id == nullptr) return status::invalid_argument;
    std::lock_guard lock(state_mutex);
    if (!event_client) {
        try {
            event_client = std::make_unique<tolva_service>(
                api_key, event_app_id, static_cast<std::uint32_t>(std::strlen(event_app_id)));
        } catch (const std::exception& error) {
            diagnostics::log_message(enable_report_tag, "Exception creating tolva service: {}", error.what());
        }
    }
    tolva_report_enabled = true;
    return status::ok;
}

void settings_provider_impl::disable_tolva_report() {
    std::lock_guard lock(state_mutex);
    tolva_report_enabled = false;
}

void settings_provider_impl::report_testcase_change_unsafe(const id_set& old_ids) {
    diagnostics::log_message(update_tag, "tescase_ids changed");
    if (!tolva_report_enabled || !event_client) return;
    diagnostics::log_message(update_tag, "Report tescase changes to tolva");
    const auto anon_id = fields.find("anon_id");
    const std::int32_t result = event_client->report_new_testcase(
        old_ids, stored->ids, *app_version, anon_id != fields.end() ? anon_id->second : std::string());
    diagnostics::log_message(update_tag, "Report result: {}", result);
}

// ---- the settings update -----------------------------------------------------

int settings_provider_impl::update_settings_unsafe(std::optional<std::uint32_t> timeout_ms) {
    if (!config.app_id || !app_version) return 1;
    const id_set old_ids = stored ? stored->ids : id_set{};
    const std::uint32_t timeout =
        timeout_ms.value_or(config.request_timeout.value_or(default_request_timeout_ms));
    const auto answer =
        cloud_client->request_settings(config.app_id->c_str(), app_version->c_str(), fields, timeout);
    if (!answer) return 1;
    if (parse_server_response(*answer) != 0) return 1;
    if (testcase_ids_changed(old_ids, stored->ids)) report_testcase_change_unsafe(old_ids);
    save_module_data_to_file();
    return 0;
}

int settings_provider_impl::parse_server_response(const std::string& answer) {
    auto record = read_server_response(answer, now_ticks());
    if (!record) return 1;
    stored = std::move(*record);
    values.reset();
    return 0;
}

const value_index& settings_provider_impl::values_unsafe() {
    if (!values) values.emplace(stored->settings);
    return *values;
}

std::int32_t settings_provider_impl::refresh_for_read_unsafe(std::int32_t cached_only,
                                                             std::optional<std::uint32_t> timeout_ms) {
    if (cached_only == 0) {
        if (update_settings_unsafe(timeout_ms) != 0) return status::refresh_failed;
        notify_pending = true;
        if (request_thread.joinable())
            wake_condition.notify_one();
        else
            start_request_thread_unsafe();
    }
    return stored ? status::ok : status::not_found;
}

// ---- listeners -------------------------------------------------------------------

void settings_provider_impl::add_listener(settings_listener* listener) {
    if (listener == nullptr) return;
    std::lock_guard lock(listener_mutex);
    listeners.insert(listener);
}

void settings_provider_impl::remove_listener(settings_listener* listener) {
    std::lock_guard lock(listener_mutex);
    listeners.erase(listener);
}

// ---- the request thread -----------------------------------------------------------

void settings_provider_impl::start_request_thread() {
    std::lock_guard lock(state_mutex);
    if (!request_thread.joinable()) start_request_thread_unsafe();
}

void settings_provider_impl::start_request_thread_unsafe() {
    request_thread = std::thread(&settings_provider_impl::request_thread_main, this);
}

void settings_provider_impl::stop_request_thread() {
    std::thread to_join;
    bool on_own_thread = false;
    {
        std::lock_guard lock(state_mutex);
        stop_requested = true;
        on_own_thread = request_thread.joinable() && request_thread.get_id() == std::this_thread::get_id();
        // The thread leaves the member before the join, so that no read that
        // starts a thread meanwhile can see it half joined.
        if (!on_own_thread) to_join = std::move(request_thread);
    }
    wake_condition.notify_one();
    try {
        if (on_own_thread)
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        if (to_join.joinable()) to_join.join();
    } catch (const std::system_error& error) {
        // Stopped from its own thread (a listener): the loop ends after the
        // notification, and a later stop from another thread joins it.
        diagnostics::log_message(stop_tag, "{}", error.what());
    }
}

void settings_provider_impl::request_thread_main() {
    std::unique_lock lock(state_mutex);
    thread_start_time = now_ticks();
    while (!stop_requested) {
        if (notify_pending)
            notify_listeners(lock);
        else
            run_schedule_step(lock);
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
    if (update_settings_unsafe(std::nullopt) == 0) return notify_listeners(lock);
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
    const nlohmann::json settings = stored->settings;
    const id_set ids = stored->ids;
    lock.unlock();
    publish_settings(settings, listeners, listener_mutex);
    publish_testcase_ids(ids, listeners, listener_mutex);
    lock.lock();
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
