// The request parameters, the storage folder and the reporting switch.
#include <cstring>

#include "diagnostics/log.hpp"
#include "platform/files/absolute_path.hpp"
#include "platform/system/clock.hpp"
#include "provider/operation_guard.hpp"
#include "provider/operation_tags.hpp"
#include "provider/settings_provider_impl.hpp"
#include "settings/app_version.hpp"
#include "settings/utf8.hpp"

namespace splitrun {

namespace {

// Below a second the thread updates, and rewrites the storage file, many times
// a second: allowed, but worth a line in the log.
void log_if_fast_interval(const char* tag, const std::optional<std::int64_t>& interval) {
    if (!interval || *interval >= ticks_per_second) return;
    diagnostics::log_message(tag,
                             "Update interval of {} ms is below one second: the settings are fetched and the "
                             "storage file rewritten at that pace",
                             *interval / ticks_per_millisecond);
}

}  // namespace

void settings_provider_impl::use_storage_folder(const wchar_t* path) {
    if (path == nullptr) return;
    // Fixed once: a relative folder would otherwise move with the host's
    // current folder from one save to the next.
    auto resolved = resolve_absolute_path(path);
    if (!resolved) {
        if (*path == L'\0')
            diagnostics::log_failure(tags::set_storage_path, "Empty storage path refused");
        else
            diagnostics::log_failure(tags::set_storage_path, "Storage path refused: {}",
                                     describe(resolved.error()));
        return;
    }
    std::wstring folder = std::move(*resolved);
    bool allowed = false;
    {
        checked_lock lock(state_mutex);
        allowed = overrides_allowed;
        if (storage_path && *storage_path == folder) {
            // The same folder again is no change, unless its storage file could
            // not be read: then this is the host's way to retry.
            (void)read_unread_storage_unsafe(lock);
            return;
        }
    }

    // The folder's files are read without the provider lock, each into a
    // record of its own, and committed as a whole below: reads, setters and
    // the request thread go on meanwhile, and a failure on the way (out of
    // memory) leaves the provider as it was instead of pointed at a folder
    // whose files it has not read, which its next save would overwrite. A
    // file read only in part still supplies what it read, and its reader has
    // logged why it stopped.
    storage_update from_storage;
    storage_file_report load_report;
    const file_load storage_load = load_module_data_from_file(folder, from_storage, &load_report);
    provider_config from_config;
    (void)load_config_from_file(folder, from_config);  // what it could read applies; it said why not the rest
    overrides_file_state folder_overrides = read_overrides_in(folder, allowed);

    checked_lock lock(state_mutex);
    if (storage_path && *storage_path == folder)
        return;  // set meanwhile by another call, from the same files
    // Allowed or taken back meanwhile (rare): the file is read again as the host wants it now.
    if (allowed != overrides_allowed) folder_overrides = read_overrides_in(folder, overrides_allowed);
    // A change not saved yet belongs to the folder it was made in, and so
    // does one whose save failed: it is tried there once more.
    if ((save_wanted || save_failures.pending()) && storage_path) {
        save_wanted = true;
        flush_saves_unsafe(lock);
        if (storage_path && *storage_path == folder) return;
    }
    provider_config new_config = config;
    apply_present_values(from_config, new_config);
    const auto delay = draw_random_request_delay(new_config, now_ticks());

    if (new_config.update_interval != config.update_interval)
        log_if_fast_interval(tags::set_storage_path, new_config.update_interval);
    // What cached reads see from now on: the settings read from the file (or
    // those held, when it had none), with the folder's overrides.
    const stored_settings* next_stored =
        from_storage.stored ? &*from_storage.stored : (data.stored ? &*data.stored : nullptr);
    publish_forced_unsafe(view_of(next_stored, folder_overrides.active ? &*folder_overrides.active : nullptr),
                          folder_overrides.active);
    forced = std::move(folder_overrides);
    storage_path = std::move(folder);
    if (from_storage.stored) stored_from_answer = false;
    apply_storage_update(std::move(from_storage), data);
    note_storage_loaded_unsafe(std::move(load_report));
    // A file that may exist but could not be read is not an empty one: it is
    // read again before anything is saved over it.
    storage_unread.reset();
    if (storage_load == file_load::failed) storage_unread.emplace();
    if (save_failures.pending())
        diagnostics::log_message(
            tags::set_storage_path,
            "Cache file of the previous folder still not written: not tried there again");
    save_failures.clear();
    config = std::move(new_config);
    request_parameters_changed_unsafe();
    if (delay) {
        random_request_delay = *delay;
        // "max_dely" (sic): the line is matched as the established log spells it.
        diagnostics::log_message(tags::set_storage_path,
                                 "config request_max_dely {}, random request delay {}",
                                 *config.request_max_delay, random_request_delay);
    }
    if (config.app_id) hand_app_id_to_event_client_unsafe();
    // A change that raced the change of folder goes into the new one.
    save_if_wanted_unsafe(lock);
}

std::int32_t settings_provider_impl::store_anon_id(const char* value) {
    if (value == nullptr) return status::invalid_argument;
    // Refused by store_field as well; here the host can be told.
    if (!is_valid_utf8(value)) return status::invalid_argument;
    store_field("anon_id", value);
    return status::ok;
}

std::int32_t settings_provider_impl::store_app_id(const char* app_id) {
    if (app_id == nullptr) return status::invalid_argument;
    // An id that is not UTF-8 could never be sent: every refresh would fail.
    if (!is_valid_utf8(app_id)) return status::invalid_argument;
    std::string id(app_id);
    checked_lock lock(state_mutex);
    config.app_id = std::move(id);
    request_parameters_changed_unsafe();
    hand_app_id_to_event_client_unsafe();
    return status::ok;
}

std::int32_t settings_provider_impl::store_app_version(const char* version) {
    if (version == nullptr) return status::invalid_argument;
    if (!is_valid_app_version(version)) return status::invalid_argument;
    std::string text(version);
    checked_lock lock(state_mutex);
    data.app_version = std::move(text);
    note_app_version_changed_unsafe();
    request_parameters_changed_unsafe();
    // The version is held either way; a save that fails says why.
    save_changes_unsafe(lock);
    return status::ok;
}

std::int32_t settings_provider_impl::store_update_interval(std::uint32_t interval_ms) {
    checked_lock lock(state_mutex);
    const std::int64_t interval = static_cast<std::int64_t>(interval_ms) * ticks_per_millisecond;
    if (config.update_interval == interval) return status::ok;
    config.update_interval = interval;
    log_if_fast_interval(tags::set_update_interval, config.update_interval);
    if (request_thread.running_unsafe()) wake_condition.notify_one();
    return status::ok;
}

void settings_provider_impl::store_field(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) return;
    // Text that is not UTF-8 could be neither saved nor sent: taking it would
    // fail every later save and every request.
    if (!is_valid_utf8(name) || !is_valid_utf8(value)) {
        diagnostics::log_message(tags::set_field, "Field {} ignored: name or value is not valid UTF-8",
                                 is_valid_utf8(name) ? name : "(not UTF-8)");
        return;
    }
    // Both texts exist before the map changes, so the entry is set whole or not at all.
    std::string field_name(name);
    std::string field_value(value);
    checked_lock lock(state_mutex);
    note_field_changed_unsafe(field_name);  // first: noting may fail, changing may not fail after it
    data.fields.insert_or_assign(std::move(field_name), std::move(field_value));
    request_parameters_changed_unsafe();
    save_changes_unsafe(lock);  // held either way; a save that fails says why
}

