#pragma once
// The provider's request thread as a handle with a lifecycle: started under
// the provider lock by whoever needs it first, joined outside it by whoever
// stops it. It counts as running from its start until its join has
// completed, so that nothing starts a second one while a stop is under way.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/system/checked_mutex.hpp"

namespace splitrun {

//
// The methods named _unsafe expect the provider lock held; the flags are
// guarded by it (the analysis cannot tie a lock held through a reference to
// its owner's, so they are checked by that convention only).
class background_thread {
public:
    // `state_mutex` is the provider lock, which guards the flags below.
    explicit background_thread(checked_mutex& state_mutex) noexcept : state_mutex_(state_mutex) {}
    ~background_thread() = default;  // its owner joins it first
    background_thread(const background_thread&) = delete;
    background_thread& operator=(const background_thread&) = delete;

    // Runs `body` on a new thread unless one is running. Throws
    // std::system_error when the system has no thread to give, changing
    // nothing. The body ends by calling finished_unsafe().
    template <typename Body>
    void start_unsafe(Body&& body) {
        if (running_) return;
        thread_ = std::thread(std::forward<Body>(body));
        running_ = true;
        finished_ = false;
        id_ = thread_.get_id();
    }

    bool running_unsafe() const { return running_; }

    // True when called on the thread itself while it runs: a listener or a
    // host callback that it runs.
    bool is_current_unsafe() const { return running_ && id_ == std::this_thread::get_id(); }

    // The body's last step, with the lock held: after it the thread no
    // longer touches its owner.
    void finished_unsafe();

    // Joins the thread, if one runs, from another thread; one join at a time,
    // never with the provider lock held. A join that fails is logged under
    // `tag`; the thread is then waited for and let go, and in the last resort
    // kept where its handle is never destroyed, for a std::thread destroyed
    // while joinable ends the process.
    void join(const char* tag);

    // Called by the thread itself as its very last step, when nobody will
    // join it (its owner is being destroyed on it): the handle lets the
    // thread go, and counts as not running.
    void let_go_of_current() noexcept;

private:
    void join_or_let_go(const char* tag) noexcept;

    checked_mutex& state_mutex_;
    // Written by the starter under the provider lock, and joined outside it
    // by the stopper: while running_ is set nobody else touches it.
    std::thread thread_;
    bool running_ = false;                        // the provider lock
    bool finished_ = false;                       // the provider lock: the body has returned
    std::thread::id id_;                          // the provider lock
    std::condition_variable finished_condition_;  // finished_, waited on with the provider lock
    std::mutex join_mutex_;  // one join at a time; never taken with the provider lock held
    alignas(std::thread) unsigned char abandoned_[sizeof(std::thread)];
};

}  // namespace splitrun
