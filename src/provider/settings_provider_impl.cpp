#include "provider/settings_provider_impl.hpp"

#include <cstring>
#include <new>

#include "diagnostics/log.hpp"
#include "provider/operation_guard.hpp"
#include "provider/operation_tags.hpp"

namespace splitrun {

namespace {

// The provider holds members aligned to cache lines: its storage is, too, as
// `new settings_provider_impl` would have it.
constexpr std::align_val_t provider_alignment{alignof(settings_provider_impl)};

void destroy_storage(settings_provider_impl* provider) noexcept {
    provider->~settings_provider_impl();
    ::operator delete(provider, provider_alignment);
}

}  // namespace

settings_provider_impl* settings_provider_impl::create() {
    void* storage = ::operator new(sizeof(settings_provider_impl), provider_alignment);
    std::memset(storage, 0, sizeof(settings_provider_impl));
    try {
        return new (storage) settings_provider_impl();
    } catch (...) {
        ::operator delete(storage, provider_alignment);
        throw;
    }
}

void settings_provider_impl::destroy(settings_provider_impl* provider) noexcept {
    if (provider->defer_destruction_to_own_thread()) return;
    destroy_storage(provider);
}

settings_provider_impl::settings_provider_impl() : cloud_client(std::make_unique<cirrox_service>()) {
    checked_lock lock(state_mutex);
    status_told = status_facts_unsafe();
}

settings_provider_impl::~settings_provider_impl() {
    // Retries end first, so that the request thread's end starts none.
    guarded(tags::destructor, [this] { stop_save_retries(); });
    guarded(tags::stop_request_thread, [this] { stop_thread(); });
    save_before_destruction();
    diagnostics::log_message(tags::destructor, "Object destroyed");
    // The members go in reverse order: the event client, then the cloud client.
}

bool settings_provider_impl::defer_destruction_to_own_thread() noexcept {
    bool deferred = false;
    run_guarded(tags::destructor, "Exception", [&]() SPLITRUN_NO_THREAD_SAFETY_ANALYSIS {
        checked_lock lock(state_mutex);
        if (!request_thread.is_current_unsafe()) return;
        destroy_pending = true;
        stop_requested = true;  // the thread's loop ends once the callback has returned
        deferred = true;
    });
    if (!deferred) return false;
    listeners.abandon_publication();
    diagnostics::log_message(
        tags::destructor,
        "Destroyed from one of its listeners: the request thread finishes the destruction "
        "once the callback has returned");
    return true;
}

void settings_provider_impl::finish_destruction_on_own_thread() noexcept {
    // Nobody joins this thread: its handle is let go, and the provider's
    // destructor then finds no thread to stop. Nothing here touches the
    // provider after it is gone.
    request_thread.let_go_of_current();
    destroy_storage(this);
}

}  // namespace splitrun
