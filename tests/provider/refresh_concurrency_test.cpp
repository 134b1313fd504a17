// Reads, setters and refreshes while another refresh waits on the cloud: the
// host's threads never wait for the network.
#include <atomic>
#include <thread>

#include "provider/provider_fixture.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr char first_answer[] = R"({"ids":["a"],"settings":{"n":1}})";
constexpr char second_answer[] = R"({"ids":["b"],"settings":{"n":2}})";
// The cloud's answer time while a refresh is in flight; the bounds below are
// a fraction of it, which a loaded machine still meets.
constexpr auto slow_answer = 1500ms;

class refresh_in_flight : public provider_test {
protected:
    void SetUp() override {
        identify(*provider);
        fake_cloud().answer_with(first_answer);
        ASSERT_EQ(value_of("n", 0), "1");
        fake_cloud().answer_with(second_answer);
        fake_cloud().delay_answers(slow_answer);
    }
    void TearDown() override {
        if (refresher.joinable()) refresher.join();
    }

    // A read that refreshes, on a thread of its own; returns once its request
    // has reached the cloud.
    void start_slow_refresh() {
        const std::size_t before = fake_cloud().request_count();
        refresher = std::thread([this] {
            string value;
            refresh_status = provider->get_value("n", value, 0);
        });
        ASSERT_TRUE(fake_cloud().wait_for_requests(before + 1, 5s));
    }
    std::int32_t finish_slow_refresh() {
        refresher.join();
        return refresh_status;
    }

    template <typename Call>
    static std::chrono::milliseconds time_of(Call&& call) {
        const auto start = clock_type::now();
        call();
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start);
    }

    std::thread refresher;
    std::atomic<std::int32_t> refresh_status{-1};
};

struct collect_values final : settings_visitor {
    std::vector<std::string> seen;
    void visit(const string& name, const string& value) override {
        seen.push_back(std::string(name.GetText()) + "=" + value.GetText());
    }
};

TEST_F(refresh_in_flight, cached_reads_answer_at_once_from_the_state_before_it) {
    start_slow_refresh();
    std::optional<std::string> value;
    collect_values visitor;
    std::vector<std::string> ids;
    const auto took = time_of([&] {
        value = value_of("n", 1);
        ASSERT_EQ(provider->get_values(visitor, 1), status::ok);
        ids = ids_of(*provider);
    });
    EXPECT_LT(took, slow_answer / 3);
    EXPECT_EQ(value, "1");
    EXPECT_EQ(visitor.seen, std::vector<std::string>{"n=1"});
    EXPECT_EQ(ids, std::vector<std::string>{"a"});

    // Once the refresh has committed, cached reads see what it brought.
    EXPECT_EQ(finish_slow_refresh(), status::ok);
    EXPECT_EQ(value_of("n", 1), "2");
    EXPECT_EQ(ids_of(*provider), std::vector<std::string>{"b"});
}

TEST_F(refresh_in_flight, a_read_gives_up_at_its_own_time_out_without_a_second_request) {
    start_slow_refresh();
    const std::size_t requests = fake_cloud().request_count();
    std::int32_t status = -1;
    string value;
    value.Assign("untouched");
    const auto took = time_of([&] { status = provider->get_value("n", value, 200, 0); });
    EXPECT_EQ(status, status::refresh_failed);
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, slow_answer / 2);
    EXPECT_STREQ(value.GetText(), "untouched");
    EXPECT_EQ(fake_cloud().request_count(), requests);
    EXPECT_TRUE(log_contains("Refresh in flight still running after 200ms: no request made"));
    EXPECT_EQ(finish_slow_refresh(), status::ok);
}

TEST_F(refresh_in_flight, a_read_takes_the_answer_of_a_refresh_that_asked_the_same) {
    start_slow_refresh();
    string value;
    EXPECT_EQ(provider->get_value("n", value, 5000, 0), status::ok);
    EXPECT_STREQ(value.GetText(), "2");
    EXPECT_EQ(finish_slow_refresh(), status::ok);
    EXPECT_EQ(fake_cloud().request_count(), 2u);  // the first answer's and the one in flight
}

