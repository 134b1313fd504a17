// listener_subscription: every registration it makes is removed exactly once,
// whatever moves it went through.
#include <gtest/gtest.h>

#include <splitrun/listener_subscription.hpp>
#include <splitrun/testing/fake_settings_provider.hpp>
#include <utility>
#include <vector>

namespace splitrun::testing {
namespace {

struct quiet_listener final : settings_listener {
    void on_setting(const char*, const char*) override {}
    void on_testcase_ids(const string_list&) override {}
};

class listener_subscription_test : public ::testing::Test {
protected:
    std::vector<settings_listener*> registered() const { return provider.record().listeners; }

    fake_settings_provider provider;
    quiet_listener first;
    quiet_listener second;
};

TEST_F(listener_subscription_test, registers_for_its_lifetime) {
    {
        const listener_subscription subscription(provider, first);
        EXPECT_TRUE(subscription);
        EXPECT_EQ(subscription.provider(), &provider);
        EXPECT_EQ(subscription.listener(), &first);
        EXPECT_EQ(registered(), std::vector<settings_listener*>{&first});
    }
    EXPECT_TRUE(registered().empty());
    const listener_subscription none;
    EXPECT_FALSE(none);
}

TEST_F(listener_subscription_test, moves_hand_the_registration_over) {
    listener_subscription held(provider, first);
    listener_subscription moved(std::move(held));
    EXPECT_FALSE(held);
    EXPECT_EQ(moved.listener(), &first);
    held.reset();  // the moved-from owner removes nothing
    EXPECT_EQ(registered(), std::vector<settings_listener*>{&first});

    // Assigning over a subscription ends the one it held.
    listener_subscription other(provider, second);
    other = std::move(moved);
    EXPECT_EQ(registered(), std::vector<settings_listener*>{&first});
    EXPECT_EQ(other.listener(), &first);

    other.reset();
    other.reset();
    EXPECT_TRUE(registered().empty());
    EXPECT_FALSE(other);
}

}  // namespace
}  // namespace splitrun::testing
