#include "cloud/cirrox_binding.hpp"
#include "platform/trust/library_binding.hpp"

namespace splitrun {

std::unique_ptr<cirrox_binding> load_cirrox_binding(const char* log_tag) {
    auto bound = std::make_unique<loaded_library<cirrox_binding>>();
    bound->modules =
        load_trusted_library({L"qvnc.dll", "Cirrox lib is not trusted", "Failed to load cirrox lib", log_tag},
                             cirrox::export_names, {}, bound->functions);
    return bound;
}

}  // namespace splitrun
