#pragma once
// A listener registration that cannot outlive its scope: add_listener when it
// is made, remove_listener when it goes. A listener destroyed while still
// registered is called on freed memory at the next publication; with a
// subscription declared after the listener (or held by it, as
// change_listener does), the registration always ends first.
//
//   splitrun::unique_provider provider = splitrun::unique_provider::create();
//   my_listener listener;
//   splitrun::listener_subscription subscription(*provider, listener);
//   ...                                 // subscription, listener, provider go in this order
//
// The provider must outlive the subscription: declare it first. The removal
// waits for a publication in progress on the request thread, so once the
// subscription is gone the listener is not called again and may go.
// Resetting a subscription from inside its own listener's callback is
// allowed: the library skips the listener for the rest of that publication.
//
// Needs C++17.
#include <splitrun/settings_provider.hpp>
#include <utility>

namespace splitrun {

class listener_subscription {
public:
    listener_subscription() noexcept = default;
    listener_subscription(settings_provider& provider, settings_listener& listener)
        : provider_(&provider), listener_(&listener) {
        provider.add_listener(&listener);
    }
    listener_subscription(listener_subscription&& other) noexcept
        : provider_(std::exchange(other.provider_, nullptr)),
          listener_(std::exchange(other.listener_, nullptr)) {}
    listener_subscription& operator=(listener_subscription&& other) noexcept {
        if (this != &other) {
            reset();
            provider_ = std::exchange(other.provider_, nullptr);
            listener_ = std::exchange(other.listener_, nullptr);
        }
        return *this;
    }
    listener_subscription(const listener_subscription&) = delete;
    listener_subscription& operator=(const listener_subscription&) = delete;
    ~listener_subscription() { reset(); }

    // Ends the registration now; nothing when there is none. The provider's
    // operations return nothing and throw nothing across the interface.
    void reset() noexcept {
        if (provider_ == nullptr) return;
        std::exchange(provider_, nullptr)->remove_listener(std::exchange(listener_, nullptr));
    }

    explicit operator bool() const noexcept { return provider_ != nullptr; }
    settings_provider* provider() const noexcept { return provider_; }
    settings_listener* listener() const noexcept { return listener_; }

private:
    settings_provider* provider_ = nullptr;
    settings_listener* listener_ = nullptr;
};

}  // namespace splitrun
