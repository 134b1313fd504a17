// splitrun-cli run as a person or a script runs it: in a copy of the demo
// folder (the library, the development qvnc.dll and its answer file), as its
// own process.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path demo_folder = SPLITRUN_DEMO_DIR;

constexpr DWORD exit_ok = 0;
constexpr DWORD exit_usage = 2;
constexpr DWORD exit_not_found = 3;
constexpr DWORD exit_refresh_failed = 4;
constexpr DWORD exit_creation_failed = 5;
constexpr DWORD exit_library_missing = 6;

struct run_result {
    DWORD exit_code = 0;
    std::string out;
    std::string err;
};

// A process started and not yet waited for, with the files its output goes to.
struct running_cli {
    HANDLE process = nullptr;
    fs::path out_path;
    fs::path err_path;
};

std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::wstring quoted(const std::wstring& argument) {
    std::wstring text = L"\"";
    for (const wchar_t c : argument) {
        if (c == L'"') text += L'\\';
        text += c;
    }
    return text + L"\"";
}

HANDLE inheritable_file(const fs::path& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The stored answer, apart from the order of its test cases, which the library
// does not keep: every run rewrites the file when it sets the version and fields.
nlohmann::json stored_answer(const fs::path& storage_file) {
    nlohmann::json cache = nlohmann::json::parse(read_text(storage_file)).at("cache");
    cache["ids"] = cache.at("ids").get<std::set<std::string>>();
    return cache;
}

class cli_end_to_end : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / (L"splitrun_cli_e2e_" + std::to_wstring(GetCurrentProcessId()) +
                                               L"_" + std::to_wstring(++count_));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (const wchar_t* file : {L"splitrun.dll", L"qvnc.dll", L"dev_cloud.json", L"splitrun-cli.exe"})
            fs::copy_file(demo_folder / file, folder_ / file);
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Replaced in one step: the development cloud reads the file on every
    // request, also while a watch runs.
    void write_answer_file(const std::string& text) {
        const fs::path next = folder_ / L"dev_cloud.json.next";
        std::ofstream(next, std::ios::binary | std::ios::trunc) << text;
        ASSERT_TRUE(
            MoveFileExW(next.c_str(), (folder_ / L"dev_cloud.json").c_str(), MOVEFILE_REPLACE_EXISTING))
            << GetLastError();
    }

    void write_config_file(const std::string& text) {
        fs::create_directories(storage());
        std::ofstream(storage() / L"splitrun_config.json", std::ios::binary | std::ios::trunc) << text;
    }

    fs::path storage() const { return folder_ / L"storage"; }
    fs::path storage_file() const { return storage() / L"splitrun_storage.json"; }

    fs::path in_folder(const wchar_t* name) const { return folder_ / name; }

    // The demo client "dave" of the demo app.
    std::vector<std::wstring> client(std::vector<std::wstring> command,
                                     const wchar_t* anon_id = L"dave") const {
        const std::wstring options[] = {
            L"--storage", storage().wstring(), L"--app-id", L"splitrun-demo", L"--app-version",
            L"1.0",       L"--anon-id",        anon_id};
        command.insert(command.end(), std::begin(options), std::end(options));
        return command;
    }

    running_cli start(const std::vector<std::wstring>& arguments) const {
        std::wstring line = quoted((folder_ / L"splitrun-cli.exe").wstring());
        for (const std::wstring& argument : arguments) line += L" " + quoted(argument);
        running_cli cli{nullptr, folder_ / L"out.txt", folder_ / L"err.txt"};
        HANDLE out = inheritable_file(cli.out_path);
        HANDLE err = inheritable_file(cli.err_path);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            folder_.c_str(), &startup, &process);
        CloseHandle(out);
        CloseHandle(err);
        if (!started) {
            ADD_FAILURE() << "cannot start splitrun-cli.exe, error " << GetLastError();
            return cli;
        }
        CloseHandle(process.hThread);
        cli.process = process.hProcess;
        return cli;
    }

    static run_result finish(const running_cli& cli) {
        run_result result;
        if (cli.process == nullptr) return result;
        if (WaitForSingleObject(cli.process, 120000) != WAIT_OBJECT_0) {
            TerminateProcess(cli.process, 99);
            ADD_FAILURE() << "splitrun-cli.exe did not end";
        }
        GetExitCodeProcess(cli.process, &result.exit_code);
        CloseHandle(cli.process);
        result.out = read_text(cli.out_path);
        result.err = read_text(cli.err_path);
        return result;
    }

    run_result run(const std::vector<std::wstring>& arguments) const { return finish(start(arguments)); }

    // Fetches once with the cloud up, so that the storage file holds an answer.
    void store_an_answer() {
        const run_result stored = run(client({L"values"}));
        ASSERT_EQ(stored.exit_code, exit_ok) << stored.err;
        ASSERT_TRUE(fs::exists(storage_file()));
    }

