// A storage folder whose files cannot be read for a while: nothing is lost,
// and what could not be read is read when it can be.
#include <atomic>
#include <thread>

#include "provider/provider_fixture.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char stored_document[] =
    R"({"app_version":"2.0","cache":{"ids":["t1"],"last_update":1700000000,"settings":{"n":1}},)"
    R"("fields":[{"name":"anon_id","value":"the-user"}],"version":1})";

// The storage file made unreadable the way another process's exclusive open
// makes it: it is there, but opening it fails (natively: a link to itself).
class unreadable_storage : public provider_test {
protected:
    void SetUp() override {
        write_text(folder / "kept.json", stored_document);
        fs::create_symlink(storage_file().filename(), storage_file());
    }
    // The other process lets go: the file can be read again.
    void release() { fs::rename(folder / "kept.json", storage_file()); }
    nlohmann::json saved() const { return nlohmann::json::parse(read_text(storage_file())); }
};

TEST_F(unreadable_storage, is_not_replaced_and_is_read_before_the_next_save) {
    provider->set_storage_path(folder.wstring().c_str());
    EXPECT_TRUE(log_contains(
        "load_module_data_from_file() - Failed to open cache file: " + storage_file().string() + ": "));
    EXPECT_EQ(value_of("n"), std::nullopt);  // nothing held yet: reads serve what is held

    EXPECT_EQ(provider->set_app_version("3.0"), status::ok);
    EXPECT_TRUE(fs::is_symlink(storage_file())) << "a save replaced a file it had not read";
    EXPECT_TRUE(log_contains("Cache file not written: " + storage_file().string() + " could not be read"));

    release();
    provider->set_field("colour", "blue");
    auto file = saved();                    // not const: a missing member reads as null
    EXPECT_EQ(file["app_version"], "3.0");  // the host's, set after the folder
    EXPECT_EQ(file["cache"]["settings"], nlohmann::json::parse(R"({"n":1})"));
    EXPECT_EQ(file["fields"].size(), 2u);  // the file's anon_id and the new field
    EXPECT_EQ(value_of("n"), "1");
    EXPECT_TRUE(log_contains("Cache file read at last: " + storage_file().string()));
}

TEST_F(unreadable_storage, setting_the_same_folder_again_reads_it) {
    provider->set_storage_path(folder.wstring().c_str());
    release();
    provider->set_storage_path(folder.wstring().c_str());
    EXPECT_EQ(value_of("n"), "1");
    EXPECT_EQ(read_text(storage_file()), stored_document);  // read, nothing written
}

TEST_F(unreadable_storage, an_answer_that_came_meanwhile_stays_over_the_file_and_the_user_stays_the_same) {
    provider->set_storage_path(folder.wstring().c_str());
    provider->set_app_id("app-1");
    provider->set_app_version("2.0");
    fake_cloud().answer_with(R"({"ids":["t9"],"settings":{"n":9}})");
    ASSERT_EQ(value_of("n", 0), "9");
    EXPECT_TRUE(fs::is_symlink(storage_file()));

    release();
    provider->remove_field("nothing-such");  // a save: the file is read first
    auto file = saved();                     // not const: a missing member reads as null
    EXPECT_EQ(file["cache"]["settings"], nlohmann::json::parse(R"({"n":9})"));
    EXPECT_EQ(file["fields"], nlohmann::json::parse(R"([{"name":"anon_id","value":"the-user"}])"));
    EXPECT_EQ(value_of("n"), "9");
}

TEST_F(provider_test, an_absent_file_is_logged_as_absent) {
    provider->set_storage_path(folder.wstring().c_str());
    EXPECT_TRUE(log_contains("load_config_from_file() - No config file: " + config_file().string() + ": "));
    EXPECT_FALSE(log_contains("Failed to open config file"));
    // An absent storage file is nothing stored: the first save writes one.
    EXPECT_EQ(provider->set_app_version("1.0"), status::ok);
    EXPECT_TRUE(fs::exists(storage_file()));
}

TEST_F(provider_test, a_config_file_caught_while_it_is_replaced_is_read_again) {
    write_text(config_file(), R"({"app_id":"from-the-fi)");  // cut short, as in the middle of a rewrite
    std::thread rewriter([this] {
        // Finishes the rewrite once the first read has failed.
        for (int i = 0; i < 2000 && !log_contains("Reading the config file again in 50 ms"); ++i)
            std::this_thread::sleep_for(1ms);
        write_text(folder / "new.json", R"({"app_id":"from-the-file"})");
        fs::rename(folder / "new.json", config_file());
    });
    provider->set_storage_path(folder.wstring().c_str());
    rewriter.join();
    provider->set_app_version("1.0");
    (void)value_of("n", 0);  // a refresh, to see which app id it sends
    ASSERT_FALSE(fake_cloud().requests().empty());
    EXPECT_EQ(fake_cloud().requests().back().app_id, "from-the-file");
}

}  // namespace

namespace {

// Swept where temporaries are made, at the first save into a folder: those
// of interrupted saves go; one written half a minute ago may belong to a save
// still under way in another process, and stays, as does what is not ours.
TEST_F(provider_test, the_first_save_removes_the_temporaries_of_interrupted_saves_only) {
    const fs::path leftover = folder / "splitrun_storage.json.4242.1.tmp";
    const fs::path recent = folder / "splitrun_storage.json.00000000deadbeef.tmp";
    const fs::path other = folder / "notes.4242.1.tmp";
    const struct {
        const fs::path& path;
        std::chrono::seconds age;
    } planted[] = {{leftover, 2h}, {recent, 30s}, {other, 2h}};
    for (const auto& file : planted) {
        write_text(file.path, "x");
        fs::last_write_time(file.path, fs::last_write_time(file.path) - file.age);
    }
    provider->set_storage_path(folder.wstring().c_str());
    EXPECT_TRUE(fs::exists(leftover));  // reading the folder leaves it
    EXPECT_EQ(provider->set_app_version("1.0"), status::ok);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(
        log_contains("save_module_data_to_file() - Removed 1 temporary files left by interrupted saves"));
}

}  // namespace
