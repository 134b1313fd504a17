// splitrun_overrides.json through the DLL, against the stand-in cloud: the
// file ignored until the host allows overrides, each mode with the cloud up
// and failing, a file made, edited and removed while the host runs, a bad
// file, and a build that does not take overrides.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <splitrun/settings_status.hpp>
#include <splitrun/typed_reads.hpp>
#include <thread>
#include <vector>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_fixture.hpp"
#include "host/own_log.hpp"

namespace {

namespace status = splitrun::status;
using namespace std::chrono_literals;

// This program runs from a folder of its own, beside the trace file that
// asks for a plain log; the libraries are in test-bin/.
const std::wstring bin = SPLITRUN_TEST_BIN_DIR;

constexpr char cloud_answer[] =
    R"({"jsonrpc":"2.0","id":2,"result":{"settings":{"a":1,"b":2},"ids":["c1"]}})";

std::string overrides_text(const char* mode) {
    return std::string(R"({"version":1,"mode":")") + mode + R"(","settings":{"a":9},"testcase_ids":["f1"]})";
}

class last_value_listener final : public splitrun::settings_listener {
public:
    void on_setting(const char* name, const char* value) override {
        std::lock_guard lock(mutex);
        if (std::string(name) == "a") a = value;
    }
    void on_testcase_ids(const splitrun::string_list&) override {
        std::lock_guard lock(mutex);
        ++publications;
        changed.notify_all();
    }
    // The value of "a" once a publication after `seen` has come.
    std::string wait_after(int seen) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return publications > seen; });
        return a;
    }
    int count() {
        std::lock_guard lock(mutex);
        return publications;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::string a;
    int publications = 0;
};

class overrides_host : public splitrun::testing::host_fixture {
protected:
    explicit overrides_host(const std::wstring& library_folder = bin)
        : host_fixture(library_folder + L"splitrun.dll"), qvnc(library_folder) {}

    void write_overrides(const std::string& text) const {
        std::ofstream(std::filesystem::path(folder) / "splitrun_overrides.json", std::ios::binary) << text;
    }
    // Overrides allowed before the folder is set, unless `allowed` says otherwise.
    splitrun::settings_provider* bring_up(bool allowed = true) {
        qvnc.set_answer(cloud_answer, fake_qvnc_text_response);
        auto* provider = create();
        if (allowed) {
            EXPECT_EQ(allow(provider, 1), allow_result);
        }
        provider->set_storage_path(folder.c_str());
        provider->set_app_id("host-app");
        provider->set_app_version("1.0");
        return provider;
    }
    static std::string value_of(splitrun::settings_provider* provider, const char* name,
                                std::int32_t cached_only) {
        splitrun::string value;
        const std::int32_t result = provider->get_value(name, value, cached_only);
        return result == status::ok ? value.GetText() : "status " + std::to_string(result);
    }
    static std::string first_id(splitrun::settings_provider* provider) {
        qv::List<splitrun::string> ids;
        provider->get_testcase_ids(ids);
        return ids.Count() == 0 ? "(none)" : ids.First()->GetText();
    }

    static std::int32_t allow(splitrun::settings_provider* provider, std::int32_t allowed) {
        splitrun::settings_status* status = splitrun::status_interface_of(*provider);
        return status != nullptr ? status->allow_overrides(allowed) : -1;
    }
    std::filesystem::path overrides_file() const {
        return std::filesystem::path(folder) / "splitrun_overrides.json";
    }

    splitrun::testing::fake_qvnc_driver qvnc;
    std::int32_t allow_result = status::ok;
};

TEST_F(overrides_host,
       the_file_is_ignored_until_the_host_allows_overrides_and_again_once_it_takes_them_back) {
    write_overrides(overrides_text("local_only"));
    auto* provider = bring_up(false);
    last_value_listener listener;
    provider->add_listener(&listener);
    EXPECT_EQ(value_of(provider, "a", 0), "1");
    EXPECT_EQ(first_id(provider), "c1");
    EXPECT_EQ(listener.wait_after(0), "1");
    EXPECT_NE(
        splitrun::testing::read_own_log().find("splitrun_overrides.json: the host has not allowed overrides"),
        std::string::npos);
    // Allowed while the host runs: the folder's file serves at once, and is published.
    ASSERT_EQ(allow(provider, 1), status::ok);
    EXPECT_EQ(value_of(provider, "a", 1), "9");
    EXPECT_EQ(first_id(provider), "f1");
    EXPECT_EQ(listener.wait_after(1), "9");
    const int asked = qvnc.record().ask_calls;
    EXPECT_EQ(value_of(provider, "a", 0), "9");
    EXPECT_EQ(qvnc.record().ask_calls, asked);  // local_only asks nothing
    // Taken back: the cloud's values again, and a refresh asks the cloud.
    ASSERT_EQ(allow(provider, 0), status::ok);
    EXPECT_EQ(value_of(provider, "a", 1), "1");
    EXPECT_EQ(listener.wait_after(2), "1");
    EXPECT_EQ(value_of(provider, "a", 0), "1");
    EXPECT_GT(qvnc.record().ask_calls, asked);
    provider->remove_listener(&listener);
    destroy(provider);
}