private:
    static inline int count_ = 0;
    fs::path folder_;
};

void expect_contains(const std::string& text, const std::vector<std::string>& parts) {
    for (const std::string& part : parts)
        EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
}

constexpr char cloud_down[] = R"({"cloud": {"state": "down"}, "settings": {"theme": "never"}})";

TEST_F(cli_end_to_end, prints_the_values_and_test_cases_and_writes_the_storage_file) {
    const run_result values = run(client({L"values"}));
    EXPECT_EQ(values.exit_code, exit_ok) << values.err;
    expect_contains(values.out,
                    {"welcome_text = \"Hello from the development cloud\"", "max_items = 20",
                     "theme = \"dark\"", "checkout = {\"button\":\"Buy now\",\"one_click\":true}"});
    expect_contains(read_text(storage_file()), {"theme_test_dark", "one_click_checkout_on", "Hello from"});

    const run_result ids = run(client({L"ids"}));
    EXPECT_EQ(ids.exit_code, exit_ok) << ids.err;
    EXPECT_EQ(ids.out, "one_click_checkout_on\r\ntheme_test_dark\r\n");

    const run_result other_client = run(client({L"get", L"theme"}, L"alice"));
    EXPECT_EQ(other_client.exit_code, exit_ok) << other_client.err;
    EXPECT_EQ(other_client.out, "\"light\"\r\n");
}

