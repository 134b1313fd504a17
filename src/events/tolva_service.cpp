#include "events/tolva_service.hpp"

#include <system_error>
#include <utility>

#include "diagnostics/log.hpp"
#include "platform/system/coded_error.hpp"

namespace splitrun {

namespace {

constexpr char constructor_tag[] = "[SPLITRUN] :: tolva_service::tolva_service() - ";
constexpr char report_tag[] = "[SPLITRUN] :: tolva_service::report_new_testcase() - ";
constexpr char event_name[] = "m_testcase_entered";
constexpr char event_version[] = "1.0";
constexpr char api_key_name[] = "api_key";
// ERROR_INVALID_DATA, the code a key the library cannot take is refused with.
constexpr std::int32_t invalid_data = 13;

std::int32_t set_app_id_option(const event_binding& library, const char* app_id,
                               std::uint32_t length) noexcept {
    return library.get<qvec::set_option_var_len_fn>(qvec::index_set_option_var_len)(0, qvec::option_app_id,
                                                                                    app_id, length);
}

void attach_id_array(const event_binding& library, qvec::handle event, const char* key,
                     const std::unordered_set<std::string>& ids) noexcept {
    const qvec::handle array =
        library.get<qvec::create_array_of_strings_fn>(qvec::index_create_array_of_strings)();
    const auto append = library.get<qvec::append_string_to_array_fn>(qvec::index_append_string_to_array);
    for (const std::string& id : ids) append(array, id.c_str());
    library.get<qvec::append_value_to_parent_fn>(qvec::index_append_value_to_parent)(event, key, array);
    library.get<qvec::destroy_event_fn>(qvec::index_destroy_event)(array);
}

// The event's text is asked for whether or not it is logged.
void log_event_text(const event_binding& library, qvec::handle event) noexcept {
    char* text = nullptr;
    if (library.get<qvec::get_event_text_fn>(qvec::index_get_event_text)(event, &text) != 0 ||
        text == nullptr)
        return;
    // "Ecevent" (sic), like "submiting" below: log readers match the lines
    // as the established log spells them.
    diagnostics::log_message(report_tag, "Ecevent text: {}", text);
    library.get<qvec::free_event_text_fn>(qvec::index_free_event_text)(text);
}

}  // namespace

void tolva_service::shut_down::operator()(event_binding* binding) const noexcept {
    const std::unique_ptr<event_binding> released(binding);
    released->get<qvec::uninit_fn>(qvec::index_uninit)();
}

secret_bytes tolva_service::usable_api_key(std::string_view host_api_key) {
    std::error_code error;
    secret_bytes key = api_key_from_host_text(host_api_key, error);
    if (error) throw coded_error(error.value(), "Decrypt api key error");
    // The key goes to the library as a NUL-terminated text: a zero byte inside
    // it would silently hand over a shorter key.
    if (key.view().find('\0') != std::string_view::npos)
        throw coded_error(invalid_data, "Decrypt api key error");
    return key;
}

std::unique_ptr<event_binding> tolva_service::load_binding() {
    return load_event_binding(constructor_tag);
}

tolva_service::tolva_service(std::string_view host_api_key, const char* app_id, std::uint32_t app_id_length) {
    // Before the library: a key that is refused touches nothing else.
    const secret_bytes key = usable_api_key(host_api_key);
    start(load_binding(), key, app_id, app_id_length);
}

tolva_service::tolva_service(std::unique_ptr<event_binding> binding, const secret_bytes& api_key,
                             const char* app_id, std::uint32_t app_id_length) {
    start(std::move(binding), api_key, app_id, app_id_length);
}

void tolva_service::start(std::unique_ptr<event_binding> binding, const secret_bytes& api_key,
                          const char* app_id, std::uint32_t app_id_length) {
    // Never initialised: the binding goes without an Uninit.
    if (!binding || binding->get<qvec::init_fn>(qvec::index_init)() != 0)
        throw coded_error(1, "Failed to load qvec lib");
    library.reset(binding.release());
    hand_over_credentials(api_key, app_id, app_id_length);
}

void tolva_service::hand_over_credentials(const secret_bytes& api_key, const char* app_id,
                                          std::uint32_t app_id_length) {
    const std::int32_t app_id_status = set_app_id_option(*library, app_id, app_id_length);
    if (app_id_status != 0) throw coded_error(app_id_status, "Failed to set app id to qvec");

    const std::int32_t key_status = library->get<qvec::overwrite_reserved_key_string_fn>(
        qvec::index_overwrite_reserved_key_string)(api_key_name, api_key.c_str());
    if (key_status != 0) throw coded_error(key_status, "Failed to set apikey to qvec");
}

void tolva_service::set_app_id(const std::string& app_id) noexcept {
    set_app_id_option(*library, app_id.data(), static_cast<std::uint32_t>(app_id.size()));
}

std::int32_t tolva_service::report_new_testcase(const std::unordered_set<std::string>& old_ids,
                                                const std::unordered_set<std::string>& new_ids,
                                                std::string_view app_version, std::string_view anon_id) {
    // Copied first: views need not end in a NUL, and nothing may fail once the
    // library holds an event for us.
    const std::string anon_id_text(anon_id);
    const std::string app_version_text(app_version);
    const qvec::event_descriptor descriptor{sizeof(qvec::event_descriptor), event_version, event_name, 0};
    const qvec::handle event = library->get<qvec::create_event_fn>(qvec::index_create_event)(&descriptor);
    if (event == nullptr) {
        diagnostics::log_failure(report_tag, "Error creating ec event");
        return 1;
    }
    const auto add_text = library->get<qvec::add_key_value_fn>(qvec::index_add_key_value);
    add_text(event, "anon_id", anon_id_text.c_str());
    add_text(event, "app_version", app_version_text.c_str());
    attach_id_array(*library, event, "old_testcase_id", old_ids);
    attach_id_array(*library, event, "new_testcase_id", new_ids);

    const std::int32_t status =
        library->get<qvec::submit_event_fn>(qvec::index_submit_event)(event, qvec::submit_flags, nullptr);
    if (status != 0)
        diagnostics::log_failure(report_tag, "Error submiting event: {}", status);  // sic, see above
    else
        log_event_text(*library, event);
    library->get<qvec::destroy_event_fn>(qvec::index_destroy_event)(event);
    return status;
}

}  // namespace splitrun
