// splitrun-cli run as a person runs it: in a copy of the demo folder (the
// library, the development qvnc.dll and its answer file), as its own process.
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

    void write_answer_file(const std::string& text) {
        std::ofstream(folder_ / L"dev_cloud.json", std::ios::binary | std::ios::trunc) << text;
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

    run_result run(const std::vector<std::wstring>& arguments) const {
        std::wstring line = quoted((folder_ / L"splitrun-cli.exe").wstring());
        for (const std::wstring& argument : arguments) line += L" " + quoted(argument);
        const fs::path out_path = folder_ / L"out.txt";
        const fs::path err_path = folder_ / L"err.txt";
        HANDLE out = inheritable_file(out_path);
        HANDLE err = inheritable_file(err_path);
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
        run_result result;
        if (!started) {
            ADD_FAILURE() << "cannot start splitrun-cli.exe, error " << GetLastError();
            return result;
        }
        if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 99);
            ADD_FAILURE() << "splitrun-cli.exe did not end";
        }
        GetExitCodeProcess(process.hProcess, &result.exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        result.out = read_text(out_path);
        result.err = read_text(err_path);
        return result;
    }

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
         {"(status 5)", "--app-id"}},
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
    expect_contains(refreshed.err, {"(status 5)", "--cached"});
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

TEST_F(cli_end_to_end, watch_prints_the_updates_of_the_request_thread) {
    const run_result watched = run(client({L"watch", L"--for", L"2", L"--interval", L"500"}));
    EXPECT_EQ(watched.exit_code, exit_ok) << watched.err;
    expect_contains(watched.out, {"update 1 at ", "  theme = \"dark\"",
                                  "  test cases: one_click_checkout_on, theme_test_dark"});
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
