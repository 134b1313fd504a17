#pragma once
// The event library's functions as the event client calls them, where a
// client gets them from, and the API key step that comes before them.
#include <memory>
#include <string_view>
#include <system_error>

#include "events/event_api.hpp"
#include "events/secret_bytes.hpp"
#include "platform/trust/bound_library.hpp"

namespace splitrun {

// One address per export of qvec::export_names; whoever fills it keeps the
// functions usable for as long as it lives.
using event_binding = bound_library<qvec::export_count>;

// The plain API key from the text the host hands over; empty with `error` set
// when it cannot be had. Needs no library: a key that is refused loads
// nothing. On Windows (event_binding_win.cpp) the host's text is enciphered
// (api_key_decryption.hpp); a native program defines its own, as it does the
// binding below.
secret_bytes api_key_from_host_text(std::string_view host_text, std::error_code& error) noexcept;

// The binding of the event client. On Windows (event_binding_win.cpp): the
// functions of qvec.dll beside the provider library, which the first binding
// of the process loads through the trusted load and every later one reuses
// (process_library); failures logged under `log_tag` and thrown as
// std::system_error or coded_error. The native build of the library defines
// none: a native program that makes an event client links one of its own
// (see tests/provider/CMakeLists.txt).
std::unique_ptr<event_binding> load_event_binding(const char* log_tag);

}  // namespace splitrun
