#pragma once
// The log tags of the provider's operations and steps. A tag names the
// function the established log format names, which is not always ours
// (update_settings_unsafe); log readers match the tags byte for byte.

namespace splitrun::tags {

inline constexpr char query_interface[] = "[SPLITRUN] :: settings_provider_impl::query_interface() - ";
inline constexpr char get_values[] = "[SPLITRUN] :: settings_provider_impl::get_values() - ";
inline constexpr char get_value[] = "[SPLITRUN] :: settings_provider_impl::get_value() - ";
inline constexpr char get_testcase_ids[] = "[SPLITRUN] :: settings_provider_impl::get_testcase_ids() - ";
inline constexpr char set_storage_path[] = "[SPLITRUN] :: settings_provider_impl::set_storage_path() - ";
inline constexpr char set_anon_id[] = "[SPLITRUN] :: settings_provider_impl::set_anon_id() - ";
inline constexpr char set_app_id[] = "[SPLITRUN] :: settings_provider_impl::set_app_id() - ";
inline constexpr char set_app_version[] = "[SPLITRUN] :: settings_provider_impl::set_app_version() - ";
inline constexpr char set_update_interval[] =
    "[SPLITRUN] :: settings_provider_impl::set_update_interval() - ";
inline constexpr char set_field[] = "[SPLITRUN] :: settings_provider_impl::set_field() - ";
inline constexpr char remove_field[] = "[SPLITRUN] :: settings_provider_impl::remove_field() - ";
inline constexpr char enable_tolva_report[] =
    "[SPLITRUN] :: settings_provider_impl::enable_tolva_report() - ";
inline constexpr char disable_tolva_report[] =
    "[SPLITRUN] :: settings_provider_impl::disable_tolva_report() - ";
inline constexpr char add_listener[] = "[SPLITRUN] :: settings_provider_impl::add_listener() - ";
inline constexpr char remove_listener[] = "[SPLITRUN] :: settings_provider_impl::remove_listener() - ";
inline constexpr char start_request_thread[] =
    "[SPLITRUN] :: settings_provider_impl::start_request_thread() - ";
inline constexpr char stop_request_thread[] =
    "[SPLITRUN] :: settings_provider_impl::stop_request_thread() - ";
inline constexpr char request_thread_main[] =
    "[SPLITRUN] :: settings_provider_impl::request_thread_main() - ";
inline constexpr char get_status[] = "[SPLITRUN] :: settings_provider_impl::get_status() - ";
inline constexpr char allow_overrides[] = "[SPLITRUN] :: settings_provider_impl::allow_overrides() - ";
inline constexpr char get_value_source[] = "[SPLITRUN] :: settings_provider_impl::get_value_source() - ";
inline constexpr char add_status_listener[] =
    "[SPLITRUN] :: settings_provider_impl::add_status_listener() - ";
inline constexpr char remove_status_listener[] =
    "[SPLITRUN] :: settings_provider_impl::remove_status_listener() - ";
inline constexpr char set_log_hook[] = "[SPLITRUN] :: settings_provider_impl::set_log_hook() - ";
inline constexpr char overrides_forcing_values[] =
    "[SPLITRUN] :: settings_provider_impl::overrides_forcing_values() - ";
inline constexpr char destructor[] = "[SPLITRUN] :: settings_provider_impl::~settings_provider_impl() - ";
inline constexpr char update_settings[] = "[SPLITRUN] :: settings_provider_impl::update_settings_unsafe() - ";

}  // namespace splitrun::tags
