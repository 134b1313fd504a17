// The cloud client against the signed stand-in library beside this program.
#include "cloud/cirrox_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "support/log_capture.hpp"
#include "support/rpc_texts.hpp"

namespace {

using splitrun::cirrox_service;
using splitrun::testing::captured_log_lines;
using splitrun::testing::log_contains;
using splitrun::testing::scoped_log_capture;

constexpr char request_tag[] = "[SPLITRUN] :: cirrox_service::request_settings() - ";

class cirrox_service_test : public ::testing::Test {
protected:
    splitrun::testing::fake_qvnc_driver qvnc;
    scoped_log_capture log;
    cirrox_service::field_map no_fields;
};

std::string construction_failure(splitrun::testing::fake_qvnc_driver&) {
    try {
        cirrox_service client;
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

TEST_F(cirrox_service_test, failed_steps_throw_their_text_and_undo_what_was_set_up) {
    struct step_case {
        const char* what;
        void (*script)(splitrun::testing::fake_qvnc_driver&);
        const char* text;
        int uninit_calls;
        int callback_removals;
    };
    const step_case cases[] = {
        {"init", [](auto& q) { q.set_init_status(5); }, "Failed to init cirrox lib; err: 5", 0, 0},
        {"callback", [](auto& q) { q.set_callback_status(-3); }, "Failed to set cloud up callback; err: -3",
         1, 1},
        {"status", [](auto& q) { q.set_get_option_status(12); }, "Failed to get cloud status; err: 12", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvnc.reset();
        c.script(qvnc);
        EXPECT_EQ(construction_failure(qvnc), c.text);
        const auto record = qvnc.record();
        EXPECT_EQ(record.init_calls, 1);
        EXPECT_EQ(record.uninit_calls, c.uninit_calls);
        EXPECT_EQ(record.callback_removals, c.callback_removals);
    }
}

TEST_F(cirrox_service_test, cloud_status_decides_cloud_up_and_is_logged) {
    struct status_case {
        std::int32_t status;
        const char* logged;
        std::int32_t expected_error;  // of a request with a time-out of 0
    };
    for (const auto& c :
         {status_case{0, "Cloud status: true", 0}, status_case{2, "Cloud status: false", 1}}) {
        SCOPED_TRACE(c.logged);
        qvnc.reset();
        splitrun::testing::clear_captured_log();
        qvnc.set_cloud_status(c.status);
        cirrox_service client;
        EXPECT_TRUE(
            log_contains(std::string("[SPLITRUN] :: cirrox_service::cirrox_service() - ") + c.logged));
        const auto answer = client.request_settings("A1", "1.0", no_fields, 0);
        EXPECT_EQ(answer.has_value(), c.expected_error == 0);
        if (!answer) {
            EXPECT_EQ(answer.error(), c.expected_error);
        }
    }
}

TEST_F(cirrox_service_test, destruction_removes_the_callback_and_ends_the_handle) {
    { cirrox_service client; }
    const auto record = qvnc.record();
    EXPECT_EQ(record.callback_registrations, 1);
    EXPECT_EQ(record.callback_removals, 1);
    EXPECT_EQ(record.uninit_calls, 1);
}

TEST_F(cirrox_service_test, request_sends_the_body_and_hands_the_result_back) {
    qvnc.set_answer(
        R"({"jsonrpc":"2.0","id":2,"result":{ "settings" : {"b":1,"a":[true, null]}, "ids":["x"] }})",
        fake_qvnc_text_response);
    cirrox_service client;
    const cirrox_service::field_map fields = {{"anon_id", "u7"}};
    const auto answer = client.request_settings("A1", "2.0.5", fields, 5000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->settings.json_text(), R"({"a":[true,null],"b":1})");
    EXPECT_EQ(answer->ids, std::unordered_set<std::string>{"x"});

    const auto record = qvnc.record();
    const std::string body =
        splitrun::testing::settings_request(R"({"anon_id":"u7","app_id":"A1","app_version":"2.0.5"})");
    EXPECT_EQ(std::string(record.last_body), body);
    EXPECT_EQ(record.last_body_length, body.size());
    EXPECT_STREQ(record.last_service, "splitrun");
    EXPECT_EQ(record.last_mode, 1);
    EXPECT_LE(record.last_timeout_ms, 5000);
    EXPECT_GT(record.last_timeout_ms, 0);
    EXPECT_EQ(record.free_response_calls, 1);
    EXPECT_EQ(record.outstanding_responses, 0);
    EXPECT_TRUE(log_contains(std::string(request_tag) + "Request is: " + body));
}

TEST_F(cirrox_service_test, failures_give_their_error_and_hand_each_response_back_once) {
    struct failure_case {
        const char* what;
        std::int32_t ask_status;
        const char* answer;
        std::int32_t kind;
        std::int32_t error;
        int freed;
        const char* logged;
    };
    const failure_case cases[] = {
        {"ask fails", 7, "{}", fake_qvnc_text_response, 7, 0, "Cirrox ask has failed 7"},
        {"ask fails negative", -2, "{}", fake_qvnc_text_response, -2, 0, "Cirrox ask has failed 4294967294"},
        {"null response", 0, "", fake_qvnc_null_response, 1, 0, "Null response from server"},
        {"response without text", 0, "", fake_qvnc_null_text, 1, 1, "Null response from server"},
        {"no result", 0, R"({"id":2})", fake_qvnc_text_response, 1, 1, "Result field missing from response"},
        {"not json", 0, "{\"result\":", fake_qvnc_text_response, 1, 1, nullptr},
    };
    cirrox_service client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvnc.reset();
        splitrun::testing::clear_captured_log();
        qvnc.set_ask_status(c.ask_status);
        qvnc.set_answer(c.answer, c.kind);
        const auto answer = client.request_settings("A1", "1", no_fields, 1000);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
        const auto record = qvnc.record();
        EXPECT_EQ(record.ask_calls, 1);
        EXPECT_EQ(record.free_response_calls, c.freed);
        EXPECT_EQ(record.outstanding_responses, 0);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log_contains(c.logged));
        }
    }
}

TEST_F(cirrox_service_test, missing_id_or_version_fails_at_once_without_waiting) {
    qvnc.set_cloud_status(2);
    cirrox_service client;
    const auto started = std::chrono::steady_clock::now();
    for (auto [id, version] : {std::pair<const char*, const char*>{nullptr, "1"}, {"A1", nullptr}}) {
        const auto answer = client.request_settings(id, version, no_fields, 60000);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), 2);
    }
    // A wait for the cloud would have taken a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(qvnc.record().ask_calls, 0);
    EXPECT_TRUE(log_contains(std::string(request_tag) + "App id or app version missing from request params"));
}

