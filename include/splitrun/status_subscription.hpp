#pragma once
// Registrations on the status interface that cannot outlive their scope, as
// listener_subscription.hpp does for settings listeners: a status listener or
// a log hook destroyed while still registered would be called on freed
// memory.
//
//   splitrun::settings_status* status = splitrun::status_interface_of(*provider);
//   my_status_listener listener;
//   my_log_hook hook;
//   splitrun::status_subscription told(*status, listener);
//   splitrun::log_hook_subscription logged(*status, hook, splitrun::log_level::failures);
//
// The provider must outlive both: declare it first. When one goes, its
// callback is not called again (a call under way is waited for), so the
// listener or the hook may go after it. Resetting one from inside its own
// callback is allowed. A subscription whose registration failed (ok() is
// false: a null listener, a level that is not a log_level, or the library
// had no thread for the hook) holds nothing.
//
// Needs C++17.
#include <cstdint>
#include <splitrun/settings_status.hpp>
#include <utility>

namespace splitrun {

class status_subscription {
public:
    status_subscription() noexcept = default;
    status_subscription(settings_status& status, status_listener& listener)
        : status_(&status), listener_(&listener) {
        if (status.add_status_listener(&listener) != status::ok) status_ = nullptr;
    }
    status_subscription(status_subscription&& other) noexcept
        : status_(std::exchange(other.status_, nullptr)),
          listener_(std::exchange(other.listener_, nullptr)) {}
    status_subscription& operator=(status_subscription&& other) noexcept {
        if (this != &other) {
            reset();
            status_ = std::exchange(other.status_, nullptr);
            listener_ = std::exchange(other.listener_, nullptr);
        }
        return *this;
    }
    status_subscription(const status_subscription&) = delete;
    status_subscription& operator=(const status_subscription&) = delete;
    ~status_subscription() { reset(); }

    void reset() noexcept {
        if (status_ == nullptr) return;
        (void)std::exchange(status_, nullptr)->remove_status_listener(std::exchange(listener_, nullptr));
    }
    bool ok() const noexcept { return status_ != nullptr; }
    explicit operator bool() const noexcept { return ok(); }

private:
    settings_status* status_ = nullptr;
    status_listener* listener_ = nullptr;
};

// The provider's one log hook: a second subscription on the same provider
// replaces the first one's hook, and the first one's reset then removes the
// second's. Keep one per provider.
class log_hook_subscription {
public:
    log_hook_subscription() noexcept = default;
    log_hook_subscription(settings_status& status, log_hook& hook, std::int32_t level) : status_(&status) {
        if (status.set_log_hook(&hook, level) != status::ok) status_ = nullptr;
    }
    log_hook_subscription(log_hook_subscription&& other) noexcept
        : status_(std::exchange(other.status_, nullptr)) {}
    log_hook_subscription& operator=(log_hook_subscription&& other) noexcept {
        if (this != &other) {
            reset();
            status_ = std::exchange(other.status_, nullptr);
        }
        return *this;
    }
    log_hook_subscription(const log_hook_subscription&) = delete;
    log_hook_subscription& operator=(const log_hook_subscription&) = delete;
    ~log_hook_subscription() { reset(); }

    void reset() noexcept {
        if (status_ == nullptr) return;
        (void)std::exchange(status_, nullptr)->set_log_hook(nullptr, 0);
    }
    bool ok() const noexcept { return status_ != nullptr; }
    explicit operator bool() const noexcept { return ok(); }

private:
    settings_status* status_ = nullptr;
};

}  // namespace splitrun