TEST_F(cli_end_to_end, exits_with_the_code_of_each_failure) {
    struct failure_case {
        const char* what;
        std::vector<std::wstring> arguments;
        DWORD exit_code;
        std::vector<std::string> message;
    };
    const failure_case cases[] = {
        {"a setting the answer lacks",
         client({L"get", L"no_such_setting"}),
         exit_not_found,
         {"no setting named \"no_such_setting\"", "(status 6)"}},
        {"an unknown option",
         client({L"values", L"--colour"}),
         exit_usage,
         {"unknown option --colour", "--help"}},
        {"a version the library refuses",
         {L"values", L"--app-version", L"1.a"},
         exit_usage,
         {"refused the application version \"1.a\""}},
        {"no application id",
         {L"values", L"--storage", storage().wstring(), L"--app-version", L"1.0"},
         exit_refresh_failed,
         {"(status 5)", "no application id", "--app-id", "splitrun_config.json has no \"app_id\""}},
        {"no application version (a storage folder of its own: the row above stored one)",
         {L"values", L"--storage", in_folder(L"storage-fresh").wstring(), L"--app-id", L"splitrun-demo"},
         exit_refresh_failed,
         {"(status 5)", "no application version", "--app-version", "splitrun_storage.json holds none"}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = run(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        expect_contains(result.err, c.message);
    }
}

TEST_F(cli_end_to_end, serves_the_stored_answer_while_the_cloud_is_down) {
    store_an_answer();
    write_answer_file(cloud_down);

    const run_result cached = run(client({L"values", L"--cached"}));
    EXPECT_EQ(cached.exit_code, exit_ok) << cached.err;
    expect_contains(cached.out, {"theme = \"dark\"", "max_items = 20"});

    const run_result refreshed = run(client({L"get", L"theme", L"--timeout", L"300"}));
    EXPECT_EQ(refreshed.exit_code, exit_refresh_failed);
    expect_contains(refreshed.err, {"(status 5)", "qvnc.dll", "--cached"});
    EXPECT_EQ(refreshed.err.find("no application"), std::string::npos) << refreshed.err;
    EXPECT_EQ(refreshed.out, "");

    const run_result after_failure = run(client({L"get", L"theme", L"--cached"}));
    EXPECT_EQ(after_failure.exit_code, exit_ok) << after_failure.err;
    EXPECT_EQ(after_failure.out, "\"dark\"\r\n");
}

TEST_F(cli_end_to_end, reports_nothing_stored_while_the_cloud_is_down_from_the_start) {
    write_answer_file(cloud_down);
    const run_result refreshed = run(client({L"values", L"--timeout", L"300"}));
    EXPECT_EQ(refreshed.exit_code, exit_refresh_failed);
    const run_result cached = run(client({L"values", L"--cached"}));
    EXPECT_EQ(cached.exit_code, exit_not_found);
    expect_contains(cached.err, {"nothing is stored", "without --cached"});
    EXPECT_EQ(cached.out, "");
}

TEST_F(cli_end_to_end, a_slow_failing_or_broken_cloud_fails_the_refresh_and_keeps_the_stored_answer) {
    store_an_answer();
    const nlohmann::json stored = stored_answer(storage_file());
    struct cloud_case {
        const char* what;
        const char* answer_file;  // null: no answer file at all
        std::vector<std::string> library_says;
    };
    const cloud_case cases[] = {
        {"slower than the time-out", R"({"cloud": {"answer_delay_ms": 5000}})", {"status 104"}},
        {"failing with a status", R"({"cloud": {"ask_status": 7}})", {"status 7"}},
        {"a misspelt member", R"({"cloud": {"stat": "down"}})", {"cloud.stat: unknown member", "stays down"}},
        {"not JSON", "{\"cloud\": ", {"not valid JSON"}},
        {"no answer file", nullptr, {"missing or unreadable"}},
    };
    for (const cloud_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.answer_file != nullptr)
            write_answer_file(c.answer_file);
        else
            fs::remove(in_folder(L"dev_cloud.json"));
        const run_result result = run(client({L"values", L"--timeout", L"1500"}));
        EXPECT_EQ(result.exit_code, exit_refresh_failed);
        expect_contains(result.err, c.library_says);
        EXPECT_EQ(stored_answer(storage_file()), stored);
    }
}

// The application id from splitrun_config.json and the version stored by an
// earlier run are enough: the CLI must not claim that either is missing.
TEST_F(cli_end_to_end, takes_the_id_from_the_config_file_and_the_stored_version) {
    store_an_answer();
    write_config_file(R"({"app_id": "splitrun-demo"})");
    const run_result result = run({L"get", L"theme", L"--storage", storage().wstring()});
    EXPECT_EQ(result.exit_code, exit_ok) << result.err;
    EXPECT_EQ(result.out, "\"dark\"\r\n");
}

// One JSON document per command, parsed back by a JSON parser.
TEST_F(cli_end_to_end, json_output_parses_back) {
    const nlohmann::json dave_settings = {{"accent_color", "#ff8800"},
                                          {"checkout", {{"button", "Buy now"}, {"one_click", true}}},
                                          {"max_items", 20},
                                          {"theme", "dark"},
                                          {"welcome_text", "Hello from the development cloud"}};
    struct json_case {
        const char* what;
        std::vector<std::wstring> arguments;
        nlohmann::json expected;
    };
    const json_case cases[] = {
        {"values", client({L"values", L"--json"}), {{"settings", dave_settings}}},
        {"ids", client({L"ids", L"--json"}), {{"ids", {"one_click_checkout_on", "theme_test_dark"}}}},
        {"get a string", client({L"get", L"theme", L"--json"}), {{"name", "theme"}, {"value", "dark"}}},
        {"get an object from what is stored",
         client({L"get", L"checkout", L"--json", L"--cached"}),
         {{"name", "checkout"}, {"value", dave_settings["checkout"]}}},
        {"values from what is stored",
         client({L"--json", L"values", L"--cached"}),
         {{"settings", dave_settings}}},
    };
    for (const json_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = run(c.arguments);
        ASSERT_EQ(result.exit_code, exit_ok) << result.err;
        // One document: a second one after it would make the parse fail.
        const nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << result.out;
        EXPECT_EQ(document, c.expected);
    }
    const run_result failed = run(client({L"get", L"no_such_setting", L"--json"}));
    EXPECT_EQ(failed.exit_code, exit_not_found);
    EXPECT_EQ(failed.out, "") << "a failure leaves stdout empty";
}

TEST_F(cli_end_to_end, version_names_the_program_and_the_library) {
    const std::string version = SPLITRUN_PROJECT_VERSION ".0";
    const run_result text = run({L"--version"});
    EXPECT_EQ(text.exit_code, exit_ok) << text.err;
    expect_contains(text.out, {"splitrun-cli " + version + " (", "splitrun.dll " + version + " (",
                               "splitrun-cli.exe)", "splitrun.dll)"});

    const run_result json = run({L"--version", L"--json"});
    EXPECT_EQ(json.exit_code, exit_ok) << json.err;
    const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json.out;
    EXPECT_EQ(document["splitrun-cli"]["version"], version);
    EXPECT_EQ(document["splitrun.dll"]["version"], version);
    EXPECT_EQ(fs::path(document["splitrun.dll"]["path"].get<std::string>()), in_folder(L"splitrun.dll"));

    fs::remove(in_folder(L"splitrun.dll"));
    const run_result missing = run({L"--version"});
    EXPECT_EQ(missing.exit_code, exit_library_missing);
    expect_contains(missing.out, {"splitrun-cli " + version, "splitrun.dll: cannot read the version of "});
}

TEST_F(cli_end_to_end, watch_prints_what_each_update_changed) {
    const run_result watched = run(client({L"watch", L"--for", L"3", L"--interval", L"500"}));
    EXPECT_EQ(watched.exit_code, exit_ok) << watched.err;
    expect_contains(watched.out, {"update 1 at ", "  + theme = \"dark\"\r\n",
                                  "  test cases entered: one_click_checkout_on, theme_test_dark\r\n",
                                  "update 2 at ", ": no change\r\n"});
    EXPECT_EQ(watched.out.find("  + theme", watched.out.find("update 2")), std::string::npos)
        << "later updates repeat nothing:\n"
        << watched.out;
    expect_contains(watched.err, {"the library refreshes every 500 ms (--interval)"});
}

// The lines of a watch --json, each parsed on its own.
std::vector<nlohmann::json> json_lines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end = out.find('\n'); end != std::string::npos;
         start = end + 1, end = out.find('\n', start)) {
        lines.push_back(nlohmann::json::parse(out.substr(start, end - start), nullptr, false));
        EXPECT_FALSE(lines.back().is_discarded()) << out.substr(start, end - start);
    }
    EXPECT_EQ(start, out.size()) << "the last line ends in a line end";
    return lines;
}

