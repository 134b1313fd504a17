// splitrun-cli run as a person or a script runs it: in a copy of the demo
// folder (the library, the development qvnc.dll and its answer file), as its
// own process.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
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
constexpr DWORD exit_environment = 7;
constexpr DWORD exit_invalid_file = 8;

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
    fs::path overrides_file() const { return storage() / L"splitrun_overrides.json"; }

    // The storage option alone: what the library stores and the CLI remembers must do.
    std::vector<std::wstring> in_storage(std::vector<std::wstring> command) const {
        command.push_back(L"--storage");
        command.push_back(storage().wstring());
        return command;
    }

    // The one JSON document a command printed, after checking its exit code.
    nlohmann::json json_of(const std::vector<std::wstring>& arguments, DWORD expected = exit_ok) const {
        const run_result result = run(arguments);
        EXPECT_EQ(result.exit_code, expected) << result.err;
        const nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
        EXPECT_FALSE(document.is_discarded()) << result.out << result.err;
        return document;
    }

    // The storage folder's entries: a temporary file left behind shows here.
    std::set<std::wstring> storage_entries() const {
        std::set<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(storage()))
            names.insert(entry.path().filename().wstring());
        return names;
    }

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
        {"no application id (a storage folder of its own: the rows above gave one, which is remembered)",
         {L"values", L"--storage", in_folder(L"storage-no-id").wstring(), L"--app-version", L"1.0"},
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
        std::optional<std::string> answer_file;  // none: no answer file at all
        std::vector<std::string> library_says;
    };
    const cloud_case cases[] = {
        {"slower than the time-out", R"({"cloud": {"answer_delay_ms": 5000}})", {"status 104"}},
        {"failing with a status", R"({"cloud": {"ask_status": 7}})", {"status 7"}},
        {"a misspelt member", R"({"cloud": {"stat": "down"}})", {"cloud.stat: unknown member", "status 102"}},
        {"not JSON", "{\"cloud\": ", {"not valid JSON", "status 102"}},
        {"nested a hundred thousand levels deep",
         "{\"settings\": {\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}}",
         {"arrays and objects nest deeper than 256 levels", "status 102"}},
        {"no answer file", std::nullopt, {"missing or unreadable"}},
    };
    for (const cloud_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.answer_file)
            write_answer_file(*c.answer_file);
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
    const auto sources = [&dave_settings](const char* source) {
        nlohmann::json each = nlohmann::json::object();
        for (const auto& [name, value] : dave_settings.items()) each[name] = source;
        return each;
    };
    struct json_case {
        const char* what;
        std::vector<std::wstring> arguments;
        nlohmann::json expected;
    };
    const json_case cases[] = {
        {"values",
         client({L"values", L"--json"}),
         {{"settings", dave_settings}, {"sources", sources("cloud")}}},
        {"ids",
         client({L"ids", L"--json"}),
         {{"ids", {"one_click_checkout_on", "theme_test_dark"}}, {"source", "cloud"}}},
        {"get a string",
         client({L"get", L"theme", L"--json"}),
         {{"name", "theme"}, {"value", "dark"}, {"source", "cloud"}}},
        {"get an object from what is stored",
         client({L"get", L"checkout", L"--json", L"--cached"}),
         {{"name", "checkout"}, {"value", dave_settings["checkout"]}, {"source", "stored"}}},
        {"values from what is stored",
         client({L"--json", L"values", L"--cached"}),
         {{"settings", dave_settings}, {"sources", sources("stored")}}},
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

// The QA guide's sequence: the application id and version given once serve
// later runs against the same folder.
TEST_F(cli_end_to_end, the_readmes_sequence_needs_the_app_id_only_once) {
    store_an_answer();
    const run_result cached = run(in_storage({L"get", L"theme", L"--cached"}));
    EXPECT_EQ(cached.exit_code, exit_ok) << cached.err;
    EXPECT_EQ(cached.out, "\"dark\"\r\n");
    const nlohmann::json ids = json_of(in_storage({L"ids", L"--json"}));
    EXPECT_EQ(ids["ids"], nlohmann::json({"one_click_checkout_on", "theme_test_dark"}));
    EXPECT_EQ(ids["source"], "cloud") << "a refresh, with the remembered id";
    // Remembered in the CLI's own file, never in the library's.
    EXPECT_TRUE(fs::exists(storage() / L"splitrun_cli.json"));
    EXPECT_EQ(read_text(storage_file()).find("splitrun-demo"), std::string::npos);

    const nlohmann::json status = json_of(in_storage({L"status", L"--json"}));
    EXPECT_EQ(status["app_id"], nlohmann::json({{"value", "splitrun-demo"}, {"source", "remembered"}}));
    EXPECT_EQ(status["fields"], nlohmann::json({{"anon_id", "dave"}}));
    const nlohmann::json& stored = status["storage_file"];
    EXPECT_EQ(stored["app_version"], "1.0");
    EXPECT_EQ(stored["settings"], 5);
    EXPECT_EQ(stored["ids"], ids["ids"]);
    EXPECT_EQ(stored["last_update_seconds"],
              nlohmann::json::parse(read_text(storage_file()))["cache"]["last_update"]);
    EXPECT_EQ(status["overrides"]["state"], "none");
    EXPECT_EQ(status["request_thread"]["update_interval_ms"], nullptr);
    // The library's own word once it has read the folder: nothing refreshed in this run.
    const nlohmann::json& library = status["library"];
    EXPECT_EQ(library["state"], "starting");
    EXPECT_EQ(library["storage_load"]["outcome"], "done");
    EXPECT_EQ(library["cloud_library"], "loaded");
    EXPECT_EQ(library["overrides"]["state"], "none");
    EXPECT_EQ(library["last_failure"]["time_ms"], nullptr);

    // splitrun_config.json's id comes before the remembered one.
    write_config_file(R"({"app_id": "another-app", "update_interval": 60000})");
    const nlohmann::json configured = json_of(in_storage({L"status", L"--json"}));
    EXPECT_EQ(configured["app_id"]["source"], "config");
    EXPECT_EQ(configured["request_thread"]["update_interval_ms"], 60000);
    EXPECT_EQ(configured["request_thread"]["interval_source"], "config");
}

TEST_F(cli_end_to_end, status_of_an_empty_folder_says_what_is_missing) {
    const nlohmann::json status = json_of(in_storage({L"status", L"--json"}));
    EXPECT_EQ(status["storage_file"]["exists"], false);
    EXPECT_EQ(status["app_id"]["value"], nullptr);
    const run_result text = run(in_storage({L"status"}));
    EXPECT_EQ(text.exit_code, exit_ok) << text.err;
    expect_contains(text.out, {"none yet", "application id: none: give --app-id once", "overrides:      none",
                               "library:        starting; storage file read: absent"});
    EXPECT_EQ(status["library"]["storage_load"]["outcome"], "absent");
}

// Files nested thirty thousand levels deep, which the CLI's main thread once copied and wrote out
// recursively until its stack overflowed: each is an input error of its own kind, told in words.
TEST_F(cli_end_to_end, deeply_nested_files_are_refused_as_input_errors) {
    const std::string deep = std::string(30000, '[') + std::string(30000, ']');
    fs::create_directories(storage());
    std::ofstream(storage_file(), std::ios::binary) << R"({"version":)" + deep + "}";
    std::ofstream(storage() / L"splitrun_cli.json", std::ios::binary)
        << R"({"version":)" + deep + R"(,"app_id":"remembered"})";
    write_config_file(R"({"app_id":"configured","x":)" + deep + "}");
    write_answer_file(R"({"settings":{"theme":)" + deep + "}}");
    constexpr char too_deep[] = "arrays and objects nest deeper than 256 levels";

    const run_result text = run(in_storage({L"status"}));
    EXPECT_EQ(text.exit_code, exit_ok) << text.err;
    expect_contains(text.out, {std::string("  not loaded: ") + too_deep, "application id: none"});
    const nlohmann::json status = json_of(in_storage({L"status", L"--json"}));
    EXPECT_EQ(status["storage_file"]["problem"], too_deep);
    EXPECT_EQ(status["app_id"]["value"], nullptr);

    const run_result fields = run(in_storage({L"fields", L"list"}));
    EXPECT_EQ(fields.exit_code, exit_environment);
    expect_contains(fields.err, {"cannot list the fields of ", too_deep});
    const run_result explained = run(in_storage({L"explain", L"theme"}));
    EXPECT_EQ(explained.exit_code, exit_invalid_file);
    expect_contains(explained.err, {"is invalid, so the development cloud fails every request: ", too_deep});
}

TEST_F(cli_end_to_end, override_commands_edit_the_file_in_one_step) {
    const nlohmann::json set = json_of(in_storage({L"override", L"set", L"theme", L"\"blue\"", L"--json"}));
    EXPECT_EQ(
        set["overrides"],
        nlohmann::json::parse(R"({"version":1,"mode":"local_over_remote","settings":{"theme":"blue"}})"));
    json_of(in_storage({L"override", L"set", L"limits", L"{\"max\": -1}", L"--json"}));
    json_of(in_storage({L"override", L"ids", L"qa_b", L"qa_a", L"--json"}));
    json_of(in_storage({L"override", L"mode", L"remote_over_local", L"--json"}));
    const nlohmann::json expected = nlohmann::json::parse(
        R"({"version":1,"mode":"remote_over_local","settings":{"limits":{"max":-1},"theme":"blue"},
            "testcase_ids":["qa_b","qa_a"]})");
    EXPECT_EQ(nlohmann::json::parse(read_text(overrides_file())), expected);
    EXPECT_EQ(json_of(in_storage({L"override", L"show", L"--json"}))["overrides"], expected);
    EXPECT_EQ(storage_entries(), (std::set<std::wstring>{L"splitrun_overrides.json"}))
        << "no temporary file left";

    const nlohmann::json none = json_of(in_storage({L"override", L"ids", L"--none", L"--json"}));
    EXPECT_EQ(none["overrides"]["testcase_ids"], nlohmann::json::array());
    const nlohmann::json cloud = json_of(in_storage({L"override", L"ids", L"--cloud", L"--json"}));
    EXPECT_FALSE(cloud["overrides"].contains("testcase_ids"));
    EXPECT_FALSE(
        json_of(in_storage({L"override", L"remove", L"theme", L"--json"}))["overrides"]["settings"].contains(
            "theme"));
    const run_result missing = run(in_storage({L"override", L"remove", L"theme"}));
    EXPECT_EQ(missing.exit_code, exit_not_found);
    expect_contains(missing.err, {"\"theme\" is not forced"});

    EXPECT_EQ(json_of(in_storage({L"override", L"clear", L"--json"}))["overrides"], nullptr);
    EXPECT_FALSE(fs::exists(overrides_file()));
    EXPECT_EQ(run(in_storage({L"override", L"clear"})).exit_code, exit_ok) << "clearing nothing is no error";
    EXPECT_EQ(json_of(in_storage({L"override", L"show", L"--json"}))["overrides"], nullptr);
}

