#pragma once
// The cloud library's functions as the cloud client calls them, and where a
// client that is not handed them gets them from.
#include <memory>

#include "cloud/cirrox_api.hpp"
#include "platform/trust/bound_library.hpp"

namespace splitrun {

// One address per export of cirrox::export_names; whoever fills it keeps the
// functions usable for as long as it lives.
using cirrox_binding = bound_library<cirrox::export_count>;

// The binding of a client made without one. On Windows (cirrox_binding_win.cpp):
// the functions of qvnc.dll beside the provider library, which the first
// binding of the process loads through the trusted load and every later one
// reuses (process_library); failures logged under `log_tag` and thrown as
// std::system_error or coded_error. The native build of the library defines none: a native
// program that makes a client links one of its own (see
// tests/provider/CMakeLists.txt).
std::unique_ptr<cirrox_binding> load_cirrox_binding(const char* log_tag);

}  // namespace splitrun
