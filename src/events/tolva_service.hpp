#pragma once
// The event reporting client: binds the event library beside the provider
// library, hands it the application id and the API key, and sends the
// test-case change event.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace splitrun {

struct event_library;

class tolva_service {
public:
    // Verifies and loads the event library, initialises it, sets the
    // application id and the deciphered API key. Throws std::system_error or
    // coded_error; nothing stays loaded then.
    tolva_service(std::string encrypted_api_key, const char* app_id, std::uint32_t app_id_length);
    ~tolva_service();
    tolva_service(const tolva_service&) = delete;
    tolva_service& operator=(const tolva_service&) = delete;

    // Hands a new application id to the library; its result is not reported.
    void set_app_id(const std::string& app_id) noexcept;

    // Sends "m_testcase_entered": 1 when no event could be made, otherwise the
    // submission's status (0 = sent).
    std::int32_t report_new_testcase(const std::unordered_set<std::string>& old_ids,
                                     const std::unordered_set<std::string>& new_ids,
                                     std::string_view app_version, std::string_view anon_id);

private:
    // Sets the application id and the deciphered API key; throws coded_error.
    void hand_over_credentials(const std::string& encrypted_api_key, const char* app_id,
                               std::uint32_t app_id_length);
    // Shuts the library down, unloads it and frees the record.
    void tear_down() noexcept;

    event_library* library = nullptr;  // owned
};

}  // namespace splitrun
