#include "cloud/cirrox_service.hpp"

#include <chrono>
#include <utility>

#include "cloud/request_body.hpp"
#include "cloud/request_timing.hpp"
#include "cloud/response.hpp"
#include "diagnostics/log.hpp"
#include "platform/system/coded_error.hpp"

namespace splitrun {

namespace {
constexpr char constructor_tag[] = "[SPLITRUN] :: cirrox_service::cirrox_service() - ";
constexpr char notification_tag[] = "[SPLITRUN] :: cirrox_service::cloud_up_notification() - ";
constexpr char request_tag[] = "[SPLITRUN] :: cirrox_service::request_settings() - ";
constexpr char service_name[] = "splitrun";
constexpr std::int32_t ask_mode = 1;
}  // namespace

cirrox_service::cirrox_service() : cirrox_service(load_cirrox_binding(constructor_tag)) {}

cirrox_service::cirrox_service(std::unique_ptr<cirrox_binding> binding) : library(std::move(binding)) {
    if (!library) throw coded_error(1, "Failed to load cirrox lib");
    const std::int32_t init_status = library->get<cirrox::init_fn>(cirrox::index_init)(&client_handle);
    if (init_status != 0) {
        library.reset();  // the handle was never made: no uninit
        throw coded_error(init_status, "Failed to init cirrox lib");
    }

    const auto set_option = library->get<cirrox::set_option_fn>(cirrox::index_set_option);
    const std::int32_t callback_status = set_option(client_handle, cirrox::option_cloud_up_callback,
                                                    &cirrox_service::cloud_up_notification, this);
    if (callback_status != 0) {
        release_library();
        throw coded_error(callback_status, "Failed to set cloud up callback");
    }

    std::unique_lock lock(cloud_mutex);
    std::int32_t cloud_status = 0;
    const std::int32_t query_status = library->get<cirrox::get_option_fn>(cirrox::index_get_option)(
        client_handle, cirrox::option_cloud_status, &cloud_status);
    if (query_status != 0) {
        // Not under cloud_mutex: removing the callback may wait for one in flight.
        lock.unlock();
        release_library();
        throw coded_error(query_status, "Failed to get cloud status");
    }
    // A notification that came after the registration and before this query
    // is kept: the library sends it once, and a "down" read after it is
    // older news. Otherwise every request would wait for a notification
    // that never comes again.
    cloud_up = cloud_up || cloud_status == 0;
    diagnostics::log_message(constructor_tag, "Cloud status: {}", cloud_up);
}

cirrox_service::~cirrox_service() {
    release_library();
}

void cirrox_service::release_library() noexcept {
    if (!library) return;
    library->get<cirrox::set_option_fn>(cirrox::index_set_option)(
        client_handle, cirrox::option_remove_cloud_up_callback, &cirrox_service::cloud_up_notification);
    library->get<cirrox::uninit_fn>(cirrox::index_uninit)(client_handle);
    library.reset();
}

void cirrox_service::cloud_up_notification(void* context) {
    if (context == nullptr) return;
    auto* client = static_cast<cirrox_service*>(context);
    std::lock_guard lock(client->cloud_mutex);
    diagnostics::log_message(notification_tag, "Cloud up notification");
    client->cloud_up = true;
    client->cloud_up_condition.notify_one();
}

void cirrox_service::stop_waiting() noexcept {
    try {
        std::lock_guard lock(cloud_mutex);
        cloud_up_condition.notify_all();
    } catch (...) {
        // Only the lock can fail: the waits then end at their own time-outs.
    }
}

stdext::expected<stored_settings> cirrox_service::request_settings(const char* app_id,
                                                                   const char* app_version,
                                                                   const field_map& fields,
                                                                   std::uint32_t timeout_ms,
                                                                   const std::atomic<bool>* abandoned) {
    if (app_id == nullptr || app_version == nullptr) {
        diagnostics::log_message(request_tag, "App id or app version missing from request params");
        return stdext::unexpected(2);
    }

    const auto start = std::chrono::steady_clock::now();
    bool waited = false;  // a request that did not wait gets the whole time-out
    {
        std::unique_lock lock(cloud_mutex);
        waited = !cloud_up;
        const auto given_up = [abandoned] { return abandoned != nullptr && abandoned->load(); };
        const bool up = cloud_up_condition.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            return cloud_up || given_up();
        }) && cloud_up;
        if (!up && given_up()) {
            diagnostics::log_message(request_tag, "Stopped waiting for the cloud: the provider is stopping");
            return stdext::unexpected(1);
        }
        if (!up) {
            diagnostics::log_failure(request_tag, "Cloud still down after {}ms", timeout_ms);
            return stdext::unexpected(1);
        }
    }
    const std::int32_t remaining = cloud::remaining_timeout_ms(
        timeout_ms, waited ? std::chrono::steady_clock::now() - start : std::chrono::nanoseconds(0));

    const auto body = cloud::build_request_body(app_id, app_version, fields);
    if (!body) return stdext::unexpected(1);
    diagnostics::log_message(request_tag, "Request timeout: {}", static_cast<std::uint32_t>(remaining));
    diagnostics::log_message(request_tag, "Request is: {}", *body);

    const cirrox::ask_request request{service_name, remaining, ask_mode, body->data(),
                                      static_cast<std::uint32_t>(body->size())};
    cirrox::ask_response* response = nullptr;
    const std::int32_t ask_status =
        library->get<cirrox::ask_fn>(cirrox::index_ask)(client_handle, &request, &response);
    if (ask_status != 0) {
        diagnostics::log_failure(request_tag, "Cirrox ask has failed {}",
                                 static_cast<std::uint32_t>(ask_status));
        return stdext::unexpected(ask_status);
    }

    const auto free_response = library->get<cirrox::free_response_fn>(cirrox::index_free_response);
    return cloud::process_response(response != nullptr ? response->text : nullptr, [&] {
        if (response != nullptr) free_response(response);
    });
}

bool cirrox_service::is_up() {
    const std::lock_guard lock(cloud_mutex);
    return cloud_up;
}

}  // namespace splitrun
