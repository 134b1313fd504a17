// The status snapshot's state as refreshes end one after another, with or
// without values to serve and with overrides that serve locally.
#include "provider/refresh_history.hpp"

#include <gtest/gtest.h>

#include <splitrun/settings_status.hpp>
#include <vector>

namespace {

using namespace splitrun;

enum class event { success, failure };

// Each case replays its events into a fresh history, then asks for the state. Served values matter
// just once a failure is the latest outcome: one failure gives stale with values and unavailable
// without. Before anything has ended the state is starting even if stored values are served, and
// local serving gives offline in both situations tried.
TEST(refresh_history, the_state_follows_the_last_refresh_that_ended) {
    struct transition_case {
        const char* what;
        std::vector<event> events;  // one millisecond apart, or all in the same one
        bool values_served;
        bool serving_locally;
        std::int32_t state;
    };
    const transition_case cases[] = {
        {"nothing ended yet", {}, false, false, provider_state::starting},
        {"nothing ended yet, stored values", {}, true, false, provider_state::starting},
        {"a success", {event::success}, true, false, provider_state::fresh},
        {"a failure, nothing stored", {event::failure}, false, false, provider_state::unavailable},
        {"a failure, stored values", {event::failure}, true, false, provider_state::stale},
        {"a failure after a success", {event::success, event::failure}, true, false, provider_state::stale},
        {"a success after failures",
         {event::failure, event::failure, event::success},
         true,
         false,
         provider_state::fresh},
        {"overrides serving locally", {event::failure}, true, true, provider_state::offline},
        {"overrides serving locally before any refresh", {}, false, true, provider_state::offline},
    };
    for (const auto& c : cases) {
        // The second pass gives all events one timestamp. A failure after a success must still
        // read as stale and a success after failures as fresh, so comparing the two times is not
        // enough: on a tie the order of the calls has to decide.
        for (const bool same_millisecond : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (same_millisecond ? ", all in one millisecond" : ""));
            refresh_history history;
            std::int64_t now = 1'700'000'000'000;
            for (const event e : c.events) {
                if (!same_millisecond) ++now;
                if (e == event::success)
                    history.succeeded(now);
                else
                    history.failed(now, status::refresh_failed, "the cloud did not answer");
            }
            EXPECT_EQ(provider_state_of(history, c.values_served, c.serving_locally), c.state);
        }
    }
}

// A success must not wipe the failure fields. After a failure at 10 and a success at 20, both
// times remain, and the status and reason still describe the failure at 10.
TEST(refresh_history, a_success_keeps_the_last_failure_and_its_reason) {
    refresh_history history;
    history.failed(10, status::refresh_failed, "no app version set");
    history.succeeded(20);
    EXPECT_EQ(history.last_success_ms, 20);
    EXPECT_EQ(history.last_failure_ms, 10);
    EXPECT_EQ(history.last_failure_status, status::refresh_failed);
    EXPECT_EQ(history.last_failure_reason, "no app version set");
}

}  // namespace
