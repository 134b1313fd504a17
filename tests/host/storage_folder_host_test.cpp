// The storage folder's files held or rewritten by another program while a
// host starts, through the DLL: nothing stored is erased, and the
// configuration is read each time.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_fixture.hpp"
#include "host/own_log.hpp"

namespace {

namespace status = splitrun::status;
using namespace std::chrono_literals;

constexpr char stored_document[] =
    R"({"app_version":"2.0","cache":{"ids":["t1"],"last_update":1700000000,"settings":{"n":1}},)"
    R"("fields":[{"name":"anon_id","value":"the-user"}],"version":1})";

// This program runs from a folder of its own, beside the trace file that
// asks for a plain log; the library and the stand-in are in test-bin/.
const std::wstring bin = SPLITRUN_TEST_BIN_DIR;

class storage_folder_host : public splitrun::testing::host_fixture {
protected:
    storage_folder_host() : host_fixture(bin + L"splitrun.dll") {}

    std::string file_text(const std::wstring& name) const {
        std::ifstream in(std::filesystem::path(folder) / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write_file(const std::wstring& name, const std::string& text) const {
        std::ofstream(std::filesystem::path(folder) / name, std::ios::binary) << text;
    }

    bool has_temporary() const {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".tmp") return true;
        return false;
    }

    splitrun::testing::fake_qvnc_driver qvnc{bin};
};

// Held until after a save: that save replaces nothing, the next one after the
// hold reads the file and keeps what it held.
TEST_F(storage_folder_host, a_storage_file_held_without_sharing_at_start_is_read_later_not_erased) {
    write_file(L"splitrun_storage.json", stored_document);
    // Another program (a backup or antivirus tool) holds the file, sharing nothing.
    HANDLE held = CreateFileW(storage_file().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto* provider = create();
    ASSERT_NE(provider, nullptr);
    provider->set_storage_path(folder.c_str());

    // A save while it is still held tries the read again and replaces nothing
    // (the hold would refuse the rename as well: what shows is that none was
    // tried).
    const std::size_t logged_before = splitrun::testing::read_own_log().size();
    ASSERT_EQ(provider->set_app_version("0.9"), status::ok);
    const std::string while_held = splitrun::testing::read_own_log().substr(logged_before);
    EXPECT_NE(while_held.find("Cache file not written: "), std::string::npos) << while_held;
    EXPECT_NE(while_held.find("could not be read, and a save would replace what it holds"), std::string::npos)
        << while_held;
    EXPECT_EQ(while_held.find("attempts"), std::string::npos) << while_held;
    EXPECT_EQ(while_held.find("Failed to write cache file"), std::string::npos) << while_held;
    CloseHandle(held);  // the lock ends
    EXPECT_EQ(file_text(L"splitrun_storage.json"), stored_document);

    ASSERT_EQ(provider->set_app_version("1.0"), status::ok);
    destroy(provider);
    const std::string saved = file_text(L"splitrun_storage.json");
    EXPECT_NE(saved.find(R"("app_version":"1.0")"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("settings":{"n":1})"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"({"name":"anon_id","value":"the-user"})"), std::string::npos) << saved;
    const std::string log = splitrun::testing::read_own_log();
    EXPECT_NE(log.find("Failed to open cache file: "), std::string::npos);
    EXPECT_NE(log.find("splitrun_storage.json: "), std::string::npos);
    EXPECT_NE(log.find("(error 32)"), std::string::npos) << "the sharing violation is named";
}

// A virus scanner, the indexer or a second instance reads the storage file
// just as a setter saves: the save waits for it (about a second at most) and
// lands, with nothing more for the host to do.
TEST_F(storage_folder_host, a_save_while_another_program_reads_the_storage_file_lands_when_it_lets_go) {
    auto* provider = create();
    ASSERT_NE(provider, nullptr);
    provider->set_storage_path(folder.c_str());
    ASSERT_EQ(provider->set_app_version("1.0"), status::ok);
    HANDLE reader = CreateFileW(storage_file().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The reader lets go 400 ms after the save has begun (its temporary file is there).
    std::thread let_go([&] {
        for (int i = 0; i < 5000 && !has_temporary(); ++i) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(400ms);
        CloseHandle(reader);
    });
    ASSERT_EQ(provider->set_anon_id("the-next-user"), status::ok);
    let_go.join();
    EXPECT_NE(file_text(L"splitrun_storage.json").find(R"({"name":"anon_id","value":"the-next-user"})"),
              std::string::npos)
        << file_text(L"splitrun_storage.json");
    destroy(provider);
}

// Held for longer than a save waits (about a second): the save fails, and the
// provider writes it again once the other program has let go, with nothing
// more for the host to do and no request thread running.
TEST_F(storage_folder_host, a_save_that_outlasts_a_hold_on_the_storage_file_is_written_once_it_ends) {
    auto* provider = create();
    ASSERT_NE(provider, nullptr);
    provider->set_storage_path(folder.c_str());
    ASSERT_EQ(provider->set_app_version("1.0"), status::ok);
    HANDLE held = CreateFileW(storage_file().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread let_go([held] {
        std::this_thread::sleep_for(2500ms);
        CloseHandle(held);
    });
    ASSERT_EQ(provider->set_anon_id("the-next-user"), status::ok);
    const std::string anon = R"({"name":"anon_id","value":"the-next-user"})";
    EXPECT_EQ(file_text(L"splitrun_storage.json").find(anon), std::string::npos)
        << "the hold outlasts the save";
    let_go.join();
    for (int i = 0; i < 1000 && file_text(L"splitrun_storage.json").find(anon) == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(file_text(L"splitrun_storage.json").find(anon), std::string::npos)
        << file_text(L"splitrun_storage.json");
    destroy(provider);
    const std::string log = splitrun::testing::read_own_log();
    EXPECT_NE(log.find("Kept in memory: saved again in 1 s, or with the next change"), std::string::npos);
    EXPECT_NE(log.find("Cache file written after "), std::string::npos) << log;
}

// A storage folder whose files are not files on a disk: here pipes, which nobody writes to, so a read
// would never end. The storage file counts as absent, with a log line, and set_storage_path returns.
TEST_F(storage_folder_host, a_storage_file_that_is_a_pipe_counts_as_absent) {
    const std::wstring pipes = L"\\\\.\\pipe\\splitrun-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW((pipes + L"\\splitrun_storage.json").c_str(), PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 4, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    auto* provider = create();
    ASSERT_NE(provider, nullptr);
    std::atomic<bool> returned{false};
    std::thread set_path([&] {
        provider->set_storage_path(pipes.c_str());
        returned = true;
    });
    for (int i = 0; i < 1000 && !returned; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(returned) << "set_storage_path is reading the pipe";
    CloseHandle(pipe);  // ends a read that waits, so that the test goes on either way
    set_path.join();
    splitrun::string value;
    EXPECT_EQ(provider->get_value("n", value, 1), status::not_found);
    destroy(provider);
    const std::string log = splitrun::testing::read_own_log();
    EXPECT_NE(log.find("splitrun_storage.json: not a file on a disk (a pipe, a device or a link to one)"),
              std::string::npos);
}

// How often the log says so.
std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

TEST_F(storage_folder_host, a_config_file_caught_in_the_middle_of_a_rewrite_is_read_again) {
    qvnc.set_answer(R"({"jsonrpc":"2.0","id":2,"result":{"settings":{},"ids":[]}})", fake_qvnc_text_response);
    const std::string config = R"({"app_id":"from-the-config-file","request_timeout":4000})";
    const std::string again = "Reading the config file again";
    int missed = 0;
    constexpr int starts = 20;
    for (int i = 0; i < starts; ++i) {
        // Cut short, as an in-place rewrite leaves it for a moment; the
        // rewrite ends once the library has found it so and said it reads
        // the file again (its second read comes 50 ms later).
        write_file(L"splitrun_config.json", config.substr(0, config.size() / 2));
        const std::size_t said = occurrences(splitrun::testing::read_own_log(), again);
        std::thread rewriter([&] {
            for (int w = 0; w < 2000 && occurrences(splitrun::testing::read_own_log(), again) == said; ++w)
                std::this_thread::sleep_for(1ms);
            write_file(L"splitrun_config.json", config);
        });
        auto* provider = create();
        ASSERT_NE(provider, nullptr);
        provider->set_storage_path(folder.c_str());
        rewriter.join();
        provider->set_app_version("1.0");
        splitrun::string value;
        if (provider->get_value("n", value, 0) == status::refresh_failed) ++missed;  // no app id: no request
        destroy(provider);
        std::filesystem::remove(storage_file());
    }
    EXPECT_EQ(missed, 0) << "starts that went without their configuration";
    EXPECT_NE(std::string(qvnc.record().last_body).find("from-the-config-file"), std::string::npos);
}

// Another program rewrites the configuration file in place, over and over,
// while providers start: a read that falls between the truncation and the
// end of the write finds it empty or cut short, for up to 150 ms here. Read
// once more after 50 ms, 11 of 400 providers ran without their application
// id; read again for about 500 ms and at least ten times, none does. On a
// loaded machine a cut can last longer than the rewriter meant; a start may
// miss only beside such a cut, one longer than the library's 500 ms less one
// pause of 50 ms.
TEST_F(storage_folder_host, providers_started_beside_rewrites_in_place_all_get_their_configuration) {
    qvnc.set_answer(R"({"jsonrpc":"2.0","id":2,"result":{"settings":{},"ids":[]}})", fake_qvnc_text_response);
    const std::string config = R"({"app_id":"from-the-config-file","request_timeout":4000})";
    constexpr int lanes = 4;
    constexpr int starts_per_lane = 100;
    std::atomic<int> missed{0};
    std::atomic<int> started{0};
    std::atomic<int> overlong_cuts{0};
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane) {
        threads.emplace_back([&, lane] {
            const std::filesystem::path own = std::filesystem::path(folder) / ("lane" + std::to_string(lane));
            std::filesystem::create_directories(own);
            const std::filesystem::path file = own / "splitrun_config.json";
            std::ofstream(file, std::ios::binary) << config;
            std::atomic<bool> done{false};
            std::thread rewriter([&] {
                std::mt19937 random(static_cast<unsigned>(lane));
                while (!done) {
                    const auto cut = std::chrono::steady_clock::now();
                    std::ofstream(file, std::ios::binary | std::ios::trunc)
                        << config.substr(0, config.size() / 2);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 140));
                    std::ofstream(file, std::ios::binary | std::ios::trunc) << config;
                    if (std::chrono::steady_clock::now() - cut > std::chrono::milliseconds(450))
                        ++overlong_cuts;
                    std::this_thread::sleep_for(std::chrono::milliseconds(60 + random() % 60));
                }
            });
            for (int i = 0; i < starts_per_lane; ++i) {
                auto* provider = create();
                if (provider == nullptr) continue;
                provider->set_storage_path(own.wstring().c_str());
                provider->set_app_version("1.0");
                splitrun::string value;
                if (provider->get_value("n", value, 0) == status::refresh_failed) ++missed;  // no app id
                destroy(provider);
                ++started;
            }
            done = true;
            rewriter.join();
        });
    }
    for (std::thread& each : threads) each.join();
    EXPECT_EQ(started, lanes * starts_per_lane);
    EXPECT_LE(missed, overlong_cuts) << "providers that started without their configuration, beside "
                                     << overlong_cuts << " cuts longer than 450 ms";
    EXPECT_GT(occurrences(splitrun::testing::read_own_log(), "Reading the config file again"), 0u)
        << "no start met the file cut short";
}

// The clock was ahead when the last update was saved and has been set right
// since: the stored time lies a day ahead. The request thread made no request
// until that time came round, and a restart did not help; the update is due
// at once now.
TEST_F(storage_folder_host, a_stored_last_update_in_the_future_is_due_at_once) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::int64_t ahead = now + 24 * 3600;
    write_file(L"splitrun_storage.json", R"({"app_version":"1.0","cache":{"ids":["t1"],"last_update":)" +
                                             std::to_string(ahead) +
                                             R"(,"settings":{"n":1}},"fields":[],"version":1})");
    write_file(L"splitrun_config.json", R"({"app_id":"host-app","update_interval":3600000})");
    qvnc.set_answer(R"({"jsonrpc":"2.0","id":2,"result":{"settings":{"n":2},"ids":["t1"]}})",
                    fake_qvnc_text_response);
    auto* provider = create();
    ASSERT_NE(provider, nullptr);
    provider->set_storage_path(folder.c_str());
    provider->start_request_thread();
    for (int i = 0; i < 500 && qvnc.record().ask_calls == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(qvnc.record().ask_calls, 1);
    splitrun::string value;
    for (int i = 0; i < 500 && std::string(value.GetText()) != "2"; ++i) {
        provider->get_value("n", value, 1);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_STREQ(value.GetText(), "2");
    destroy(provider);
    const std::string saved = file_text(L"splitrun_storage.json");
    const auto at = saved.find(R"("last_update":)");
    ASSERT_NE(at, std::string::npos) << saved;
    EXPECT_LE(std::stoll(saved.substr(at + 14)), now + 60) << "the future time was saved again";
    EXPECT_NE(splitrun::testing::read_own_log().find("ahead of the clock"), std::string::npos);
}

}  // namespace
