// The event client against the signed stand-in qvec.dll beside this program.
#include "events/tolva_service.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "events/api_key_decryption.hpp"
#include "fake_qvec_driver.hpp"
#include "platform/system/coded_error.hpp"
#include "platform/trust/module_directory.hpp"
#include "support/log_capture.hpp"
#include "test_ciphertexts.hpp"

namespace {

using nlohmann::json;
using splitrun::tolva_service;
using splitrun::testing::captured_log_lines;
using splitrun::testing::fake_qvec_driver;
using splitrun::testing::library_loaded;
using splitrun::testing::log_contains;
using splitrun::testing::scoped_log_capture;
using id_set = std::unordered_set<std::string>;
namespace data = splitrun::testing;

constexpr char report_tag[] = "[SPLITRUN] :: tolva_service::report_new_testcase() - ";
const data::enciphered_key& api_key = data::recipe_keys[4];  // 17 bytes

std::wstring stand_in_path() {
    return splitrun::get_module_directory(nullptr) + L"qvec.dll";
}

std::unique_ptr<tolva_service> make_client(const char* app_id = "APP-1") {
    return std::make_unique<tolva_service>(api_key.base64, app_id,
                                           static_cast<std::uint32_t>(std::strlen(app_id)));
}

// The text of a failed construction, or "no exception".
std::string construction_failure(const char* encrypted_key) {
    try {
        tolva_service client(encrypted_key, "APP-1", 5);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

std::string decryption_failure_text(const char* encrypted_key) {
    std::error_code error;
    splitrun::decrypt_api_key(encrypted_key, error);
    return splitrun::coded_error(error.value(), "Decrypt api key error").what();
}

json app_id_option(const std::string& id) {
    return {{"scope", 0}, {"option", 8}, {"value", id}};
}

TEST(tolva_service_construction, hands_the_library_the_app_id_and_the_plain_key) {
    std::wstring path;
    {
        fake_qvec_driver qvec(stand_in_path());
        path = qvec.path();
        {
            // Only the given length of the id counts.
            tolva_service client(api_key.base64, "APP-42-and-more", 6);
            const json record = qvec.record();
            EXPECT_EQ(record["init_calls"], 1);
            EXPECT_EQ(record["initialised"], true);
            EXPECT_EQ(record["options"], json::array({app_id_option("APP-42")}));
            EXPECT_EQ(
                record["reserved_keys"],
                json::array({{{"key", "api_key"}, {"value", std::string(api_key.plain, api_key.length)}}}));
            EXPECT_EQ(record["uninit_calls"], 0);
        }
        const json record = qvec.record();
        EXPECT_EQ(record["uninit_calls"], 1);
        EXPECT_EQ(record["initialised"], false);
        EXPECT_EQ(record["misuses"], 0);
    }
    // The process keeps the module it verified for the next client.
    EXPECT_TRUE(library_loaded(path));
}

// A key that is refused comes before the library: no call reaches it.
TEST(tolva_service_construction, a_failed_step_throws_its_text_and_leaves_the_library_shut_down) {
    struct step_case {
        const char* what;
        void (*script)(fake_qvec_driver&);
        const char* encrypted_key;
        std::string text;
        int init_calls;
        int uninit_calls;
        std::size_t options;  // SetOptionVarLenA calls
        std::size_t keys;     // OverWriteReservedKeyStringA calls
    };
    const auto none = [](fake_qvec_driver&) {};
    const step_case cases[] = {
        {"Init fails", [](fake_qvec_driver& q) { q.set_init_status(5); }, api_key.base64,
         "Failed to load qvec lib; err: 1", 1, 0, 0, 0},
        {"option 8 fails", [](fake_qvec_driver& q) { q.set_app_id_status(9); }, api_key.base64,
         "Failed to set app id to qvec; err: 9", 1, 1, 1, 0},
        {"key not base64", none, "not base64!", decryption_failure_text("not base64!"), 0, 0, 0, 0},
        {"key with bad padding", none, data::bad_padding_ciphertext,
         decryption_failure_text(data::bad_padding_ciphertext), 0, 0, 0, 0},
        {"key of another AES key", none, data::other_key_ciphertext,
         decryption_failure_text(data::other_key_ciphertext), 0, 0, 0, 0},
        // ERROR_INVALID_DATA: the library takes the key as a NUL-terminated text.
        {"key holding a zero byte", none, data::key_with_zero_byte_ciphertext,
         "Decrypt api key error; err: 13", 0, 0, 0, 0},
        {"api key refused", [](fake_qvec_driver& q) { q.set_reserved_key_status(-7); }, api_key.base64,
         "Failed to set apikey to qvec; err: -7", 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_qvec_driver qvec(stand_in_path());
        c.script(qvec);
        EXPECT_EQ(construction_failure(c.encrypted_key), c.text);
        const json record = qvec.record();
        EXPECT_EQ(record["init_calls"], c.init_calls);
        EXPECT_EQ(record["uninit_calls"], c.uninit_calls);
        EXPECT_EQ(record["initialised"], false);
        EXPECT_EQ(record["options"].size(), c.options);
        EXPECT_EQ(record["reserved_keys"].size(), c.keys);
        EXPECT_EQ(record["misuses"], 0);
    }
}

TEST(tolva_service_construction, decryption_errors_carry_the_code_of_the_failing_call) {
    // Not base64: the decoder's system code; damaged: a negative NTSTATUS.
    EXPECT_EQ(decryption_failure_text("not base64!"), "Decrypt api key error; err: 13");
    EXPECT_NE(decryption_failure_text(data::bad_padding_ciphertext).find("err: -"), std::string::npos);
}

TEST(tolva_service_construction, a_later_attempt_after_a_failure_builds_the_client) {
    fake_qvec_driver qvec(stand_in_path());
    qvec.set_app_id_status(3);
    EXPECT_EQ(construction_failure(api_key.base64), "Failed to set app id to qvec; err: 3");
    qvec.set_app_id_status(0);
    const auto client = make_client();
    const json record = qvec.record();
    EXPECT_EQ(record["init_calls"], 2);
    EXPECT_EQ(record["uninit_calls"], 1);
    EXPECT_EQ(record["initialised"], true);
    EXPECT_EQ(record["reserved_keys"].size(), 1u);
}

class tolva_service_test : public ::testing::Test {
protected:
    fake_qvec_driver qvec{stand_in_path()};
    std::unique_ptr<tolva_service> client = make_client();
    scoped_log_capture log;

    json only_event() {
        const json events = qvec.record()["events"];
        if (events.size() != 1) throw std::runtime_error("not one event: " + events.dump());
        return events[0];
    }
};

TEST_F(tolva_service_test, a_new_app_id_is_handed_over_and_its_failure_ignored) {
    client->set_app_id("B-2");
    qvec.set_app_id_status(4);
    client->set_app_id("C-33");
    EXPECT_EQ(qvec.record()["options"],
              json::array({app_id_option("APP-1"), app_id_option("B-2"), app_id_option("C-33")}));
}

json ids_in_iteration_order(const id_set& ids) {
    json items = json::array();
    for (const auto& id : ids) items.push_back(id);
    return items;
}

TEST_F(tolva_service_test, the_event_carries_the_four_fields_in_order) {
    struct event_case {
        const char* what;
        id_set old_ids;
        id_set new_ids;
        const char* anon_id;
    };
    const event_case cases[] = {
        {"first change", {}, {"tc-1", "tc-2"}, "anon-7"},
        {"anon id never set", {"tc-1"}, {"tc-3"}, ""},
        {"all test cases left", {"tc-1", "tc-2", "tc-3"}, {}, "anon-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvec.reset();
        splitrun::testing::clear_captured_log();
        EXPECT_EQ(client->report_new_testcase(c.old_ids, c.new_ids, "1.2.3", c.anon_id), 0);

        const json event = only_event();
        EXPECT_EQ(event["descriptor"],
                  json({{"size", 32}, {"version", "1.0"}, {"name", "m_testcase_entered"}, {"reserved", 0}}));
        const json fields =
            json::array({{{"key", "anon_id"}, {"text", c.anon_id}},
                         {{"key", "app_version"}, {"text", "1.2.3"}},
                         {{"key", "old_testcase_id"}, {"array", ids_in_iteration_order(c.old_ids)}},
                         {{"key", "new_testcase_id"}, {"array", ids_in_iteration_order(c.new_ids)}}});
        EXPECT_EQ(event["fields"], fields);
        // Submitted once, with both arrays already handed back.
        EXPECT_EQ(event["submissions"],
                  json::array({{{"flags", 16}, {"reserved_null", true}, {"live_arrays", 0}}}));
        EXPECT_EQ(event["destroyed"], true);

        const json record = qvec.record();
        EXPECT_EQ(record["create_array_calls"], 2);
        EXPECT_EQ(record["live_objects"], 0);
        EXPECT_EQ(record["outstanding_texts"], 0);
        EXPECT_EQ(record["misuses"], 0);
        ASSERT_TRUE(event["text"].is_string());
        EXPECT_EQ(
            captured_log_lines(),
            std::vector<std::string>{report_tag + ("Ecevent text: " + event["text"].get<std::string>())});
    }
}

TEST_F(tolva_service_test, only_the_characters_of_the_views_are_sent) {
    const std::string version = "2.0.1-trailing";
    const std::string anon = "anon-12345";
    client->report_new_testcase({}, {"x"}, std::string_view(version).substr(0, 5),
                                std::string_view(anon).substr(0, 6));
    const json fields = only_event()["fields"];
    EXPECT_EQ(fields[0]["text"], "anon-1");
    EXPECT_EQ(fields[1]["text"], "2.0.1");
}

TEST_F(tolva_service_test, no_event_means_result_1_and_no_other_call) {
    qvec.set_create_event_fails(1);
    EXPECT_EQ(client->report_new_testcase({"a"}, {"b"}, "1", "u"), 1);
    const json record = qvec.record();
    EXPECT_EQ(record["create_event_calls"], 1);
    EXPECT_EQ(record["create_array_calls"], 0);
    EXPECT_EQ(record["events"], json::array());
    EXPECT_EQ(captured_log_lines(),
              std::vector<std::string>{std::string(report_tag) + "Error creating ec event"});
}

TEST_F(tolva_service_test, a_failed_submission_is_the_result_and_fetches_no_text) {
    for (std::int32_t status : {42, -3}) {
        SCOPED_TRACE(status);
        qvec.reset();
        splitrun::testing::clear_captured_log();
        qvec.set_submit_status(status);
        EXPECT_EQ(client->report_new_testcase({"a"}, {"b"}, "1", "u"), status);
        const json event = only_event();
        EXPECT_EQ(event["submissions"].size(), 1u);
        EXPECT_TRUE(event["text"].is_null());
        EXPECT_EQ(event["destroyed"], true);
        EXPECT_EQ(captured_log_lines(),
                  std::vector<std::string>{std::string(report_tag) +
                                           "Error submiting event: " + std::to_string(status)});
    }
}

TEST_F(tolva_service_test, a_sent_event_without_text_logs_nothing) {
    qvec.set_event_text_status(6);
    EXPECT_EQ(client->report_new_testcase({}, {"b"}, "1", "u"), 0);
    EXPECT_EQ(only_event()["destroyed"], true);
    EXPECT_EQ(qvec.record()["outstanding_texts"], 0);
    EXPECT_TRUE(captured_log_lines().empty());
}

TEST_F(tolva_service_test, the_text_is_fetched_and_handed_back_with_tracing_off) {
    scoped_log_capture silent(0);
    EXPECT_EQ(client->report_new_testcase({}, {"b"}, "1", "u"), 0);
    EXPECT_TRUE(only_event()["text"].is_string());
    EXPECT_EQ(qvec.record()["outstanding_texts"], 0);
    EXPECT_TRUE(captured_log_lines().empty());
}

TEST_F(tolva_service_test, destruction_shuts_the_library_down_once) {
    client.reset();
    const json record = qvec.record();
    EXPECT_EQ(record["uninit_calls"], 1);
    EXPECT_EQ(record["initialised"], false);
    EXPECT_EQ(record["misuses"], 0);
}

}  // namespace