TEST_F(overrides_host, a_file_made_while_the_host_runs_is_seen_within_two_seconds) {
    auto* provider = bring_up();
    provider->set_update_interval(3'600'000);  // no refresh comes to look meanwhile
    last_value_listener listener;
    provider->add_listener(&listener);
    ASSERT_EQ(value_of(provider, "a", 0), "1");
    ASSERT_EQ(listener.wait_after(0), "1");
    const auto made = std::chrono::steady_clock::now();
    write_overrides(overrides_text("local_over_remote"));
    EXPECT_EQ(listener.wait_after(1), "9");
    EXPECT_LT(std::chrono::steady_clock::now() - made, 2s);
    EXPECT_EQ(value_of(provider, "a", 1), "9");
    provider->remove_listener(&listener);
    destroy(provider);
}

TEST_F(overrides_host, the_typed_reads_tell_a_forced_value_from_the_clouds) {
    using source = splitrun::value_source;
    struct label_case {
        const char* mode;  // null: overrides not allowed
        std::int64_t a;
        source a_source;
        source c_source;  // forced, not in the cloud's answer
    };
    const label_case cases[] = {
        {"local_over_remote", 9, source::overridden, source::overridden},
        {"remote_over_local", 1, source::stored, source::overridden},
        {"local_only", 9, source::overridden, source::overridden},
        {nullptr, 1, source::stored, source::default_missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode != nullptr ? c.mode : "not allowed");
        std::filesystem::remove(storage_file());
        write_overrides(std::string(R"({"version":1,"mode":")") +
                        (c.mode != nullptr ? c.mode : "local_only") + R"(","settings":{"a":9,"c":3}})");
        auto* provider = bring_up(c.mode != nullptr);
        value_of(provider, "a", 0);  // a refresh, unless overrides serve locally
        const auto a = splitrun::read_int64(*provider, "a", -1);
        EXPECT_EQ(a.value, c.a);
        EXPECT_EQ(a.source, c.a_source) << splitrun::value_source_text(a.source);
        const auto forced_only = splitrun::read_int64(*provider, "c", -1);
        EXPECT_EQ(forced_only.source, c.c_source) << splitrun::value_source_text(forced_only.source);
        EXPECT_EQ(forced_only.from_settings, c.c_source == source::overridden);
        if (std::string(c.mode != nullptr ? c.mode : "") != "local_only") {
            const auto b = splitrun::read_int64(*provider, "b", -1);
            EXPECT_EQ(b.value, 2);
            EXPECT_EQ(b.source, source::stored);
        }
        destroy(provider);
    }
    EXPECT_STREQ(splitrun::value_source_text(source::overridden), "override");
}

TEST_F(overrides_host, each_mode_with_the_cloud_up_and_failing) {
    struct mode_case {
        const char* mode;
        bool cloud_fails;
        const char* refreshed;  // a read with cached_only 0
        const char* cached;
        const char* id;
        bool asks;
    };
    const mode_case cases[] = {
        {"local_over_remote", false, "9", "9", "f1", true},
        {"local_over_remote", true, "status 5", "9", "f1", true},
        {"remote_over_local", false, "1", "1", "c1", true},
        {"remote_over_local", true, "status 5", "9", "f1", true},  // nothing stored: the forced value serves
        {"local_only", false, "9", "9", "f1", false},
        {"local_only", true, "9", "9", "f1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.cloud_fails ? ", cloud failing" : ", cloud up"));
        std::filesystem::remove(storage_file());
        write_overrides(overrides_text(c.mode));
        auto* provider = bring_up();
        qvnc.set_ask_status(c.cloud_fails ? 7 : 0);
        const int asked = qvnc.record().ask_calls;
        EXPECT_EQ(value_of(provider, "a", 0), c.refreshed);
        EXPECT_EQ(value_of(provider, "a", 1), c.cached);
        EXPECT_EQ(first_id(provider), c.id);
        EXPECT_EQ(qvnc.record().ask_calls > asked, c.asks);
        destroy(provider);
        qvnc.set_ask_status(0);
        // What is stored is the cloud's alone.
        const std::string saved = storage_text();
        EXPECT_EQ(saved.find("f1"), std::string::npos) << saved;
        EXPECT_EQ(saved.find(":9"), std::string::npos) << saved;
    }
}

TEST_F(overrides_host, an_edit_and_a_removal_are_published_while_the_host_runs) {
    write_overrides(overrides_text("local_over_remote"));
    auto* provider = bring_up();
    last_value_listener listener;
    provider->add_listener(&listener);
    ASSERT_EQ(value_of(provider, "a", 0), "9");
    EXPECT_EQ(listener.wait_after(0), "9");
    write_overrides(R"({"version":1,"settings":{"a":42}})");
    EXPECT_EQ(listener.wait_after(1), "42");
    std::filesystem::remove(std::filesystem::path(folder) / "splitrun_overrides.json");
    EXPECT_EQ(listener.wait_after(2), "1");
    EXPECT_EQ(first_id(provider), "c1");
    provider->remove_listener(&listener);
    destroy(provider);
}

TEST_F(overrides_host, a_bad_file_is_ignored_whole_with_its_reason_in_the_log) {
    write_overrides(R"({"version":1,"settings":{"a":9},"testcase_ids":"f1"})");
    auto* provider = bring_up();
    EXPECT_EQ(value_of(provider, "a", 0), "1");
    EXPECT_EQ(first_id(provider), "c1");
    destroy(provider);
    const std::string log = splitrun::testing::read_own_log();
    EXPECT_NE(log.find("Overrides file ignored: "), std::string::npos);
    EXPECT_NE(log.find("splitrun_overrides.json: \"testcase_ids\" is not an array of strings"),
              std::string::npos);
}

// The lines of the log that hold a text; the file stores each line end as CR LF.
std::vector<std::string> log_lines_with(const std::string& log, const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t from = 0; from < log.size();) {
        std::size_t end = log.find("\r\n", from);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(from, end - from);
        if (line.find(text) != std::string::npos) found.push_back(line);
        from = end + 2;
    }
    return found;
}