void settings_provider_impl::erase_field(const char* name) {
    if (name == nullptr) return;
    const std::string field_name(name);
    checked_lock lock(state_mutex);
    note_field_changed_unsafe(field_name);
    if (data.fields.erase(field_name) != 0) request_parameters_changed_unsafe();
    save_changes_unsafe(lock);  // held either way; a save that fails says why
}

std::int32_t settings_provider_impl::enable_reporting(const char* api_key, const char* event_app_id) {
    if (api_key == nullptr || event_app_id == nullptr) return status::invalid_argument;
    event_client_build build;
    {
        checked_lock lock(state_mutex);
        // A client that exists, or one another thread is building, takes no
        // arguments: the call only switches reporting on.
        if (event_client || event_client_building) {
            tolva_report_enabled = true;
            return status::ok;
        }
        event_client_building = true;
        build.library_refused = event_library_refused;
        build.app_id_handovers = app_id_handovers;
    }
    // Deciphering the key and loading the library take their time, the first
    // load about ten milliseconds: without the provider lock, so that reads,
    // setters and the request thread go on meanwhile.
    build_event_client(api_key, event_app_id, build);
    checked_lock lock(state_mutex);
    event_client_building = false;
    if (build.library_failure) event_library_refused = build.library_failure;
    if (build.client) {
        event_client = std::move(build.client);
        // The id set meanwhile went to no client: this one gets it now.
        if (build.app_id_handovers != app_id_handovers && config.app_id)
            event_client->set_app_id(*config.app_id);
    }
    tolva_report_enabled = true;
    status_may_have_changed_unsafe();
    return status::ok;
}

void settings_provider_impl::build_event_client(const char* api_key, const char* event_app_id,
                                                event_client_build& build) noexcept {
    run_guarded(tags::enable_tolva_report, "Exception creating tolva service", [&] {
        // The key first: a key that is refused loads nothing.
        const secret_bytes key = tolva_service::usable_api_key(api_key);
        // A library this provider could not have is not tried again in a
        // loop: each provider tries it at most once.
        if (build.library_refused) std::rethrow_exception(build.library_refused);
        std::unique_ptr<event_binding> binding;
        try {
            binding = tolva_service::load_binding();
        } catch (...) {
            build.library_failure = std::current_exception();
            throw;
        }
        build.client = std::make_unique<tolva_service>(std::move(binding), key, event_app_id,
                                                       static_cast<std::uint32_t>(std::strlen(event_app_id)));
    });
}

void settings_provider_impl::hand_app_id_to_event_client_unsafe() noexcept {
    ++app_id_handovers;
    if (event_client && config.app_id) event_client->set_app_id(*config.app_id);
}

void settings_provider_impl::disable_reporting() {
    checked_lock lock(state_mutex);
    tolva_report_enabled = false;
}

}  // namespace splitrun
