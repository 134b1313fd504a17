// The nineteen operations of the provider interface and those of the status
// interface. Each is a boundary that
// no exception crosses: it runs one private step through guarded(), which
// turns whatever the step throws (allocation failure included) into the
// operation's failure value and a line in the log. A read that could not be
// completed answers 5, a setter with a status 7, and a setter without one
// changes nothing. Keep every operation a one-liner of this form: the test
// command checks it (tests/provider/check_guarded_operations.sh).
#include "provider/interface_query.hpp"
#include "provider/operation_guard.hpp"
#include "provider/operation_tags.hpp"
#include "provider/settings_provider_impl.hpp"

namespace splitrun {

namespace {
constexpr std::int32_t read_failed = status::refresh_failed;
constexpr std::int32_t operation_failed = status::construction_failed;
}  // namespace

void* settings_provider_impl::query_interface(interface_id id) {
    return guarded(tags::query_interface, static_cast<void*>(nullptr), [&]() -> void* {
        if (offers_interface(id)) return static_cast<settings_provider*>(this);
        return offers_status_interface(id) ? static_cast<settings_status*>(this) : nullptr;
    });
}

std::int32_t settings_provider_impl::get_values(settings_visitor& visitor, std::uint32_t timeout_ms,
                                                std::int32_t cached_only) {
    return guarded(tags::get_values, read_failed,
                   [&] { return read_values(visitor, timeout_ms, cached_only); });
}

std::int32_t settings_provider_impl::get_values(settings_visitor& visitor, std::int32_t cached_only) {
    return guarded(tags::get_values, read_failed,
                   [&] { return read_values(visitor, std::nullopt, cached_only); });
}

std::int32_t settings_provider_impl::get_value(const char* name, string& value, std::uint32_t timeout_ms,
                                               std::int32_t cached_only) {
    return guarded(tags::get_value, read_failed,
                   [&] { return read_value(name, value, timeout_ms, cached_only); });
}

std::int32_t settings_provider_impl::get_value(const char* name, string& value, std::int32_t cached_only) {
    return guarded(tags::get_value, read_failed,
                   [&] { return read_value(name, value, std::nullopt, cached_only); });
}

std::int32_t settings_provider_impl::get_testcase_ids(string_list& ids) {
    return guarded(tags::get_testcase_ids, read_failed, [&] { return read_testcase_ids(ids); });
}

void settings_provider_impl::set_storage_path(const wchar_t* path) {
    guarded(tags::set_storage_path, [&] { use_storage_folder(path); });
}

std::int32_t settings_provider_impl::set_anon_id(const char* value) {
    return guarded(tags::set_anon_id, operation_failed, [&] { return store_anon_id(value); });
}

std::int32_t settings_provider_impl::set_app_id(const char* app_id) {
    return guarded(tags::set_app_id, operation_failed, [&] { return store_app_id(app_id); });
}

std::int32_t settings_provider_impl::set_app_version(const char* version) {
    return guarded(tags::set_app_version, operation_failed, [&] { return store_app_version(version); });
}

std::int32_t settings_provider_impl::set_update_interval(std::uint32_t interval_ms) {
    return guarded(tags::set_update_interval, operation_failed,
                   [&] { return store_update_interval(interval_ms); });
}

void settings_provider_impl::set_field(const char* name, const char* value) {
    guarded(tags::set_field, [&] { store_field(name, value); });
}

void settings_provider_impl::remove_field(const char* name) {
    guarded(tags::remove_field, [&] { erase_field(name); });
}

std::int32_t settings_provider_impl::enable_tolva_report(const char* api_key, const char* event_app_id) {
    return guarded(tags::enable_tolva_report, operation_failed,
                   [&] { return enable_reporting(api_key, event_app_id); });
}

void settings_provider_impl::disable_tolva_report() {
    guarded(tags::disable_tolva_report, [&] { disable_reporting(); });
}

void settings_provider_impl::add_listener(settings_listener* listener) {
    guarded(tags::add_listener, [&] { listeners.add(listener); });
}

void settings_provider_impl::remove_listener(settings_listener* listener) {
    guarded(tags::remove_listener, [&] { listeners.remove(listener); });
}

void settings_provider_impl::start_request_thread() {
    guarded(tags::start_request_thread, [&] { start_thread(); });
}

void settings_provider_impl::stop_request_thread() {
    guarded(tags::stop_request_thread, [&] { stop_thread(); });
}

std::int32_t settings_provider_impl::get_status(status_snapshot& snapshot) {
    return guarded(tags::get_status, read_failed, [&] { return fill_status(snapshot); });
}

std::int32_t settings_provider_impl::allow_overrides(std::int32_t allowed) {
    return guarded(tags::allow_overrides, operation_failed, [&] { return permit_overrides(allowed); });
}

std::int32_t settings_provider_impl::get_value_source(const char* name, std::int32_t& origin) {
    return guarded(tags::get_value_source, read_failed, [&] { return find_value_origin(name, origin); });
}

std::int32_t settings_provider_impl::add_status_listener(status_listener* listener) {
    return guarded(tags::add_status_listener, read_failed,
                   [&] { return register_status_listener(listener); });
}

std::int32_t settings_provider_impl::remove_status_listener(status_listener* listener) {
    return guarded(tags::remove_status_listener, read_failed,
                   [&] { return unregister_status_listener(listener); });
}

std::int32_t settings_provider_impl::overrides_forcing_values(std::int32_t& forcing) {
    return guarded(tags::overrides_forcing_values, read_failed,
                   [&] { return tell_overrides_forcing(forcing); });
}

std::int32_t settings_provider_impl::set_log_hook(log_hook* hook, std::int32_t level) {
    return guarded(tags::set_log_hook, read_failed, [&] { return use_log_hook(hook, level); });
}

}  // namespace splitrun
