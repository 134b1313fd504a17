#pragma once
// When watch counts the library's background refresh as failed.
//
// The library tells its listeners only about refreshes that succeeded. Its
// request thread starts an attempt at most one interval after the last update
// or attempt, and one attempt takes at most the request time-out; a success
// is published at once. So when no update has come within interval +
// time-out + a margin, an attempt has failed, and the next one comes at most
// one interval later. Times are milliseconds of a monotonic clock.
#include <cstdint>
#include <optional>

namespace splitrun::cli {

class refresh_expectation {
public:
    // Slack for scheduling and for handing the update to the listener.
    static constexpr std::uint64_t margin_ms = 1000;

    refresh_expectation(std::uint64_t interval_ms, std::uint64_t timeout_ms, std::uint64_t start_ms)
        : interval_ms_(interval_ms),
          grace_ms_(timeout_ms + margin_ms),
          since_ms_(start_ms),
          last_ms_(start_ms) {}

    void update_arrived(std::uint64_t now_ms) { since_ms_ = last_ms_ = now_ms; }

    // When the next check is due: the moment a missing update counts as failed.
    std::uint64_t deadline_ms() const { return since_ms_ + interval_ms_ + grace_ms_; }

    // The time since the last update (or the start), when an attempt has
    // failed by `now_ms`; each failed attempt is told once.
    std::optional<std::uint64_t> missed(std::uint64_t now_ms) {
        if (now_ms < deadline_ms()) return std::nullopt;
        since_ms_ += interval_ms_ == 0 ? grace_ms_ : interval_ms_;
        return now_ms - last_ms_;
    }

private:
    std::uint64_t interval_ms_;
    std::uint64_t grace_ms_;
    std::uint64_t since_ms_;  // when the attempt expected next was at the latest started, less one interval
    std::uint64_t last_ms_;   // the last update, or the start
};

}  // namespace splitrun::cli
