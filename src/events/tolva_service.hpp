#pragma once
// The event reporting client: drives the event library through its binding,
// hands it the application id and the API key, and sends the test-case change
// event. Portable: only the binding's loader is the platform's.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "events/event_binding.hpp"

namespace splitrun {

class tolva_service {
public:
    // The three steps of a client, in their order: the API key first, so that
    // a key that is refused loads nothing; then the library (loaded once per
    // process, see load_event_binding); then the client itself.
    //
    // The plain key from the host's text, in a form the library takes (no
    // zero byte inside). Throws coded_error(code, "Decrypt api key error").
    static secret_bytes usable_api_key(std::string_view host_api_key);
    // The binding of load_event_binding, failures logged under the client's
    // tag. Throws std::system_error or coded_error.
    static std::unique_ptr<event_binding> load_binding();
    // Initialises the library, sets the application id and the plain API key.
    // Throws coded_error; the library is shut down and the binding let go then.
    tolva_service(std::unique_ptr<event_binding> binding, const secret_bytes& api_key, const char* app_id,
                  std::uint32_t app_id_length);

    // The three steps at once.
    tolva_service(std::string_view host_api_key, const char* app_id, std::uint32_t app_id_length);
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
    // Initialises the library of `binding` and hands it the credentials.
    void start(std::unique_ptr<event_binding> binding, const secret_bytes& api_key, const char* app_id,
               std::uint32_t app_id_length);
    // Sets the application id and the plain API key; throws coded_error.
    void hand_over_credentials(const secret_bytes& api_key, const char* app_id, std::uint32_t app_id_length);

    // An initialised library is shut down before its binding goes.
    struct shut_down {
        void operator()(event_binding* binding) const noexcept;
    };
    std::unique_ptr<event_binding, shut_down> library;
};

}  // namespace splitrun
