// Saving the storage file without the provider lock: changes made while a
// refresh is in flight or another save is being written reach the file, in
// the order they were made, in the folder they were made for. Built under
// ThreadSanitizer too (the tsan preset), which sees the save lock, the
// commits, the setters and set_storage_path run side by side.
#include <atomic>
#include <functional>
#include <thread>

#include "provider/provider_fixture.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;
using namespace std::chrono_literals;

nlohmann::json saved_in(const std::filesystem::path& folder) {
    return nlohmann::json::parse(read_text(folder / "splitrun_storage.json"));
}

std::string field_of(const nlohmann::json& saved, const std::string& name) {
    for (const auto& field : saved["fields"])
        if (field["name"] == name) return field["value"].get<std::string>();
    return "(none)";
}

class storage_saves : public provider_test {
protected:
    void SetUp() override {
        identify(*provider);
        fake_cloud().answer_with(R"({"ids":["a"],"settings":{"n":1}})");
    }
    void TearDown() override {
        if (refresher.joinable()) refresher.join();
    }

    // A read that refreshes, on a thread of its own, against a cloud that
    // answers after `delay` (failing with `error` unless 0); returns once the
    // request has reached the cloud.
    void start_slow_refresh(std::chrono::milliseconds delay, std::int32_t error = 0) {
        fake_cloud().delay_answers(delay);
        if (error != 0) fake_cloud().fail_with(error);
        const std::size_t before = fake_cloud().request_count();
        refresher = std::thread([this] {
            string value;
            refresh_status = provider->get_value("n", value, 0);
        });
        ASSERT_TRUE(fake_cloud().wait_for_requests(before + 1, 5s));
    }

    std::thread refresher;
    std::atomic<std::int32_t> refresh_status{-1};
};

// Left to the refresh in flight, a change is saved when it ends, whether it
// committed or failed.
TEST_F(storage_saves, a_change_made_during_a_refresh_is_saved_when_the_refresh_ends) {
    for (const std::int32_t error : {0, 5}) {
        SCOPED_TRACE(error);
        const std::string value = "v" + std::to_string(error);
        start_slow_refresh(300ms, error);
        provider->set_field("colour", value.c_str());
        refresher.join();
        EXPECT_EQ(refresh_status, error == 0 ? status::ok : status::refresh_failed);
        EXPECT_EQ(field_of(saved_in(folder), "colour"), value);
        fake_cloud().reset();
        fake_cloud().answer_with(R"({"ids":["a"],"settings":{"n":1}})");
    }
}

// A change waiting for the refresh in flight belongs to the folder it was made
// in: a new folder set meanwhile does not take it, and the old one gets it.
TEST_F(storage_saves, a_change_not_saved_yet_goes_to_its_own_folder_when_the_folder_changes) {
    const auto other = make_temp_folder();
    start_slow_refresh(500ms);
    ASSERT_EQ(provider->set_app_version("7.0"), status::ok);
    provider->set_storage_path(other.wstring().c_str());
    EXPECT_EQ(saved_in(folder)["app_version"], "7.0");
    refresher.join();
    EXPECT_EQ(refresh_status, status::ok);
    // The answer committed after the change of folder is saved in the new one.
    EXPECT_EQ(saved_in(other)["cache"]["settings"], nlohmann::json::parse(R"({"n":1})"));
    std::error_code ignored;
    std::filesystem::remove_all(other, ignored);
}

// Host threads change fields while the request thread saves back to back;
// once all is quiet the file holds what was set last, and the answer.
TEST_F(storage_saves, setters_beside_back_to_back_updates_leave_the_last_state_in_the_file) {
    string value;
    ASSERT_EQ(provider->get_value("n", value, 0), status::ok);  // starts the request thread
    ASSERT_EQ(provider->set_update_interval(1), status::ok);
    constexpr int setters = 4;
    constexpr int changes = 300;
    std::vector<std::thread> hosts;
    for (int t = 0; t < setters; ++t)
        hosts.emplace_back([&, t] {
            const std::string name = "f" + std::to_string(t);
            for (int i = 0; i <= changes; ++i) provider->set_field(name.c_str(), std::to_string(i).c_str());
        });
    for (std::thread& host : hosts) host.join();
    provider->stop_request_thread();
    const nlohmann::json saved = saved_in(folder);
    for (int t = 0; t < setters; ++t)
        EXPECT_EQ(field_of(saved, "f" + std::to_string(t)), std::to_string(changes)) << "setter " << t;
    EXPECT_EQ(saved["cache"]["settings"], nlohmann::json::parse(R"({"n":1})"));
}