TEST_F(refresh_in_flight, a_read_after_a_change_of_what_is_sent_asks_again) {
    start_slow_refresh();
    provider->set_field("colour", "blue");
    fake_cloud().delay_answers(0ms);
    string value;
    EXPECT_EQ(provider->get_value("n", value, 5000, 0), status::ok);
    EXPECT_EQ(finish_slow_refresh(), status::ok);
    const auto requests = fake_cloud().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests.back().fields.at("colour"), "blue");
}

TEST_F(refresh_in_flight, setters_keep_their_effect_when_the_refresh_commits) {
    start_slow_refresh();
    const auto took = time_of([&] { provider->set_field("colour", "blue"); });
    EXPECT_LT(took, slow_answer / 3);
    EXPECT_EQ(finish_slow_refresh(), status::ok);
    const auto saved = nlohmann::json::parse(read_text(storage_file()));
    EXPECT_EQ(saved["cache"]["settings"], nlohmann::json::parse(R"({"n":2})"));
    EXPECT_EQ(saved["fields"], nlohmann::json::parse(R"([{"name":"colour","value":"blue"}])"));
}

TEST_F(refresh_in_flight, a_folder_set_meanwhile_receives_the_answer_with_its_own_fields) {
    const auto other = make_temp_folder();
    write_text(other / "splitrun_storage.json",
               R"({"fields":[{"name":"anon_id","value":"other"}],"version":1})");
    start_slow_refresh();
    provider->set_storage_path(other.wstring().c_str());
    EXPECT_EQ(finish_slow_refresh(), status::ok);
    const auto saved = nlohmann::json::parse(read_text(other / "splitrun_storage.json"));
    EXPECT_EQ(saved["cache"]["settings"], nlohmann::json::parse(R"({"n":2})"));
    EXPECT_EQ(saved["fields"], nlohmann::json::parse(R"([{"name":"anon_id","value":"other"}])"));
    std::error_code ignored;
    std::filesystem::remove_all(other, ignored);
}

// Every answer is tagged: all its settings and its one id carry the same
// number, so a read or a publication that mixed two commits shows.
std::string tagged_answer(int tag) {
    const std::string n = std::to_string(tag);
    return R"({"ids":["t)" + n + R"("],"settings":{"a":)" + n + R"(,"b":)" + n + R"(,"c":)" + n + "}}";
}

class consistency_listener final : public settings_listener {
public:
    std::atomic<int> mixed{0};
    std::atomic<int> publications{0};
    void on_setting(const char*, const char* value) override { seen.emplace_back(value); }
    void on_testcase_ids(const string_list& ids) override {
        ++publications;
        const auto* first = ids.First();
        const std::string id = first != nullptr ? first->GetText() : "";
        for (const auto& value : seen)
            if ("t" + value != id) ++mixed;
        if (seen.size() != 3) ++mixed;
        seen.clear();
    }

private:
    std::vector<std::string> seen;  // the request thread alone calls in
};

TEST_F(provider_test, every_read_and_publication_comes_from_one_committed_state) {
    identify(*provider);
    provider->set_update_interval(1);
    fake_cloud().answer_with(tagged_answer(0));
    ASSERT_TRUE(value_of("a", 0));
    consistency_listener listener;
    provider->add_listener(&listener);

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                collect_values visitor;
                if (provider->get_values(visitor, 1) != status::ok || visitor.seen.size() != 3) {
                    ++mixed;
                    continue;
                }
                const std::string tag = visitor.seen[0].substr(2);
                for (const auto& each : visitor.seen)
                    if (each.substr(2) != tag) ++mixed;
                ++reads;
            }
        });
    }
    threads.emplace_back([&] {
        for (int tag = 1; !stop; ++tag) {
            fake_cloud().answer_with(tagged_answer(tag));
            string value;
            provider->get_value("a", value, 0);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            provider->set_field("counter", std::to_string(i).c_str());
            if (i % 50 == 0) provider->set_storage_path(folder.wstring().c_str());
        }
    });
    std::this_thread::sleep_for(1500ms);
    stop = true;
    for (auto& thread : threads) thread.join();
    provider->remove_listener(&listener);

    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(listener.mixed, 0);
    EXPECT_GT(reads, 0);
    EXPECT_GT(listener.publications, 0);
}

}  // namespace
