#include "cloud/cirrox_binding.hpp"
#include "platform/trust/library_binding.hpp"

namespace splitrun {

std::unique_ptr<cirrox_binding> load_cirrox_binding(const char* log_tag) {
    static process_library library;
    auto bound = std::make_unique<cirrox_binding>();
    library.bind({L"qvnc.dll", "Cirrox lib is not trusted", "Failed to load cirrox lib", log_tag},
                 cirrox::export_names, {}, bound->functions);
    return bound;
}

}  // namespace splitrun
