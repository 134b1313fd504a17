// A host's threads never wait for the network, through the DLL against the
// stand-in cloud library: reads during a refresh that waits on the cloud,
// a read's own time-out, setters meanwhile, and a destroy while the cloud is
// down.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_fixture.hpp"

namespace {

namespace status = splitrun::status;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr char first_answer[] = R"({"jsonrpc":"2.0","id":2,"result":{"settings":{"n":1},"ids":["a"]}})";
constexpr char second_answer[] = R"({"jsonrpc":"2.0","id":2,"result":{"settings":{"n":2},"ids":["b"]}})";
// How long the cloud takes to answer while a refresh is in flight; the bounds
// below are fractions of it that a loaded machine still meets.
constexpr std::uint32_t slow_answer_ms = 2500;

template <typename Call>
std::chrono::milliseconds time_of(Call&& call) {
    const auto start = clock_type::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start);
}

class count_visitor final : public splitrun::settings_visitor {
public:
    void visit(const splitrun::string&, const splitrun::string& value) override { last = value.GetText(); }
    std::string last;
};

class network_wait : public splitrun::testing::host_fixture {
protected:
    ~network_wait() override {
        if (refresher.joinable()) refresher.join();
        if (provider != nullptr) destroy(provider);
    }

    // A provider that has stored the first answer and whose next refresh
    // waits on the cloud, started on a thread of its own.
    void bring_up_with_a_slow_refresh() {
        qvnc.set_answer(first_answer, fake_qvnc_text_response);
        provider = create();
        ASSERT_NE(provider, nullptr);
        provider->set_storage_path(folder.c_str());
        ASSERT_EQ(provider->set_app_id("host-app"), status::ok);
        ASSERT_EQ(provider->set_app_version("1.0"), status::ok);
        splitrun::string value;
        ASSERT_EQ(provider->get_value("n", value, 0), status::ok);
        qvnc.set_answer(second_answer, fake_qvnc_text_response);
        qvnc.set_ask_delay_ms(slow_answer_ms);
        const int asked = qvnc.record().ask_calls;
        refresher = std::thread([this] {
            splitrun::string fresh;
            refresh_status = provider->get_value("n", fresh, 0);
        });
        for (int i = 0; i < 500 && qvnc.record().ask_calls == asked; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_GT(qvnc.record().ask_calls, asked);
    }

    std::string cached(const char* name) {
        splitrun::string value;
        if (provider->get_value(name, value, 1) != status::ok) return "(none)";
        return value.GetText();
    }

    splitrun::testing::fake_qvnc_driver qvnc;
    splitrun::settings_provider* provider = nullptr;
    std::thread refresher;
    std::int32_t refresh_status = -1;
};

TEST_F(network_wait, cached_reads_answer_at_once_while_a_refresh_waits_on_the_cloud) {
    bring_up_with_a_slow_refresh();
    std::string value;
    count_visitor visitor;
    qv::List<splitrun::string> ids;
    const auto took = time_of([&] {
        value = cached("n");
        EXPECT_EQ(provider->get_values(visitor, 1), status::ok);
        EXPECT_EQ(provider->get_testcase_ids(ids), status::ok);
    });
    EXPECT_LT(took.count(), slow_answer_ms / 3) << "the reads waited for the refresh";
    EXPECT_EQ(value, "1");
    EXPECT_EQ(visitor.last, "1");
    ASSERT_EQ(ids.Count(), 1u);
    EXPECT_STREQ(ids.First()->GetText(), "a");
    refresher.join();
    EXPECT_EQ(refresh_status, status::ok);
    EXPECT_EQ(cached("n"), "2");
}

TEST_F(network_wait, a_read_with_a_short_time_out_returns_near_it) {
    bring_up_with_a_slow_refresh();
    splitrun::string value;
    std::int32_t result = -1;
    const auto took = time_of([&] { result = provider->get_value("n", value, 300, 0); });
    EXPECT_EQ(result, status::refresh_failed);
    EXPECT_LT(took.count(), slow_answer_ms / 2);
    EXPECT_EQ(cached("n"), "1");  // the stored value stays readable
}

TEST_F(network_wait, setters_made_during_a_slow_refresh_are_in_the_storage_file_after_it) {
    bring_up_with_a_slow_refresh();
    const std::wstring other = folder + L"\\other";
    std::filesystem::create_directories(other);
    const auto took = time_of([&] {
        provider->set_field("colour", "blue");
        provider->set_storage_path(other.c_str());
    });
    EXPECT_LT(took.count(), slow_answer_ms / 3) << "the setters waited for the refresh";
    refresher.join();
    ASSERT_EQ(refresh_status, status::ok);
    std::ifstream in(std::filesystem::path(other) / "splitrun_storage.json", std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find(R"("settings":{"n":2})"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"({"name":"colour","value":"blue"})"), std::string::npos) << saved;
}

TEST_F(network_wait, with_the_cloud_down_reads_answer_and_destroy_returns_at_once) {
    {
        std::ofstream(std::filesystem::path(folder) / "splitrun_config.json")
            << R"({"request_timeout":60000})";
    }
    qvnc.set_cloud_status(1);  // down, and no notification comes
    provider = create();
    ASSERT_NE(provider, nullptr);
    provider->set_storage_path(folder.c_str());
    ASSERT_EQ(provider->set_app_id("host-app"), status::ok);
    ASSERT_EQ(provider->set_app_version("1.0"), status::ok);
    provider->start_request_thread();  // its first update waits for the cloud
    std::this_thread::sleep_for(300ms);

    splitrun::string value;
    std::int32_t result = -1;
    const auto read_took = time_of([&] { result = provider->get_value("n", value, 1); });
    EXPECT_EQ(result, status::not_found);
    EXPECT_LT(read_took, 1000ms);

    const auto destroy_took = time_of([&] { destroy(provider); });
    provider = nullptr;
    EXPECT_LT(destroy_took, 5000ms) << "the destroy waited for the cloud's time-out";
    std::cout << "  cached read " << read_took.count() << " ms, destroy " << destroy_took.count() << " ms\n";
}

}  // namespace
