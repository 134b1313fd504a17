// Host threads hammering a provider whose thread refreshes every millisecond.
#include <atomic>
#include <thread>

#include "provider/provider_fixture.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;
using namespace std::chrono_literals;

class counting_listener final : public settings_listener {
public:
    std::atomic<int> settings{0};
    std::atomic<int> lists{0};
    std::atomic<int> malformed{0};
    void on_setting(const char*, const char* value) override {
        ++settings;
        if (!nlohmann::json::accept(value)) ++malformed;
    }
    void on_testcase_ids(const string_list& ids) override {
        ++lists;
        if (ids.Count() != 2) ++malformed;
    }
};

TEST_F(provider_test, host_threads_and_the_request_thread_run_side_by_side) {
    identify(*provider);
    provider->set_update_interval(1);
    fake_cloud().answer_with(R"({"ids":["s1","s2"],"settings":{"text":"a\nb","list":[1,{"x":null}],"n":3}})");
    ASSERT_TRUE(value_of("n", 0));

    std::atomic<bool> stop{false};
    std::atomic<int> malformed{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 3; ++t) {
        hosts.emplace_back([&] {
            while (!stop) {
                for (const char* name : {"text", "list", "n"}) {
                    string value;
                    if (provider->get_value(name, value, 1) != status::ok ||
                        !nlohmann::json::accept(value.GetText()))
                        ++malformed;
                    ++reads;
                }
                if (ids_of(*provider).size() != 2) ++malformed;
            }
        });
    }
    hosts.emplace_back([&] {
        std::vector<std::unique_ptr<counting_listener>> listeners;
        while (!stop) {
            listeners.push_back(std::make_unique<counting_listener>());
            provider->add_listener(listeners.back().get());
            std::this_thread::sleep_for(1ms);
            provider->remove_listener(listeners.back().get());
            malformed += listeners.back()->malformed.load();
        }
    });
    hosts.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            provider->set_field("counter", std::to_string(i).c_str());
            string value;
            if (provider->get_value("n", value, 0) != status::ok) ++malformed;  // a synchronous refresh
        }
    });
    const std::size_t before = fake_cloud().request_count();
    std::this_thread::sleep_for(1500ms);
    stop = true;
    for (auto& host : hosts) host.join();

    EXPECT_EQ(malformed, 0);
    EXPECT_GT(reads, 0);
    EXPECT_GT(fake_cloud().request_count(), before + 10);  // the thread kept refreshing
    provider.reset();
}

}  // namespace
