#pragma once
// A mutex and its lock holders that say what they guard in a form clang's
// thread-safety analysis checks (-Wthread-safety in the clang build of the
// core): members name their lock with SPLITRUN_GUARDED_BY, steps that expect
// it held with SPLITRUN_REQUIRES. Other compilers see plain std::mutex code.
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>

#if defined(__clang__)
#define SPLITRUN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SPLITRUN_THREAD_ANNOTATION(x)
#endif

#define SPLITRUN_CAPABILITY(name) SPLITRUN_THREAD_ANNOTATION(capability(name))
#define SPLITRUN_SCOPED_CAPABILITY SPLITRUN_THREAD_ANNOTATION(scoped_lockable)
#define SPLITRUN_GUARDED_BY(lock) SPLITRUN_THREAD_ANNOTATION(guarded_by(lock))
#define SPLITRUN_REQUIRES(...) SPLITRUN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define SPLITRUN_EXCLUDES(...) SPLITRUN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define SPLITRUN_ACQUIRE(...) SPLITRUN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define SPLITRUN_RELEASE(...) SPLITRUN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define SPLITRUN_TRY_ACQUIRE(...) SPLITRUN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define SPLITRUN_RETURN_CAPABILITY(x) SPLITRUN_THREAD_ANNOTATION(lock_returned(x))
// For a predicate that a condition variable calls with the lock held, where
// the analysis cannot see the lock.
#define SPLITRUN_NO_THREAD_SAFETY_ANALYSIS SPLITRUN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace splitrun {

class SPLITRUN_CAPABILITY("mutex") checked_mutex {
public:
    void lock() SPLITRUN_ACQUIRE() { mutex_.lock(); }
    void unlock() SPLITRUN_RELEASE() { mutex_.unlock(); }
    bool try_lock() SPLITRUN_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // For the holders below only: the analysis cannot follow a lock through
    // the standard library's types.
    std::mutex& native() noexcept { return mutex_; }

private:
    std::mutex mutex_;
};

// Holds a checked_mutex for its scope, like std::unique_lock: it can be
// released and taken again, and a condition variable can wait on it.
class SPLITRUN_SCOPED_CAPABILITY checked_lock {
public:
    explicit checked_lock(checked_mutex& mutex) SPLITRUN_ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~checked_lock() SPLITRUN_RELEASE() {}
    checked_lock(const checked_lock&) = delete;
    checked_lock& operator=(const checked_lock&) = delete;

    void lock() SPLITRUN_ACQUIRE() { lock_.lock(); }
    void unlock() SPLITRUN_RELEASE() { lock_.unlock(); }
    bool owns_lock() const noexcept { return lock_.owns_lock(); }

    // Waits with the lock, which the wait releases and takes back.
    template <typename TimePoint>
    void wait_until(std::condition_variable& condition, const TimePoint& deadline) {
        condition.wait_until(lock_, deadline);
    }
    template <typename Predicate>
    void wait(std::condition_variable& condition, Predicate&& done) {
        condition.wait(lock_, std::forward<Predicate>(done));
    }
    // False when the deadline passed before `done` held.
    template <typename TimePoint, typename Predicate>
    bool wait_until(std::condition_variable& condition, const TimePoint& deadline, Predicate&& done) {
        return condition.wait_until(lock_, deadline, std::forward<Predicate>(done));
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// Releases a held lock for its scope (while host code runs, or the network
// is asked) and takes it back however the scope ends. The analysis of this
// compiler generation cannot follow a scope that releases and takes back,
// so it is not annotated: inside the scope the lock counts as still held,
// and the code there must not touch what the lock guards. Being released
// without being held is a fault the scope reports at once.
class unlocked_scope {
public:
    explicit unlocked_scope(checked_lock& lock) : lock_(lock) {
        if (!lock_.owns_lock()) throw std::logic_error("unlocked_scope: the lock is not held");
        lock_.unlock();
    }
    ~unlocked_scope() { lock_.lock(); }
    unlocked_scope(const unlocked_scope&) = delete;
    unlocked_scope& operator=(const unlocked_scope&) = delete;

private:
    checked_lock& lock_;
};

}  // namespace splitrun