TEST_F(cli_end_to_end, an_invalid_overrides_file_is_kept_and_ignored_whole) {
    store_an_answer();
    const std::string invalid = R"({"version":1,"settings":{"theme":"blue"},"testcase_id":["qa"]})";
    std::ofstream(overrides_file(), std::ios::binary) << invalid;
    const run_result set = run(in_storage({L"override", L"set", L"theme", L"\"red\""}));
    EXPECT_EQ(set.exit_code, exit_invalid_file);
    expect_contains(set.err, {"unknown member \"testcase_id\"", "stays as it is", "override clear"});
    EXPECT_EQ(read_text(overrides_file()), invalid);
    EXPECT_EQ(run(in_storage({L"override", L"show"})).exit_code, exit_invalid_file);

    const run_result read = run(in_storage({L"get", L"theme", L"--json"}));
    EXPECT_EQ(read.exit_code, exit_ok) << read.err;
    EXPECT_EQ(nlohmann::json::parse(read.out)["source"], "cloud") << "nothing of the file applies";
    expect_contains(read.err, {"overrides ignored", "is invalid"});
    const nlohmann::json invalid_status = json_of(in_storage({L"status", L"--json"}));
    EXPECT_EQ(invalid_status["overrides"]["state"], "invalid");
    EXPECT_EQ(invalid_status["library"]["overrides"]["state"], "invalid");
}