TEST_F(overrides_host, a_name_with_line_breaks_from_the_file_or_an_answer_logs_one_line) {
    // Each name carries a line of its own after a CR LF, a terminal's escape sequence and a DEL. The
    // answer's dropped name is logged as a JSON string, whose writer escapes all but the DEL.
    const struct {
        const char* source;
        std::string overrides;
        std::string answer;
        const char* forged;  // found in the name and nowhere else in the log
        std::string tag;
        std::string ending;  // the line's end, as the library escapes it
    } cases[] = {
        {"the overrides file", R"({"version":1,"x\r\n[0000000001][000001] x file forged\u001b[2J\u007f":0})",
         cloud_answer, "file forged", "[SPLITRUN] :: settings_provider_impl::read_overrides() - ",
         R"(\splitrun_overrides.json: unknown member "x\r\n[0000000001][000001] x file forged\u001b[2J\u007f")"},
        {"an answer", "",
         R"({"result":{"settings":{"a":1,"n\r\n[0000000001][000001] x answer forged\u001b[2J\u007f\u0000":2},"ids":[]}})",
         "answer forged", "[SPLITRUN] :: settings_provider_impl::parse_server_response() - ",
         R"(Setting "n\r\n[0000000001][000001] x answer forged\u001b[2J\u007f\u0000" left out: its name holds a zero byte)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        std::filesystem::remove(std::filesystem::path(folder) / "splitrun_overrides.json");
        if (!c.overrides.empty()) write_overrides(c.overrides);
        auto* provider = bring_up();
        qvnc.set_answer(c.answer.c_str(), fake_qvnc_text_response);
        EXPECT_EQ(value_of(provider, "a", 0), "1");
        destroy(provider);
        const std::string log = splitrun::testing::read_own_log();
        const std::vector<std::string> lines = log_lines_with(log, c.forged);
        ASSERT_FALSE(lines.empty()) << log;
        std::size_t named = 0;
        for (const auto& line : lines) {
            // Every line that holds the name is one of the library's, the forged one within it.
            EXPECT_EQ(line.find("[SPLITRUN] :: "), line.find("] x ") + 4) << line;
            EXPECT_EQ(line.find_first_of("\r\n\x1b\x7f"), std::string::npos) << line;
            const bool ends = line.size() >= c.ending.size() &&
                              line.compare(line.size() - c.ending.size(), c.ending.size(), c.ending) == 0;
            if (ends && line.compare(line.find("] x ") + 4, c.tag.size(), c.tag) == 0) ++named;
        }
        EXPECT_EQ(named, 1u) << log;
    }
}

// The same, through a build made with SPLITRUN_OVERRIDES off.
class overrides_off_host : public overrides_host {
protected:
    overrides_off_host() : overrides_host(bin + L"cases\\no_overrides\\") {
        allow_result = splitrun::status::not_in_this_build;
    }
};

TEST_F(overrides_off_host, a_build_without_overrides_ignores_the_file_and_says_so) {
    write_overrides(overrides_text("local_only"));
    auto* provider = bring_up();
    EXPECT_EQ(value_of(provider, "a", 0), "1");
    EXPECT_EQ(first_id(provider), "c1");
    destroy(provider);
    EXPECT_NE(
        splitrun::testing::read_own_log().find("splitrun_overrides.json: this build does not take overrides"),
        std::string::npos);
}

}  // namespace
