#pragma once
// The cloud settings client: drives the cloud library through its binding,
// tracks whether the cloud is reachable and sends settings requests.
// Portable: only the binding's loader is the platform's.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "cloud/cirrox_binding.hpp"
#include "platform/system/expected.hpp"
#include "settings/stored_settings.hpp"

namespace splitrun {

class cirrox_service {
public:
    using field_map = std::unordered_map<std::string, std::string>;

    // With the binding of load_cirrox_binding: on Windows the cloud library
    // beside the provider library, verified and loaded.
    cirrox_service();
    // Initialises the library, registers the cloud-up callback and reads the
    // cloud status. Throws std::system_error or coded_error; the library is
    // shut down and the binding let go then.
    explicit cirrox_service(std::unique_ptr<cirrox_binding> binding);
    ~cirrox_service();
    cirrox_service(const cirrox_service&) = delete;
    cirrox_service& operator=(const cirrox_service&) = delete;

    // One "get_settings" request: the record made from the answer's "result",
    // or 1 (cloud down, bad body, bad answer), 2 (no app id or version) or the
    // library's failing status. Waits for the cloud at most timeout_ms, and the
    // wait is taken off the time-out the request gets. A wait for the cloud
    // given `abandoned` also ends, with 1, once that is set and stop_waiting()
    // called.
    stdext::expected<stored_settings> request_settings(const char* app_id, const char* app_version,
                                                       const field_map& fields, std::uint32_t timeout_ms,
                                                       const std::atomic<bool>* abandoned = nullptr);

    // What the library last said of the cloud (its status at start, then its
    // cloud-up callback).
    bool is_up();

    // Wakes the waits for the cloud, so that those whose `abandoned` is set end.
    void stop_waiting() noexcept;

    // Registered with the library; context is the client.
    static void cloud_up_notification(void* context);

private:
    void release_library() noexcept;

    std::unique_ptr<cirrox_binding> library;
    void* client_handle = nullptr;
    std::mutex cloud_mutex;  // innermost lock of the provider; guards cloud_up
    std::condition_variable cloud_up_condition;
    bool cloud_up = false;
};

}  // namespace splitrun