// What a read shows of a forced setting "theme", a forced "qa_only" that
// the cloud lacks and forced ids, in each mode, with the cloud up or down.
TEST_F(cli_end_to_end, reads_apply_each_mode_and_mark_forced_values) {
    store_an_answer();
    for (const auto& edit : {std::vector<std::wstring>{L"override", L"ids", L"qa_case"},
                             std::vector<std::wstring>{L"override", L"set", L"theme", L"\"forced\""},
                             std::vector<std::wstring>{L"override", L"set", L"qa_only", L"1"}})
        ASSERT_EQ(run(in_storage(edit)).exit_code, exit_ok);
    struct read_case {
        const wchar_t* mode;
        bool cloud_up;
        std::vector<std::wstring> arguments;
        DWORD exit_code;
        nlohmann::json expected;  // the document without "name"; null when the read fails
    };
    const nlohmann::json forced = {{"value", "forced"}, {"source", "override"}};
    const nlohmann::json qa_only = {{"value", 1}, {"source", "override"}};
    const nlohmann::json qa_ids = {{"ids", {"qa_case"}}, {"source", "override"}};
    const read_case cases[] = {
        {L"local_over_remote", true, {L"get", L"theme"}, exit_ok, forced},
        {L"local_over_remote", true, {L"get", L"max_items"}, exit_ok, {{"value", 20}, {"source", "cloud"}}},
        {L"local_over_remote", true, {L"get", L"qa_only"}, exit_ok, qa_only},
        {L"local_over_remote", true, {L"ids"}, exit_ok, qa_ids},
        {L"local_over_remote", false, {L"get", L"theme"}, exit_refresh_failed, nullptr},
        {L"local_over_remote", false, {L"get", L"theme", L"--cached"}, exit_ok, forced},
        {L"local_over_remote", false, {L"get", L"theme", L"--stored-fallback"}, exit_ok, forced},
        {L"remote_over_local", true, {L"get", L"theme"}, exit_ok, {{"value", "dark"}, {"source", "cloud"}}},
        {L"remote_over_local", true, {L"get", L"qa_only"}, exit_ok, qa_only},
        {L"remote_over_local",
         true,
         {L"ids"},
         exit_ok,
         {{"ids", {"one_click_checkout_on", "theme_test_dark"}}, {"source", "cloud"}}},
        {L"local_only", false, {L"get", L"theme"}, exit_ok, forced},
        {L"local_only", false, {L"get", L"max_items"}, exit_ok, {{"value", 20}, {"source", "stored"}}},
        {L"local_only", false, {L"ids"}, exit_ok, qa_ids},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << fs::path(c.mode).string() << (c.cloud_up ? ", cloud up: " : ", cloud down: ")
                     << fs::path(c.arguments.back()).string());
        ASSERT_EQ(run(in_storage({L"override", L"mode", c.mode})).exit_code, exit_ok);
        write_answer_file(c.cloud_up ? read_text(demo_folder / L"dev_cloud.json") : cloud_down);
        std::vector<std::wstring> arguments = in_storage(c.arguments);
        arguments.insert(arguments.end(), {L"--json", L"--timeout", L"1000"});
        const run_result result = run(arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        if (c.expected.is_null()) {
            EXPECT_EQ(result.out, "");
            continue;
        }
        nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
        document.erase("name");
        EXPECT_EQ(document, c.expected) << result.err;
        expect_contains(result.err, {"overrides active from", fs::path(c.mode).string()});
    }
    // The text forms mark what is forced, and the storage file holds the cloud's answer only.
    write_answer_file(read_text(demo_folder / L"dev_cloud.json"));
    ASSERT_EQ(run(in_storage({L"override", L"mode", L"local_over_remote"})).exit_code, exit_ok);
    const run_result text = run(in_storage({L"values"}));
    expect_contains(text.out,
                    {"theme = \"forced\"  [override]\r\n", "max_items = 20\r\n", "qa_only = 1  [override]"});
    expect_contains(run(in_storage({L"ids"})).out, {"qa_case  [override]\r\n"});
    const nlohmann::json cache = stored_answer(storage_file());
    EXPECT_EQ(cache["settings"]["theme"], "dark");
    EXPECT_FALSE(cache["settings"].contains("qa_only"));
    EXPECT_EQ(cache["ids"], nlohmann::json({"one_click_checkout_on", "theme_test_dark"}));
}