TEST_F(cli_end_to_end, watch_json_reports_an_edit_of_the_answer_file) {
    const running_cli watch = start(client({L"watch", L"--json", L"--for", L"10", L"--interval", L"500"}));
    // The first update lists everything; the edit comes after it.
    for (int waited = 0; read_text(watch.out_path).find('\n') == std::string::npos && waited < 200; ++waited)
        Sleep(50);
    nlohmann::json edited = nlohmann::json::parse(read_text(in_folder(L"dev_cloud.json")));
    edited["settings"]["max_items"] = 21;
    edited["settings"]["banner"] = "sale";
    edited["settings"].erase("welcome_text");
    edited["ids"] = {"everyone"};
    write_answer_file(edited.dump());
    const run_result watched = finish(watch);
    EXPECT_EQ(watched.exit_code, exit_ok) << watched.err;

    const std::vector<nlohmann::json> lines = json_lines(watched.out);
    ASSERT_GE(lines.size(), 2u) << watched.out;
    EXPECT_EQ(lines[0]["update"], 1);
    EXPECT_EQ(lines[0]["added"]["theme"], "dark");
    EXPECT_EQ(lines[0]["added"]["max_items"], 20);
    EXPECT_EQ(lines[0]["entered"], nlohmann::json({"one_click_checkout_on", "theme_test_dark"}));
    const nlohmann::json edit = {{"added", {{"banner", "sale"}}},
                                 {"changed", {{"max_items", {{"before", 20}, {"after", 21}}}}},
                                 {"removed", {{"welcome_text", "Hello from the development cloud"}}},
                                 {"entered", {"everyone"}},
                                 {"left", nlohmann::json::array()}};
    int edits_seen = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].dump());
        EXPECT_EQ(lines[i]["update"], static_cast<int>(i) + 1);
        nlohmann::json changes = lines[i];
        changes.erase("update");
        changes.erase("at");
        if (changes["added"].empty() && changes["changed"].empty() && changes["removed"].empty() &&
            changes["entered"].empty() && changes["left"].empty())
            continue;  // a refresh that changed nothing
        EXPECT_EQ(changes, edit);
        ++edits_seen;
    }
    EXPECT_EQ(edits_seen, 1) << watched.out;
}

