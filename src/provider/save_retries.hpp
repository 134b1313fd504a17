#pragma once
// What the provider remembers of storage-file writes that failed in a row:
// the state they held stays marked as unsaved and is written again on its
// own, after a pause that doubles up to a minute, and a failure that repeats
// is logged rarely. Pure bookkeeping over times in ticks, so that the rules
// can be tested without threads or files.
#include <cstdint>

#include "platform/system/clock.hpp"

namespace splitrun {

// The pause before the first retry, doubled after each failure that follows,
// up to the longest: a file held by a scanner for a moment is written a second
// later; a folder that stays unwritable costs one attempt a minute.
inline constexpr std::int64_t first_save_retry_ticks = ticks_per_second;
inline constexpr std::int64_t longest_save_retry_ticks = 64 * ticks_per_second;
// The same failure again is logged at most this often (with the count of
// those not logged); the first of a run, a different one and the success
// that ends a run always are.
inline constexpr std::int64_t repeated_save_failure_log_ticks = 10 * 60 * ticks_per_second;

// The pause after the n-th failure in a row (n from 1).
std::int64_t save_retry_delay_ticks(unsigned failures) noexcept;

// Which step of a save failed, with the system's code where it gave one:
// two failures are the same when both agree.
enum class save_step : std::uint8_t {
    none,       // written
    unread,     // the folder's storage file could not be read, and would be replaced
    snapshot,   // the state could not be copied (out of memory)
    document,   // the document could not be made, or is over its limit
    open,       // the temporary could not be created
    write,      // writing, flushing or renaming it failed
    unexpected  // anything else that was thrown
};

struct save_failure {
    save_step step = save_step::none;
    std::uint32_t code = 0;

    friend bool operator==(const save_failure& a, const save_failure& b) noexcept {
        return a.step == b.step && a.code == b.code;
    }
    friend bool operator!=(const save_failure& a, const save_failure& b) noexcept { return !(a == b); }
};

class failed_saves {
public:
    // Whether a save failing now as `failure` is to be logged.
    [[nodiscard]] bool worth_logging(const save_failure& failure, std::int64_t now) const noexcept;
    // Records a save that failed at `now` (logged or not): a retry is due
    // after the pause for the failures so far.
    void failed(const save_failure& failure, std::int64_t now, bool logged) noexcept;
    // Records a save that was written; how many had failed in a row before it.
    unsigned written() noexcept;
    // Forgets the failures: the folder they were about is no longer the one
    // saved to.
    void clear() noexcept { *this = failed_saves(); }

    // A failed save holds a state that no write has reached yet.
    [[nodiscard]] bool pending() const noexcept { return failures_ > 0; }
    [[nodiscard]] unsigned failures() const noexcept { return failures_; }
    // Failures since the last one logged, which were not.
    [[nodiscard]] unsigned unlogged() const noexcept { return unlogged_; }
    // Whether the retry is due at `now`: a retry time further ahead than the
    // longest pause means the clock was set back, and it is due at once.
    [[nodiscard]] bool retry_due(std::int64_t now) const noexcept;
    // When the retry is due, seen at `now` (now itself when it is due).
    [[nodiscard]] std::int64_t next_retry(std::int64_t now) const noexcept {
        return retry_due(now) ? now : retry_at_;
    }

private:
    unsigned failures_ = 0;
    unsigned unlogged_ = 0;
    save_failure last_;
    std::int64_t last_logged_ = 0;
    std::int64_t retry_at_ = 0;
};

}  // namespace splitrun