TEST_F(cli_end_to_end, stored_fallback_serves_the_stored_value_after_a_failed_refresh) {
    write_answer_file(cloud_down);
    const run_result nothing = run(client({L"get", L"theme", L"--stored-fallback", L"--timeout", L"500"}));
    EXPECT_EQ(nothing.exit_code, exit_refresh_failed) << "nothing stored to fall back on";
    write_answer_file(read_text(demo_folder / L"dev_cloud.json"));
    store_an_answer();
    write_answer_file(cloud_down);
    const run_result fallback =
        run(client({L"get", L"theme", L"--stored-fallback", L"--json", L"--timeout", L"500"}));
    EXPECT_EQ(fallback.exit_code, exit_ok) << fallback.err;
    EXPECT_EQ(
        nlohmann::json::parse(fallback.out),
        nlohmann::json({{"name", "theme"}, {"value", "dark"}, {"source", "stored_after_failed_refresh"}}));
    expect_contains(fallback.err, {"the refresh failed (status 5)", "--stored-fallback"});
    const run_result text = run(client({L"get", L"theme", L"--stored-fallback", L"--timeout", L"500"}));
    EXPECT_EQ(text.out, "\"dark\"  [stored after a failed refresh]\r\n");
    const run_result missing = run(client({L"get", L"no_such", L"--stored-fallback", L"--timeout", L"500"}));
    EXPECT_EQ(missing.exit_code, exit_refresh_failed);
}

