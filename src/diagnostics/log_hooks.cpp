#include "diagnostics/log_hooks.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

namespace splitrun::diagnostics {

namespace {

thread_local bool delivering_here = false;

// The open channels. Their lock is taken for a look at the list and held
// while each channel queues a line (a channel's own lock comes inside it,
// never the other way round).
class hook_list {
public:
    void attach(log_hook_channel& channel) {
        std::lock_guard lock(mutex_);
        if (std::find(channels_.begin(), channels_.end(), &channel) != channels_.end()) return;
        channels_.push_back(&channel);
        attached_.store(true);
        std::atomic_ref<std::int32_t>(trace_level_word).fetch_or(log_hook_gate_bit);
    }

    void detach(log_hook_channel& channel) noexcept {
        std::lock_guard lock(mutex_);
        const auto found = std::find(channels_.begin(), channels_.end(), &channel);
        if (found == channels_.end()) return;
        channels_.erase(found);
        if (!channels_.empty()) return;
        attached_.store(false);
        std::atomic_ref<std::int32_t>(trace_level_word).fetch_and(~log_hook_gate_bit);
    }

    void offer(std::string_view line, log_severity severity) noexcept {
        if (!attached_.load(std::memory_order_relaxed)) return;
        std::lock_guard lock(mutex_);
        for (log_hook_channel* channel : channels_) channel->offer(line, severity);
    }

    bool attached() const noexcept { return attached_.load(std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    std::vector<log_hook_channel*> channels_;
    std::atomic<bool> attached_{false};
};

// Made at the first line or channel; a channel is closed with its provider,
// before the library's statics go.
hook_list& hooks() noexcept {
    static hook_list list;
    return list;
}

bool takes(hook_level level, log_severity severity) noexcept {
    return level == hook_level::all || severity == log_severity::failure;
}

std::string dropped_notice(std::uint64_t dropped) {
    return "[SPLITRUN] :: log hook - " + std::to_string(dropped) +
           " lines left out here: the hook did not keep up, or there was no memory for them";
}

}  // namespace

log_hook_channel::~log_hook_channel() {
    close();
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // the hook's own call: the thread ends once it returns
    else
        thread_.join();
}

void log_hook_channel::open(receiver deliver, hook_level level) {
    auto next = std::make_shared<const receiver>(std::move(deliver));
    if (!state_) {
        auto state = std::make_shared<shared_state>();
        thread_ = std::thread([state] { deliver_lines(state); });
        state_ = std::move(state);
    }
    // Attached before the receiver is set: a failure here leaves the channel
    // as it was, and lines offered meanwhile find no receiver yet.
    hooks().attach(*this);
    std::unique_lock lock(state_->mutex);
    wait_for_call(*state_, lock);
    state_->deliver = std::move(next);
    state_->level = level;
}

void log_hook_channel::close() noexcept {
    hooks().detach(*this);
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->deliver.reset();
    state_->queue.clear();
    state_->dropped = 0;
    wait_for_call(*state_, lock);
}

void log_hook_channel::offer(std::string_view line, log_severity severity) noexcept {
    if (!state_) return;
    shared_state& state = *state_;
    std::lock_guard lock(state.mutex);
    if (!state.deliver || !takes(state.level, severity)) return;
    // Lines left out are told where they were left out, before the next one
    // that finds room.
    const std::size_t needed = state.dropped != 0 ? 2 : 1;
    if (state.queue.size() + needed > queue_limit) {
        ++state.dropped;
        return;
    }
    try {
        if (state.dropped != 0) state.queue.push_back(dropped_notice(state.dropped));
        state.dropped = 0;
        state.queue.emplace_back(line);
    } catch (...) {
        ++state.dropped;
        return;
    }
    state.wake.notify_one();
}

bool log_hook_channel::on_delivery_thread() noexcept {
    return delivering_here;
}

void log_hook_channel::wait_for_call(shared_state& state, std::unique_lock<std::mutex>& lock) noexcept {
    if (delivering_here) return;
    state.call_done.wait(lock, [&] { return !state.calling; });
}

void log_hook_channel::deliver_lines(const std::shared_ptr<shared_state>& shared) noexcept {
    delivering_here = true;
    shared_state& state = *shared;
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.wake.wait(lock, [&] { return state.stopping || !state.queue.empty(); });
        if (state.stopping) return;
        std::string line = std::move(state.queue.front());
        state.queue.pop_front();
        const std::shared_ptr<const receiver> deliver = state.deliver;
        if (!deliver) continue;
        state.calling = true;
        lock.unlock();
        try {
            (*deliver)(line);
        } catch (...) {
            // The receiver contains the host's exceptions; anything else of
            // its own loses this line only.
        }
        lock.lock();
        state.calling = false;
        state.call_done.notify_all();
    }
}

void offer_to_log_hooks(std::string_view line, log_severity severity) noexcept {
    if (delivering_here) return;
    hooks().offer(line, severity);
}

bool log_hooks_attached() noexcept {
    return hooks().attached();
}

}  // namespace splitrun::diagnostics
