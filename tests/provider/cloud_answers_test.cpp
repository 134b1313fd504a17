// The provider over its real cloud client: answers as the library hands them
// over, and a cloud that is down when the client is made.
#include <thread>

#include "provider/provider_fixture.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;
using namespace std::chrono_literals;

TEST_F(provider_test, answers_are_read_from_the_envelope_the_library_hands_over) {
    identify(*provider);
    fake_cloud().answer_with(R"({"ids":["t1"],"settings":{"n":1}})");
    ASSERT_EQ(value_of("n", 0), "1");
    const std::string saved = read_text(storage_file());
    struct envelope_case {
        const char* what;
        const char* envelope;
        const char* logged;
    };
    const envelope_case refused[] = {
        {"no result", R"({"id":2,"jsonrpc":"2.0"})", "Result field missing from response"},
        {"not an object", R"([{"result":{}}])", "Result field missing from response"},
        {"text after the answer", R"({"result":{"ids":[],"settings":{}}} x)", "parse_error"},
        {"not JSON", "{\"result\":", "parse_error"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        clear_captured_log();
        fake_cloud().answer_with_envelope(c.envelope);
        EXPECT_EQ(value_of("n", 0), std::nullopt);
        EXPECT_EQ(value_of("n"), "1");
        EXPECT_EQ(read_text(storage_file()), saved);
        EXPECT_TRUE(log_contains(std::string("[SPLITRUN] :: cirrox_service::process_response() - ")))
            << "the answer was not read by the client";
        EXPECT_TRUE(log_contains(c.logged));
    }
    // Members beside the result are the library's business.
    fake_cloud().answer_with_envelope(R"({"error":null,"result":{"ids":[],"settings":{"n":2}},"x":[1]})");
    EXPECT_EQ(value_of("n", 0), "2");
}

TEST_F(provider_test, a_cloud_that_is_down_holds_requests_until_it_comes_up_or_they_time_out) {
    fake_cloud().set_cloud_up(false);
    provider = std::make_unique<settings_provider_impl>();  // reads the cloud as down
    identify(*provider);
    fake_cloud().answer_with(R"({"ids":[],"settings":{"n":1}})");
    string value;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(provider->get_value("n", value, 200u, 0), status::refresh_failed);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(fake_cloud().request_count(), 0u);
    EXPECT_TRUE(log_contains("Cloud still down after 200ms"));

    std::thread notifier([] {
        std::this_thread::sleep_for(300ms);
        fake_cloud().notify_cloud_up();
    });
    const auto waiting = std::chrono::steady_clock::now();
    EXPECT_EQ(provider->get_value("n", value, 20000u, 0), status::ok);
    notifier.join();
    EXPECT_GE(std::chrono::steady_clock::now() - waiting, 250ms);
    EXPECT_STREQ(value.GetText(), "1");
    const auto requests = fake_cloud().requests();
    ASSERT_EQ(requests.size(), 1u);
    // The wait was taken off the time-out the ask got.
    EXPECT_LE(requests[0].timeout_ms, 20000u - 250u);
    EXPECT_TRUE(log_contains("Cloud up notification"));
}

TEST_F(provider_test, a_cloud_that_came_up_while_the_client_was_built_is_up) {
    // The notification arrives between the registration and the status
    // query, which still reads "down": the client must not lose it, or it
    // would wait for a notification that never comes again.
    fake_cloud().set_cloud_up(false);
    fake_cloud().notify_on_registration(true);
    provider = std::make_unique<settings_provider_impl>();
    identify(*provider);
    fake_cloud().answer_with(R"({"ids":[],"settings":{"n":1}})");
    string value;
    EXPECT_EQ(provider->get_value("n", value, 200u, 0), status::ok);
    EXPECT_STREQ(value.GetText(), "1");
}

}  // namespace
