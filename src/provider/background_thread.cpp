#include "provider/background_thread.hpp"

#include <new>
#include <system_error>

#include "diagnostics/log.hpp"

namespace splitrun {

void background_thread::finished_unsafe() {
    finished_ = true;
    finished_condition_.notify_all();
}

void background_thread::let_go_of_current() noexcept {
    try {
        thread_.detach();
    } catch (const std::system_error&) {
        // Not joinable any more: nothing to let go.
    }
    running_ = false;
    id_ = std::thread::id();
}

void background_thread::join(const char* tag) {
    std::lock_guard joining(join_mutex_);
    {
        checked_lock lock(state_mutex_);
        if (!running_) return;
    }
    join_or_let_go(tag);
    checked_lock lock(state_mutex_);
    running_ = false;
    id_ = std::thread::id();
}

void background_thread::join_or_let_go(const char* tag) noexcept {
    try {
        thread_.join();
        return;
    } catch (const std::system_error& error) {
        diagnostics::log_failure(tag, "{}", error.what());
    }
    // The join failed, but the thread still ends: wait for its body to return,
    // after which it no longer touches its owner, and let it go.
    try {
        checked_lock lock(state_mutex_);
        lock.wait(finished_condition_, [this] { return finished_; });
    } catch (const std::system_error& error) {
        diagnostics::log_failure(tag, "{}", error.what());
    }
    try {
        thread_.detach();
    } catch (const std::system_error& error) {
        diagnostics::log_failure(tag, "{}", error.what());
        new (abandoned_) std::thread(std::move(thread_));
    }
}

}  // namespace splitrun
