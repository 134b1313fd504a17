#include "events/tolva_service.hpp"

#include <system_error>
#include <utility>

#include "diagnostics/log.hpp"
#include "events/api_key_decryption.hpp"
#include "events/event_library.hpp"
#include "platform/coded_error.hpp"
#include "platform/trusted_library.hpp"

namespace splitrun {

namespace {

constexpr char constructor_tag[] = "[SPLITRUN] :: tolva_service::tolva_service() - ";
constexpr char report_tag[] = "[SPLITRUN] :: tolva_service::report_new_testcase() - ";
constexpr char event_name[] = "m_testcase_entered";
constexpr char event_version[] = "1.0";
constexpr char api_key_name[] = "api_key";

std::int32_t set_app_id_option(const event_library& library, const char* app_id,
                               std::uint32_t length) noexcept {
    return library.get<qvec::set_option_var_len_fn>(qvec::index_set_option_var_len)(0, qvec::option_app_id,
                                                                                    app_id, length);
}

// The key goes to the library as a NUL-terminated text: a zero byte inside it
// would silently hand over a shorter key.
secret_bytes decrypt_usable_api_key(const std::string& encrypted) {
    std::error_code error;
    secret_bytes key = decrypt_api_key(encrypted, error);
    if (error) throw coded_error(error.value(), "Decrypt api key error");
    if (key.view().find('\0') != std::string_view::npos)
        throw coded_error(ERROR_INVALID_DATA, "Decrypt api key error");
    return key;
}

void attach_id_array(const event_library& library, qvec::handle event, const char* key,
                     const std::unordered_set<std::string>& ids) noexcept {
    const qvec::handle array =
        library.get<qvec::create_array_of_strings_fn>(qvec::index_create_array_of_strings)();
    const auto append = library.get<qvec::append_string_to_array_fn>(qvec::index_append_string_to_array);
    for (const std::string& id : ids) append(array, id.c_str());
    library.get<qvec::append_value_to_parent_fn>(qvec::index_append_value_to_parent)(event, key, array);
    library.get<qvec::destroy_event_fn>(qvec::index_destroy_event)(array);
}

// The event's text is asked for whether or not it is logged.
void log_event_text(const event_library& library, qvec::handle event) noexcept {
    char* text = nullptr;
    if (library.get<qvec::get_event_text_fn>(qvec::index_get_event_text)(event, &text) != 0 ||
        text == nullptr)
        return;
    diagnostics::log_message(report_tag, "Ecevent text: {}", text);
    library.get<qvec::free_event_text_fn>(qvec::index_free_event_text)(text);
}

}  // namespace

tolva_service::tolva_service(std::string encrypted_api_key, const char* app_id, std::uint32_t app_id_length) {
    // Held open until construction ends, so the file checked is the file loaded.
    const trusted_library_file trusted =
        open_trusted_library(L"qvec.dll", "Qvec lib is not trusted", constructor_tag);

    library = load_event_library(trusted.path.c_str());
    if (library == nullptr) {
        log_library_path(constructor_tag, trusted.path);
        throw coded_error(1, "Failed to load qvec lib");
    }
    if (!trusted.is_mapped_by(library->module, constructor_tag)) {
        free_event_library(std::exchange(library, nullptr));  // never initialised: no Uninit
        throw coded_error(1, "Qvec lib is not trusted");
    }
    if (library->get<qvec::init_fn>(qvec::index_init)() != 0) {
        free_event_library(std::exchange(library, nullptr));  // never initialised: no Uninit
        throw coded_error(1, "Failed to load qvec lib");
    }
    try {
        hand_over_credentials(encrypted_api_key, app_id, app_id_length);
    } catch (...) {
        tear_down();
        throw;
    }
}

tolva_service::~tolva_service() {
    tear_down();
}

void tolva_service::hand_over_credentials(const std::string& encrypted_api_key, const char* app_id,
                                          std::uint32_t app_id_length) {
    const std::int32_t app_id_status = set_app_id_option(*library, app_id, app_id_length);
    if (app_id_status != 0) throw coded_error(app_id_status, "Failed to set app id to qvec");

    const secret_bytes api_key = decrypt_usable_api_key(encrypted_api_key);
    const std::int32_t key_status = library->get<qvec::overwrite_reserved_key_string_fn>(
        qvec::index_overwrite_reserved_key_string)(api_key_name, api_key.c_str());
    if (key_status != 0) throw coded_error(key_status, "Failed to set apikey to qvec");
}

void tolva_service::tear_down() noexcept {
    if (library == nullptr) return;
    library->get<qvec::uninit_fn>(qvec::index_uninit)();
    free_event_library(std::exchange(library, nullptr));
}

void tolva_service::set_app_id(const std::string& app_id) noexcept {
    if (library == nullptr) return;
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
        diagnostics::log_message(report_tag, "Error creating ec event");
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
        diagnostics::log_message(report_tag, "Error submiting event: {}", status);
    else
        log_event_text(*library, event);
    library->get<qvec::destroy_event_fn>(qvec::index_destroy_event)(event);
    return status;
}

}  // namespace splitrun
