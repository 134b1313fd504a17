// Event reporting through splitrun.dll as a host drives it, with the stand-in
// cloud and event libraries. This program runs from a folder of its own with
// a trace file that asks for a plain log file, and reads that log back.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "events/fake_qvec_driver.hpp"
#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_library.hpp"
#include "host/own_log.hpp"
#include "test_ciphertexts.hpp"

namespace {

namespace status = splitrun::status;
using nlohmann::json;
using splitrun::testing::fake_qvec_driver;
using splitrun::testing::fake_qvnc_driver;
using splitrun::testing::host_library;
using splitrun::testing::library_loaded;
namespace data = splitrun::testing;

const std::wstring bin = SPLITRUN_TEST_BIN_DIR;
const std::string enable_tag = "[SPLITRUN] :: settings_provider_impl::enable_tolva_report() - ";
const std::string update_tag = "[SPLITRUN] :: settings_provider_impl::update_settings_unsafe() - ";
const data::enciphered_key& api_key = data::recipe_keys[5];  // 100 bytes
const std::string plain_api_key(api_key.plain, api_key.length);

std::size_t occurrences(const std::string& text) {
    const std::string log = splitrun::testing::read_own_log();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

// One provider of a loaded splitrun.dll, destroyed with this object.
class provider {
public:
    explicit provider(host_library& library) : library_(library) {
        if (library.create(splitrun::provider_object_name, &splitrun::settings_provider_id, &object_) !=
            status::ok)
            throw std::runtime_error("no provider");
    }
    ~provider() { library_.destroy(splitrun::provider_object_name, object_); }
    provider(const provider&) = delete;
    provider& operator=(const provider&) = delete;

    splitrun::settings_provider* operator->() const {
        return static_cast<splitrun::settings_provider*>(object_);
    }

private:
    host_library& library_;
    void* object_ = nullptr;
};

// A fresh storage folder in the prefix's temporary folder, removed with its files.
class temp_folder {
public:
    temp_folder() {
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        static int serial = 0;
        path_ = std::wstring(base) + L"splitrun_events_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::to_wstring(++serial);
        if (!CreateDirectoryW(path_.c_str(), nullptr)) throw std::runtime_error("no storage folder");
    }
    ~temp_folder() {
        for (const wchar_t* name : {L"\\splitrun_storage.json", L"\\splitrun_config.json"})
            DeleteFileW((path_ + name).c_str());
        RemoveDirectoryW(path_.c_str());
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::wstring& path() const { return path_; }
    void write(const wchar_t* name, const std::string& text) const {
        FILE* file = _wfopen((path_ + L"\\" + name).c_str(), L"wb");
        if (file == nullptr) throw std::runtime_error("cannot write into the storage folder");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

private:
    std::wstring path_;
};

json app_id_option(const std::string& id) {
    return {{"scope", 0}, {"option", 8}, {"value", id}};
}

std::string system_message_first_line(DWORD code) {
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                   sizeof text, nullptr);
    const std::string message(text);
    return message.substr(0, message.find_first_of("\r\n"));
}

// A provider tries the library at most once: a later call logs why it could
// not be had and loads nothing; the next provider tries again.
TEST(event_client_build, an_unusable_library_file_is_logged_and_tried_once_per_provider) {
    struct file_case {
        const wchar_t* folder;
        std::string reason;
    };
    const file_case cases[] = {
        {L"qvec_missing", "CreateFile failed: " + system_message_first_line(ERROR_FILE_NOT_FOUND)},
        {L"qvec_unsigned", "Qvec lib is not trusted; err: 1"},
        {L"qvec_altered", "Qvec lib is not trusted; err: 1"},
        {L"qvec_no_submit", "Failed to load qvec lib; err: 1"},
        {L"qvec_no_append_string_w", "Failed to load qvec lib; err: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::wstring folder = bin + L"cases\\" + c.folder + L"\\";
        host_library library(folder + L"splitrun.dll");
        const std::string line = enable_tag + "Exception creating tolva service: " + c.reason;
        const std::string tried = "[SPLITRUN] :: tolva_service::tolva_service() - Library file tried: " +
                                  std::string(folder.begin(), folder.end()) + "qvec.dll";
        const std::size_t before = occurrences(line);
        const std::size_t tries = occurrences(tried);
        for (int provider_count = 1; provider_count <= 2; ++provider_count) {
            provider host(library);
            for (int call = 0; call < 3; ++call)
                EXPECT_EQ(host->enable_tolva_report(api_key.base64, "EV1"), status::ok);
            EXPECT_EQ(occurrences(line), before + 3 * provider_count);
            EXPECT_EQ(occurrences(tried), tries + provider_count);
            EXPECT_FALSE(library_loaded(folder + L"qvec.dll"));
        }
    }
}

class event_reporting : public ::testing::Test {
protected:
    fake_qvnc_driver qvnc{bin};
    host_library library{bin + L"splitrun.dll"};
    const std::wstring qvec_path = bin + L"qvec.dll";
};

// A key that is refused reaches no library; a failed step of the library
// shuts it down again. The library stays loaded either way, and the next call
// builds the client from it.
TEST_F(event_reporting, a_failed_build_is_logged_and_a_later_call_builds_the_client) {
    struct step_case {
        void (*script)(fake_qvec_driver&);
        const char* encrypted_key;
        const char* reason;
        int init_calls;
        int uninit_calls;
    };
    const auto none = [](fake_qvec_driver&) {};
    const step_case cases[] = {
        {[](fake_qvec_driver& q) { q.set_init_status(5); }, api_key.base64, "Failed to load qvec lib; err: 1",
         1, 0},
        {[](fake_qvec_driver& q) { q.set_app_id_status(9); }, api_key.base64,
         "Failed to set app id to qvec; err: 9", 1, 1},
        // ERROR_INVALID_DATA from the base64 decoder.
        {none, "not base64!", "Decrypt api key error; err: 13", 0, 0},
        {[](fake_qvec_driver& q) { q.set_reserved_key_status(-7); }, api_key.base64,
         "Failed to set apikey to qvec; err: -7", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        provider host(library);
        const std::string line = enable_tag + "Exception creating tolva service: " + c.reason;
        const std::size_t before = occurrences(line);
        {
            fake_qvec_driver qvec(qvec_path);
            c.script(qvec);
            EXPECT_EQ(host->enable_tolva_report(c.encrypted_key, "EV1"), status::ok);
            EXPECT_EQ(occurrences(line), before + 1);
            const json record = qvec.record();
            EXPECT_EQ(record["init_calls"], c.init_calls);
            EXPECT_EQ(record["uninit_calls"], c.uninit_calls);
            EXPECT_EQ(record["initialised"], false);
        }

        fake_qvec_driver qvec(qvec_path);
        EXPECT_EQ(host->enable_tolva_report(api_key.base64, "EV2"), status::ok);
        const json record = qvec.record();
        EXPECT_EQ(record["initialised"], true);
        EXPECT_EQ(record["options"], json::array({app_id_option("EV2")}));
        EXPECT_EQ(record["reserved_keys"], json::array({{{"key", "api_key"}, {"value", plain_api_key}}}));
        EXPECT_EQ(occurrences(line), before + 1);
    }
}

TEST_F(event_reporting, a_second_call_keeps_the_first_client) {
    fake_qvec_driver qvec(qvec_path);
    provider host(library);
    const std::size_t failures = occurrences("Exception creating tolva service");
    EXPECT_EQ(host->enable_tolva_report(api_key.base64, "EV1"), status::ok);
    EXPECT_EQ(host->enable_tolva_report("not even base64!", "EV2"), status::ok);
    const json record = qvec.record();
    EXPECT_EQ(record["init_calls"], 1);
    EXPECT_EQ(record["options"], json::array({app_id_option("EV1")}));
    EXPECT_EQ(record["reserved_keys"].size(), 1u);
    EXPECT_EQ(occurrences("Exception creating tolva service"), failures);
}

TEST_F(event_reporting, null_arguments_are_refused_and_build_nothing) {
    fake_qvec_driver qvec(qvec_path);
    provider host(library);
    EXPECT_EQ(host->enable_tolva_report(nullptr, "EV1"), status::invalid_argument);
    EXPECT_EQ(host->enable_tolva_report(api_key.base64, nullptr), status::invalid_argument);
    EXPECT_EQ(qvec.record()["init_calls"], 0);
}

TEST_F(event_reporting, the_client_gets_every_later_app_id) {
    fake_qvec_driver qvec(qvec_path);
    temp_folder storage;
    storage.write(L"splitrun_config.json", R"({"app_id":"A3"})");
    provider host(library);
    EXPECT_EQ(host->set_app_id("A0"), status::ok);  // no client yet: nothing to hand over
    EXPECT_EQ(host->enable_tolva_report(api_key.base64, "EV1"), status::ok);
    EXPECT_EQ(host->set_app_id("A2"), status::ok);
    host->set_storage_path(storage.path().c_str());  // its configuration names A3
    qvec.set_app_id_status(4);                       // later failures go unreported
    EXPECT_EQ(host->set_app_id("A4"), status::ok);
    EXPECT_EQ(qvec.record()["options"], json::array({app_id_option("EV1"), app_id_option("A2"),
                                                     app_id_option("A3"), app_id_option("A4")}));
}

// Reads every value with a refresh, so that the settings update runs.
class ignoring_visitor : public splitrun::settings_visitor {
public:
    void visit(const splitrun::string&, const splitrun::string&) override {}
};

std::string answer_with_ids(const std::vector<std::string>& ids) {
    return json({{"jsonrpc", "2.0"}, {"id", 2}, {"result", {{"settings", json::object()}, {"ids", ids}}}})
        .dump();
}

json sorted(json items) {
    std::sort(items.begin(), items.end());
    return items;
}

class change_event : public event_reporting {
protected:
    void SetUp() override {
        ASSERT_EQ(host->set_app_id("A1"), status::ok);
        ASSERT_EQ(host->set_app_version("1.2.3"), status::ok);
        host->set_storage_path(storage.path().c_str());
        ASSERT_EQ(host->enable_tolva_report(api_key.base64, "EV1"), status::ok);
    }

    void refresh_with_ids(const std::vector<std::string>& ids) {
        qvnc.set_answer(answer_with_ids(ids).c_str(), fake_qvnc_text_response);
        ignoring_visitor visitor;
        ASSERT_EQ(host->get_values(visitor, 5000u, 0), status::ok);
    }

    json events() const { return qvec.record()["events"]; }

    fake_qvec_driver qvec{qvec_path};
    temp_folder storage;
    provider host{library};
};

TEST_F(change_event, each_change_of_the_ids_sends_one_event_and_no_change_none) {
    refresh_with_ids({"a"});
    refresh_with_ids({"a"});
    ASSERT_EQ(host->set_anon_id("anon-9"), status::ok);
    refresh_with_ids({"c", "b"});

    const json sent = events();
    ASSERT_EQ(sent.size(), 2u);
    struct expected_event {
        const char* anon_id;
        json old_ids;
        json new_ids;
    };
    const expected_event expected[] = {
        {"", json::array(), {"a"}},  // first change; anon id never set
        {"anon-9", {"a"}, {"b", "c"}},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const json& event = sent[i];
        EXPECT_EQ(event["descriptor"]["name"], "m_testcase_entered");
        const json& fields = event["fields"];
        ASSERT_EQ(fields.size(), 4u);
        EXPECT_EQ(fields[0], json({{"key", "anon_id"}, {"text", expected[i].anon_id}}));
        EXPECT_EQ(fields[1], json({{"key", "app_version"}, {"text", "1.2.3"}}));
        EXPECT_EQ(fields[2]["key"], "old_testcase_id");
        EXPECT_EQ(sorted(fields[2]["array"]), expected[i].old_ids);
        EXPECT_EQ(fields[3]["key"], "new_testcase_id");
        EXPECT_EQ(sorted(fields[3]["array"]), expected[i].new_ids);
        EXPECT_EQ(event["submissions"].size(), 1u);
        EXPECT_EQ(event["destroyed"], true);
        // The library's own rendering of the event is in the log.
        ASSERT_TRUE(event["text"].is_string());
        EXPECT_EQ(occurrences("[SPLITRUN] :: tolva_service::report_new_testcase() - Ecevent text: " +
                              event["text"].get<std::string>()),
                  1u);
    }
    EXPECT_EQ(qvec.record()["live_objects"], 0);
    EXPECT_EQ(occurrences(plain_api_key), 0u);  // the plain key never reaches the log
}

TEST_F(change_event, a_failed_submission_is_logged_as_the_report_result) {
    const std::size_t before = occurrences(update_tag + "Report result: 77");
    qvec.set_submit_status(77);
    refresh_with_ids({"x"});
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(occurrences(update_tag + "Report result: 77"), before + 1);
    EXPECT_GE(occurrences("[SPLITRUN] :: tolva_service::report_new_testcase() - Error submiting event: 77"),
              1u);
    // Not sent again for the same ids.
    qvec.set_submit_status(0);
    refresh_with_ids({"x"});
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(change_event, nothing_is_sent_while_reporting_is_switched_off) {
    host->disable_tolva_report();
    refresh_with_ids({"a"});
    EXPECT_TRUE(events().empty());
    host->enable_tolva_report(api_key.base64, "EV1");
    refresh_with_ids({"b"});
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0]["fields"][2]["array"], json::array({"a"}));
}

}  // namespace
