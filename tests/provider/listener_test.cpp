// Listeners that add and remove listeners from their own callbacks, and
// listeners registered while publications run.
#include <atomic>
#include <functional>
#include <thread>

#include "provider/provider_fixture.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;
using namespace std::chrono_literals;

constexpr char answer[] = R"({"ids":["t1","t2"],"settings":{"a":1,"b":2,"c":3}})";

// Counts its calls and runs `on_first_setting` once, from inside its callback.
class acting_listener final : public settings_listener {
public:
    std::function<void()> on_first_setting;
    std::atomic<int> settings{0};
    std::atomic<int> id_lists{0};

    void on_setting(const char*, const char*) override {
        if (settings++ == 0 && on_first_setting) on_first_setting();
    }
    void on_testcase_ids(const string_list&) override { ++id_lists; }
};

class listeners_in_callbacks : public provider_test {
protected:
    void SetUp() override {
        identify(*provider);
        fake_cloud().answer_with(answer);
    }
    // One publication by the request thread, waited for through a listener
    // that stays registered throughout.
    void publish_once() {
        const std::size_t seen = witness.id_lists().size();
        ASSERT_TRUE(value_of("a", 0));
        ASSERT_TRUE(witness.wait_for_publications(seen + 1, 5s)) << "the publication did not end";
    }
    recording_listener witness;
};

TEST_F(listeners_in_callbacks, a_listener_that_removes_itself_is_not_called_again) {
    acting_listener leaving;
    leaving.on_first_setting = [&] { provider->remove_listener(&leaving); };
    provider->add_listener(&leaving);
    provider->add_listener(&witness);
    publish_once();
    publish_once();
    provider.reset();                // the publications have ended, and the destroy returns
    EXPECT_EQ(leaving.settings, 1);  // its first call, then nothing
    EXPECT_EQ(leaving.id_lists, 0);
    EXPECT_EQ(witness.id_lists().size(), 2u);  // the others are told in full
    EXPECT_EQ(witness.settings().size(), 6u);
}

TEST_F(listeners_in_callbacks, a_listener_that_removes_another_stops_its_calls_at_once) {
    acting_listener first;
    acting_listener second;
    // Whichever is called first removes the other, which is then not called
    // at all: not even for the setting under way.
    first.on_first_setting = [&] { provider->remove_listener(&second); };
    second.on_first_setting = [&] { provider->remove_listener(&first); };
    provider->add_listener(&first);
    provider->add_listener(&second);
    provider->add_listener(&witness);
    publish_once();
    provider.reset();  // the publication has ended for every listener, and they may go
    const int calls = first.settings + first.id_lists + second.settings + second.id_lists;
    EXPECT_EQ(calls, 3 + 1);  // the remover's whole publication, nothing for the one it removed
}

TEST_F(listeners_in_callbacks, a_listener_added_from_a_callback_is_called_from_the_next_publication) {
    acting_listener added;
    acting_listener adding;
    adding.on_first_setting = [&] { provider->add_listener(&added); };
    provider->add_listener(&adding);
    provider->add_listener(&witness);
    publish_once();
    EXPECT_EQ(added.settings, 0);
    EXPECT_EQ(added.id_lists, 0);
    publish_once();
    provider.reset();  // the publication has ended for every listener, and they may go
    EXPECT_EQ(added.settings, 3);
    EXPECT_EQ(added.id_lists, 1);
}

// Counts the publications it saw whole and those it saw in part.
class whole_or_nothing_listener final : public settings_listener {
public:
    std::atomic<int> whole{0};
    std::atomic<int> partial{0};
    void on_setting(const char*, const char*) override { ++settings_; }
    void on_testcase_ids(const string_list& ids) override {
        if (settings_ == 3 && ids.Count() == 2)
            ++whole;
        else
            ++partial;
        settings_ = 0;
    }
    // A publication under way when the listener was removed leaves settings
    // without ids; one the listener was added into would give ids alone.
    bool saw_settings_without_ids() const { return settings_ != 0; }

private:
    int settings_ = 0;  // the request thread alone calls in
};

TEST_F(provider_test, a_listener_registered_during_publications_sees_each_one_whole) {
    identify(*provider);
    provider->set_update_interval(1);
    fake_cloud().answer_with(answer);
    ASSERT_TRUE(value_of("a", 0));
    std::atomic<bool> stop{false};
    int partial = 0;
    int whole = 0;
    std::thread churn([&] {
        while (!stop) {
            whole_or_nothing_listener listener;
            provider->add_listener(&listener);
            std::this_thread::sleep_for(1ms);
            provider->remove_listener(&listener);  // waits for a publication in progress
            partial += listener.partial + (listener.saw_settings_without_ids() ? 1 : 0);
            whole += listener.whole;
        }
    });
    std::this_thread::sleep_for(1000ms);
    stop = true;
    churn.join();
    EXPECT_EQ(partial, 0);
    EXPECT_GT(whole, 0);
}

}  // namespace