TEST_F(cirrox_service_test, a_cloud_that_stays_down_ends_the_wait_at_the_time_out) {
    qvnc.set_cloud_status(2);
    cirrox_service client;
    for (std::uint32_t timeout : {0u, 200u}) {
        SCOPED_TRACE(timeout);
        splitrun::testing::clear_captured_log();
        const auto started = std::chrono::steady_clock::now();
        const auto answer = client.request_settings("A1", "1", no_fields, timeout);
        const auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), 1);
        EXPECT_GE(waited, std::chrono::milliseconds(timeout));
        EXPECT_TRUE(log_contains(std::string(request_tag) + "Cloud still down after " +
                                 std::to_string(timeout) + "ms"));
    }
    EXPECT_EQ(qvnc.record().ask_calls, 0);
}

TEST_F(cirrox_service_test, a_notification_ends_the_wait_and_the_ask_gets_what_is_left) {
    qvnc.set_cloud_status(2);
    cirrox_service client;
    qvnc.notify_cloud_up_after(300);
    const auto answer = client.request_settings("A1", "1", no_fields, 20000);
    ASSERT_TRUE(answer.has_value());
    const auto record = qvnc.record();
    EXPECT_EQ(record.ask_calls, 1);
    // The wait began a moment after the notifier started counting its 300 ms.
    EXPECT_LE(record.last_timeout_ms, 20000 - 250);
    EXPECT_GT(record.last_timeout_ms, 0);
    EXPECT_TRUE(
        log_contains("[SPLITRUN] :: cirrox_service::cloud_up_notification() - Cloud up notification"));
    // Once up, the cloud stays up.
    EXPECT_TRUE(client.request_settings("A1", "1", no_fields, 0).has_value());
}

TEST_F(cirrox_service_test, a_notification_without_context_changes_nothing) {
    qvnc.set_cloud_status(2);
    cirrox_service client;
    qvnc.notify_with_null_context();
    const auto answer = client.request_settings("A1", "1", no_fields, 0);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), 1);
    qvnc.notify_cloud_up();
    EXPECT_TRUE(client.request_settings("A1", "1", no_fields, 0).has_value());
}

TEST_F(cirrox_service_test, a_body_that_cannot_be_built_is_not_sent) {
    cirrox_service client;
    const cirrox_service::field_map fields = {{"anon_id", "\xff\xfe"}};
    const auto answer = client.request_settings("A1", "1", fields, 1000);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), 1);
    EXPECT_EQ(qvnc.record().ask_calls, 0);
}

}  // namespace
