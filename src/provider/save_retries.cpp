/*
 * Derives retry times and log decisions from one run of consecutive failures; worth_logging has to
 * be asked before failed, which overwrites the failure it compares with.
 */
#include "provider/save_retries.hpp"

namespace splitrun {

std::int64_t save_retry_delay_ticks(unsigned failures) noexcept {
    std::int64_t delay = first_save_retry_ticks;
    // Stopping at the cap keeps the doubling from overflowing however large the count: 1 failure
    // gives 1 s, 4 give 8 s, 7 or more 64 s.
    for (unsigned n = 1; n < failures && delay < longest_save_retry_ticks; ++n) delay *= 2;
    return delay < longest_save_retry_ticks ? delay : longest_save_retry_ticks;
}

bool failed_saves::worth_logging(const save_failure& failure, std::int64_t now) const noexcept {
    if (failures_ == 0 || failure != last_) return true;
    // A clock set back makes the last line look recent for ever: log then too.
    return now - last_logged_ >= repeated_save_failure_log_ticks || now < last_logged_;
}

void failed_saves::failed(const save_failure& failure, std::int64_t now, bool logged) noexcept {
    // Stops at the maximum, as wrapping to 0 would make pending() false and drop the retry.
    if (failures_ < ~0u) ++failures_;
    last_ = failure;
    if (logged) {
        last_logged_ = now;
        unlogged_ = 0;
    } else if (unlogged_ < ~0u) {
        ++unlogged_;
    }
    retry_at_ = saturating_add(now, save_retry_delay_ticks(failures_));
}

unsigned failed_saves::written() noexcept {
    const unsigned before = failures_;
    clear();
    return before;
}

bool failed_saves::retry_due(std::int64_t now) const noexcept {
    // With retry_at_ at 101 s, a clock set back to 0 s leaves 101 s, over 64, so it is due.
    return pending() && (now >= retry_at_ || retry_at_ - now > longest_save_retry_ticks);
}

}  // namespace splitrun