TEST_F(cli_end_to_end, a_stored_field_is_listed_and_removed) {
    ASSERT_EQ(run(client({L"values", L"--field", L"locale=de"})).exit_code, exit_ok);
    EXPECT_EQ(json_of(in_storage({L"fields", L"list", L"--json"})),
              nlohmann::json({{"fields", {{"anon_id", "dave"}, {"locale", "de"}}}}));
    // A later run without --field still sends it: it sticks in the storage file.
    EXPECT_EQ(json_of(in_storage({L"status", L"--json"}))["fields"]["locale"], "de");

    const nlohmann::json removed = json_of(in_storage({L"fields", L"remove", L"locale", L"--json"}));
    EXPECT_EQ(removed, nlohmann::json({{"fields", {{"anon_id", "dave"}}}}));
    const nlohmann::json stored = nlohmann::json::parse(read_text(storage_file()));
    EXPECT_EQ(stored["fields"], nlohmann::json::parse(R"([{"name":"anon_id","value":"dave"}])"));
    EXPECT_EQ(stored["cache"]["settings"]["theme"], "dark") << "the rest of the file is kept";
    const run_result again = run(in_storage({L"fields", L"remove", L"locale"}));
    EXPECT_EQ(again.exit_code, exit_not_found);
    expect_contains(again.err, {"no field \"locale\" is stored"});
}

TEST_F(cli_end_to_end, explain_names_the_experiment_variant_and_bucket) {
    store_an_answer();  // dave's anon id and the app's version are stored; the id is remembered
    struct explain_case {
        std::vector<std::wstring> arguments;
        nlohmann::json expected;  // members of the document
    };
    const explain_case cases[] = {
        {in_storage({L"explain", L"theme"}),
         {{"value", "dark"},
          {"from", "experiment"},
          {"experiment", "theme_test"},
          {"variant", "theme_test_dark"},
          {"bucket", 69},
          {"default", "light"}}},
        {in_storage({L"explain", L"theme", L"--anon-id", L"alice"}),
         {{"value", "light"}, {"experiment", "theme_test"}, {"variant", "theme_test_light"}, {"bucket", 33}}},
        {in_storage({L"explain", L"checkout"}),
         {{"value", {{"button", "Buy now"}, {"one_click", true}}},
          {"experiment", "one_click_checkout"},
          {"bucket", 3}}},
        {in_storage({L"explain", L"checkout", L"--anon-id", L"alice"}),
         {{"value", {{"button", "Buy"}, {"one_click", false}}},
          {"from", "default"},
          {"experiment", nullptr}}},
    };
    for (const explain_case& c : cases) {
        SCOPED_TRACE(fs::path(c.arguments[1]).string() + " " + fs::path(c.arguments[2]).string());
        std::vector<std::wstring> arguments = c.arguments;
        arguments.push_back(L"--json");
        const nlohmann::json document = json_of(arguments);
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(document[key], value) << key;
        EXPECT_EQ(document["params"]["app_id"], "splitrun-demo");
    }
    const run_result text = run(in_storage({L"explain", L"theme"}));
    expect_contains(text.out, {"theme = \"dark\" from experiment theme_test, variant theme_test_dark",
                               "bucket 69 of 100", "<- gives the value"});
    EXPECT_EQ(run(in_storage({L"explain", L"no_such_setting"})).exit_code, exit_not_found);
    fs::remove(in_folder(L"dev_cloud.json"));
    const run_result no_cloud = run(in_storage({L"explain", L"theme"}));
    EXPECT_EQ(no_cloud.exit_code, exit_invalid_file);
    expect_contains(no_cloud.err, {"development cloud", "dev_cloud.json does not exist"});
}

}  // namespace