// Folders change under the setters and the request thread: each save goes
// whole into one folder, and the folder set last ends up with the last change.
TEST_F(storage_saves, folders_changed_under_saves_each_get_whole_documents) {
    const std::filesystem::path folders[] = {make_temp_folder(), make_temp_folder()};
    string value;
    ASSERT_EQ(provider->get_value("n", value, 0), status::ok);
    ASSERT_EQ(provider->set_update_interval(1), status::ok);
    std::atomic<bool> switching{true};
    std::thread setter([&] {
        for (int i = 0; switching; ++i) provider->set_field("x", std::to_string(i).c_str());
    });
    for (int round = 0; round < 40; ++round) {
        provider->set_storage_path(folders[round % 2].wstring().c_str());
        std::this_thread::sleep_for(1ms);
    }
    switching = false;
    setter.join();
    provider->set_field("x", "last");
    provider->stop_request_thread();
    EXPECT_EQ(field_of(saved_in(folders[1]), "x"), "last");
    EXPECT_EQ(saved_in(folders[0])["version"], 1);
    for (const auto& each : folders) {
        std::error_code ignored;
        std::filesystem::remove_all(each, ignored);
    }
}

// A storage file that cannot be replaced for a while: a folder stands in its
// place, which no rename of a file goes over.
class failing_saves : public storage_saves {
protected:
    void block_storage_file() {
        std::filesystem::remove(storage_file());
        std::filesystem::create_directories(storage_file() / "in-the-way");
    }
    void unblock_storage_file() { std::filesystem::remove_all(storage_file()); }

    // Whether `done` holds within five seconds: another thread (the holder
    // of the save lock, the retry) may be the one that writes and logs.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 250; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }

    std::string field_in_file(const std::string& name) const {
        if (!std::filesystem::is_regular_file(storage_file())) return "(none)";
        const auto saved = nlohmann::json::parse(read_text(storage_file()), nullptr, false);
        return saved.is_discarded() ? "(unreadable)" : field_of(saved, name);
    }

    static std::size_t lines_with(const std::string& fragment) {
        std::size_t count = 0;
        for (const std::string& line : captured_log_lines())
            count += line.find(fragment) != std::string::npos;
        return count;
    }
};

// Nothing but the retry writes it: no later change, no refresh, no update
// interval. With the request thread running it retries; without one (never
// started, as here at first) the provider has a thread of its own for it.
TEST_F(failing_saves, a_failed_save_is_written_by_a_retry_without_another_operation) {
    for (const bool request_thread : {false, true}) {
        SCOPED_TRACE(request_thread ? "request thread running" : "no request thread");
        if (request_thread) {
            ASSERT_TRUE(value_of("n", 0));
        }
        block_storage_file();
        clear_captured_log();
        provider->set_field("colour", "red");
        provider->set_field("colour", "blue");  // the last write holds the last change
        const char kept[] = "Kept in memory: saved again in 1 s, or with the next change";
        EXPECT_TRUE(eventually([&] { return lines_with(kept) > 0; }));
        EXPECT_EQ(lines_with("Failed to write cache file"), 1u);
        EXPECT_EQ(lines_with(kept), 1u);
        unblock_storage_file();
        EXPECT_TRUE(eventually([&] { return field_in_file("colour") == "blue"; }));
        EXPECT_TRUE(eventually([&] { return lines_with("failed saves: what was held is saved") > 0; }));
        provider->set_field("colour", "clear");  // saved again as ever
        EXPECT_TRUE(eventually([&] { return field_in_file("colour") == "clear"; }));
    }
}

// Saves failing the same way are logged once in a while, each different one
// at once, and the end of the run once.
TEST_F(failing_saves, repeats_of_a_failure_are_logged_rarely_and_the_end_of_the_run_once) {
    block_storage_file();
    clear_captured_log();
    // (The retry thread may write some of them, and log, a moment later.)
    for (int i = 0; i < 20; ++i) provider->set_field("n", std::to_string(i).c_str());
    EXPECT_TRUE(eventually([&] { return lines_with("Failed to write cache file") > 0; }));
    EXPECT_EQ(lines_with("Failed to write cache file"), 1u);
    const auto moved = folder.string() + "-moved";
    std::filesystem::rename(folder, moved);
    write_text(folder, "");  // a file in the folder's place: not even a temporary can be made
    for (int i = 20; i < 40; ++i) provider->set_field("n", std::to_string(i).c_str());
    EXPECT_TRUE(eventually([&] { return lines_with("Failed to open cache file") > 0; }));
    EXPECT_EQ(lines_with("Failed to open cache file"), 1u);
    EXPECT_EQ(lines_with("Cache file still not written after "), 1u);
    std::filesystem::remove(folder);
    std::filesystem::rename(moved, folder);
    unblock_storage_file();
    provider->set_field("n", "last");
    EXPECT_TRUE(eventually([&] { return field_in_file("n") == "last"; }));
    EXPECT_TRUE(eventually([&] { return lines_with("Cache file written after ") > 0; }));
    EXPECT_EQ(lines_with("Cache file written after "), 1u);
    EXPECT_EQ(lines_with("Failed to write cache file") + lines_with("Failed to open cache file"), 2u);
}

// Destroyed before the retry's pause has passed, the provider tries once more.
TEST_F(failing_saves, destruction_makes_a_last_attempt) {
    block_storage_file();
    provider->set_anon_id("the-next-user");
    unblock_storage_file();
    provider.reset();
    EXPECT_EQ(field_of(saved_in(folder), "anon_id"), "the-next-user");
}

}  // namespace