TEST_F(cli_end_to_end, watch_tells_of_refreshes_that_fail_and_of_none_to_come) {
    write_answer_file(cloud_down);
    write_config_file(R"({"request_timeout": 300})");
    const run_result down =
        run(client({L"watch", L"--for", L"5", L"--interval", L"500", L"--timeout", L"300"}));
    EXPECT_EQ(down.exit_code, exit_refresh_failed);
    EXPECT_EQ(down.out, "");
    expect_contains(down.err, {"(status 5)", "no update for ", "a background refresh failed"});

    write_answer_file(read_text(demo_folder / L"dev_cloud.json"));
    fs::remove(storage() / L"splitrun_config.json");
    const run_result once = run(client({L"watch", L"--for", L"1"}));
    EXPECT_EQ(once.exit_code, exit_ok) << once.err;
    expect_contains(once.err, {"no --interval given", "nothing will refresh in the background"});
    expect_contains(once.out, {"update 1 at "});
}

TEST_F(cli_end_to_end, trace_names_the_log_file) {
    const run_result traced = run(client({L"ids", L"--trace", L"2"}));
    EXPECT_EQ(traced.exit_code, exit_ok) << traced.err;
    const std::string lead = "splitrun-cli: log: ";
    const std::size_t at = traced.err.find(lead);
    ASSERT_NE(at, std::string::npos) << traced.err;
    const std::size_t end = traced.err.find(" (splitrun-logread", at);
    ASSERT_NE(end, std::string::npos) << traced.err;
    const fs::path log = traced.err.substr(at + lead.size(), end - at - lead.size());
    EXPECT_TRUE(log.is_absolute()) << log;
    EXPECT_EQ(log.filename(), L"SPLITRUN.log");
    EXPECT_EQ(log.parent_path().parent_path().filename(), L"splitrun-cli.exe");
    EXPECT_GT(fs::file_size(log), 0u) << log;
    std::error_code ignored;
    fs::remove_all(log.parent_path(), ignored);
}

TEST_F(cli_end_to_end, a_missing_library_has_an_exit_code_of_its_own) {
    struct missing_case {
        const wchar_t* file;
        DWORD exit_code;
        const char* message;
    };
    const missing_case cases[] = {
        {L"qvnc.dll", exit_creation_failed, "(status 7)"},
        {L"splitrun.dll", exit_library_missing, "cannot load"},
    };
    for (const missing_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "without " << fs::path(c.file).string());
        fs::remove(in_folder(c.file));
        const run_result result = run(client({L"values"}));
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        expect_contains(result.err, {c.message});
    }
}

}  // namespace
