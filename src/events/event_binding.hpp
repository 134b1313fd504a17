#pragma once
// The event library's functions as the event client calls them, the API key
// step that goes with them, and where a client gets them from.
#include <memory>
#include <string_view>
#include <system_error>

#include "events/event_api.hpp"
#include "events/secret_bytes.hpp"
#include "platform/trust/bound_library.hpp"

namespace splitrun {

// One address per export of qvec::export_names; whoever fills it keeps the
// functions usable for as long as it lives.
class event_binding : public bound_library<qvec::export_count> {
public:
    // The plain API key from the text the host hands over; empty with `error`
    // set when it cannot be had. On Windows the host's text is enciphered
    // (api_key_decryption.hpp); a binding of the test process may take it as
    // it is.
    virtual secret_bytes api_key_from(std::string_view host_text, std::error_code& error) const noexcept = 0;
};

// The binding of the event client. On Windows (event_binding_win.cpp): the
// functions of qvec.dll beside the provider library, which the first binding
// of the process loads through the trusted load and every later one reuses
// (process_library); failures logged under `log_tag` and thrown as
// std::system_error or coded_error. The native build of the library defines
// none: a native program that makes an event client links one of its own
// (see tests/provider/CMakeLists.txt).
std::unique_ptr<event_binding> load_event_binding(const char* log_tag);

}  // namespace splitrun
