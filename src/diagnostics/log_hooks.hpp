#pragma once
// Log lines for the host's log hooks. A thread that logs only queues its
// line (a short lock, no wait for the hook); a thread of the channel's own
// hands the lines on, in their order, with no lock of ours held. So a hook
// that blocks stalls nobody but itself, and a hook that calls back into the
// provider, whose lock a logging thread may hold, cannot deadlock with it.
// Lines logged on a delivery thread, while a hook runs, reach no hook: a hook
// that logs through the library would otherwise feed itself without end.
// Portable: the writer of the platform offers each composed line.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "diagnostics/log.hpp"

namespace splitrun::diagnostics {

// Which lines a channel takes (the host's log_level values).
enum class hook_level : std::int32_t { failures = 1, all = 2 };

class log_hook_channel {
public:
    // Hands one line on; what it throws is its own to contain.
    using receiver = std::function<void(std::string_view line)>;
    static constexpr std::size_t queue_limit = 1000;

    log_hook_channel() = default;
    // Stops taking lines, lets the delivery thread end and joins it.
    ~log_hook_channel();
    log_hook_channel(const log_hook_channel&) = delete;
    log_hook_channel& operator=(const log_hook_channel&) = delete;

    // From now on lines of `level` go to `deliver` (the delivery thread is
    // started the first time: that may throw, and nothing changes then).
    // A receiver replaced is not called again once this returns, unless
    // this runs on the delivery thread itself.
    void open(receiver deliver, hook_level level);
    // No line goes anywhere any more; waits as open() does.
    void close() noexcept;

    // Queues the line when the channel takes it. Never waits for the
    // receiver and never throws: a line that finds the queue full, or no
    // memory, is counted and the count told when there is room again.
    void offer(std::string_view line, log_severity severity) noexcept;

    // True on any channel's delivery thread.
    static bool on_delivery_thread() noexcept;

private:
    // What the channel and its delivery thread share: the thread keeps it
    // while it runs, so a channel destroyed from its own hook (the host
    // destroying the provider there) lets its thread end on its own.
    struct shared_state {
        std::mutex mutex;
        std::condition_variable wake;       // lines queued, or stopping
        std::condition_variable call_done;  // the receiver returned
        std::shared_ptr<const receiver> deliver;
        hook_level level = hook_level::failures;
        std::deque<std::string> queue;
        std::uint64_t dropped = 0;
        bool calling = false;
        bool stopping = false;
    };
    static void deliver_lines(const std::shared_ptr<shared_state>& state) noexcept;
    // Waits until the receiver that runs now, if any, has returned (unless
    // it is this thread's own call).
    static void wait_for_call(shared_state& state, std::unique_lock<std::mutex>& lock) noexcept;

    std::shared_ptr<shared_state> state_;  // made with the thread
    std::thread thread_;
};

// The level word's bit that lets messages be formatted while a channel is
// open, trace file or not. A trace level is read from decimal digits; one
// that has this bit alone sends lines nowhere, so sharing it loses nothing.
inline constexpr std::int32_t log_hook_gate_bit = 1 << 30;

// Every line the writer composes is offered to each open channel. A composed line (without its newline) for
// every attached channel; nothing on a delivery thread.
void offer_to_log_hooks(std::string_view line, log_severity severity) noexcept;
// Whether any channel is attached: the writer composes lines for them.
bool log_hooks_attached() noexcept;

}  // namespace splitrun::diagnostics
