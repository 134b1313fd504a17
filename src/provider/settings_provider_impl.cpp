#include "provider/settings_provider_impl.hpp"

#include "diagnostics/log.hpp"
#include "provider/operation_guard.hpp"
#include "provider/operation_tags.hpp"

namespace splitrun {

settings_provider_impl::settings_provider_impl() : cloud_client(std::make_unique<cirrox_service>()) {}

settings_provider_impl::~settings_provider_impl() {
    guarded(tags::stop_request_thread, [this] { stop_thread(); });
    diagnostics::log_message(tags::destructor, "Object destroyed");
    // The members go in reverse order: the event client, then the cloud client.
}

}  // namespace splitrun
