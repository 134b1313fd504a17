#include "events/api_key_decryption.hpp"
#include "events/event_binding.hpp"
#include "platform/trust/library_binding.hpp"

namespace splitrun {

secret_bytes api_key_from_host_text(std::string_view host_text, std::error_code& error) noexcept {
    return decrypt_api_key(host_text, error);
}

std::unique_ptr<event_binding> load_event_binding(const char* log_tag) {
    static process_library library;
    auto bound = std::make_unique<event_binding>();
    library.bind({L"qvec.dll", "Qvec lib is not trusted", "Failed to load qvec lib", log_tag},
                 qvec::export_names, qvec::lookup_order, bound->functions);
    return bound;
}

}  // namespace splitrun
