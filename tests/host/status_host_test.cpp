// The status interface through the DLL, against the stand-in cloud: reached
// by its id from a provider, the snapshot's state and reasons after the
// usual ways a start goes, and a storage folder made at the first save or
// reported when it cannot be.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <splitrun/settings_status.hpp>
#include <string>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_fixture.hpp"
#include "host/own_log.hpp"

namespace {

namespace status = splitrun::status;
namespace state = splitrun::provider_state;
namespace outcome = splitrun::file_outcome;

const std::wstring bin = SPLITRUN_TEST_BIN_DIR;

constexpr char cloud_answer[] = R"({"jsonrpc":"2.0","id":2,"result":{"settings":{"a":1},"ids":["c1"]}})";
constexpr char stored_document[] =
    R"({"app_version":"2.0","cache":{"ids":["t1"],"last_update":1700000000,"settings":{"a":5}},)"
    R"("fields":[],"version":1})";

class status_host : public splitrun::testing::host_fixture {
protected:
    status_host() : host_fixture(bin + L"splitrun.dll"), qvnc(bin) {
        qvnc.set_answer(cloud_answer, fake_qvnc_text_response);
    }

    static splitrun::settings_status& status_of(splitrun::settings_provider* provider) {
        splitrun::settings_status* found = splitrun::status_interface_of(*provider);
        EXPECT_NE(found, nullptr);
        return *found;
    }
    static splitrun::status_snapshot snapshot_of(splitrun::settings_provider* provider) {
        splitrun::status_snapshot snapshot;
        EXPECT_EQ(status_of(provider).get_status(snapshot), status::ok);
        return snapshot;
    }
    static std::int32_t read(splitrun::settings_provider* provider, std::int32_t cached_only) {
        splitrun::string value;
        return provider->get_value("a", value, 300, cached_only);
    }

    splitrun::testing::fake_qvnc_driver qvnc;
};

TEST_F(status_host, the_status_interface_is_reached_from_a_provider_by_its_id_alone) {
    auto* provider = create();
    void* status_pointer = provider->query_interface(splitrun::settings_status_id);
    ASSERT_NE(status_pointer, nullptr);
    EXPECT_NE(status_pointer, static_cast<void*>(provider));  // an interface of its own
    // Either interface answers for both, and for the root.
    auto* status = static_cast<splitrun::settings_status*>(status_pointer);
    EXPECT_EQ(status->query_interface(splitrun::settings_provider_id), provider);
    EXPECT_EQ(status->query_interface(splitrun::base_interface_id), provider);
    EXPECT_EQ(status->query_interface(splitrun::settings_status_id), status_pointer);
    // One byte off in either half is another id.
    for (int byte : {0, 15}) {
        splitrun::interface_id other = splitrun::settings_status_id;
        reinterpret_cast<unsigned char*>(&other)[byte] ^= 1;
        EXPECT_EQ(provider->query_interface(other), nullptr) << byte;
        EXPECT_EQ(status->query_interface(other), nullptr) << byte;
    }
    destroy(provider);

    // The factory hands out the provider only: QvDestroyObject takes its address.
    void* object = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(library.create(splitrun::provider_object_name, &splitrun::settings_status_id, &object),
              status::interface_not_offered);
    EXPECT_EQ(object, reinterpret_cast<void*>(0x1234));
}

TEST_F(status_host, the_state_after_each_way_a_start_goes) {
    struct start_case {
        const char* what;
        bool stored;                // a storage file from an earlier run
        std::int32_t cloud_status;  // the stand-in's cloud at start: 0 up
        std::int32_t ask_status;    // the stand-in's ask: 0 answers
        bool version;               // set_app_version called
        std::int32_t read_result;   // of a read that refreshes
        std::int32_t expected_state;
        const char* reason;  // in last_failure_reason
        std::int32_t expected_load;
    };
    const start_case cases[] = {
        {"no cloud, nothing stored", false, 1, 0, true, status::refresh_failed, state::unavailable,
         "the cloud did not answer within 300 ms", outcome::absent},
        {"a failed refresh with stored values", true, 0, 7, true, status::refresh_failed, state::stale,
         "the cloud library's request failed with status 7", outcome::done},
        {"a successful refresh", true, 0, 0, true, status::ok, state::fresh, "", outcome::done},
        {"no app version", false, 0, 0, false, status::refresh_failed, state::unavailable,
         "no app version set", outcome::absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(storage_file());
        if (c.stored) std::ofstream(storage_file(), std::ios::binary) << stored_document;
        qvnc.set_cloud_status(c.cloud_status);
        qvnc.set_ask_status(c.ask_status);
        auto* provider = create();
        EXPECT_EQ(snapshot_of(provider).state, state::starting);
        provider->set_storage_path(folder.c_str());
        provider->set_app_id("host-app");
        if (c.version && !c.stored) provider->set_app_version("1.0");
        EXPECT_EQ(snapshot_of(provider).state, state::starting);
        EXPECT_EQ(read(provider, 0), c.read_result);

        const splitrun::status_snapshot snapshot = snapshot_of(provider);
        EXPECT_EQ(snapshot.state, c.expected_state) << splitrun::provider_state_text(snapshot.state);
        const std::string reason = snapshot.last_failure_reason.GetText();
        if (*c.reason == '\0') {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        }
        EXPECT_EQ(snapshot.last_failure_time != 0, c.read_result != status::ok);
        EXPECT_EQ(snapshot.last_failure_status, c.read_result);
        EXPECT_EQ(snapshot.last_success_time != 0, c.read_result == status::ok);
        EXPECT_EQ(snapshot.storage_load, c.expected_load);
        EXPECT_EQ(snapshot.cloud_library, splitrun::library_state::loaded);
        EXPECT_EQ(snapshot.cloud_up, c.cloud_status == 0 ? 1 : 0);
        EXPECT_EQ(snapshot.event_library, splitrun::library_state::not_loaded);
        EXPECT_EQ(snapshot.overrides, splitrun::overrides_state::not_allowed);
        EXPECT_EQ(std::filesystem::path(snapshot.storage_folder.GetText()).filename(),
                  std::filesystem::path(folder).filename());
        destroy(provider);
    }
    qvnc.set_cloud_status(0);
    qvnc.set_ask_status(0);
}

TEST_F(status_host, a_missing_storage_folder_is_made_at_the_first_save) {
    const std::filesystem::path missing = std::filesystem::path(folder) / "not" / "made" / "yet";
    auto* provider = create();
    provider->set_storage_path(missing.c_str());
    EXPECT_EQ(snapshot_of(provider).storage_load, outcome::absent);
    EXPECT_EQ(provider->set_app_version("1.0"), status::ok);  // saves

    EXPECT_TRUE(std::filesystem::exists(missing / "splitrun_storage.json"));
    const splitrun::status_snapshot snapshot = snapshot_of(provider);
    EXPECT_EQ(snapshot.storage_save, outcome::done);
    EXPECT_NE(snapshot.storage_save_time, 0);
    EXPECT_EQ(snapshot.storage_save_reason.GetText(), std::string());
    destroy(provider);
    EXPECT_NE(splitrun::testing::read_own_log().find("Storage folder made: " + missing.string()),
              std::string::npos);
}

TEST_F(status_host, a_storage_folder_that_cannot_be_made_is_in_the_snapshot) {
    // A file stands where a level of the folder would be.
    std::ofstream(std::filesystem::path(folder) / "a-file") << "x";
    const std::filesystem::path impossible = std::filesystem::path(folder) / "a-file" / "storage";
    auto* provider = create();
    provider->set_storage_path(impossible.c_str());
    provider->set_app_id("host-app");
    EXPECT_EQ(provider->set_app_version("1.0"), status::ok);  // kept in memory, not saved
    EXPECT_EQ(read(provider, 0), status::ok);                 // the cloud still serves

    const splitrun::status_snapshot snapshot = snapshot_of(provider);
    EXPECT_EQ(snapshot.state, state::fresh);
    EXPECT_EQ(snapshot.storage_save, outcome::failed);
    EXPECT_NE(snapshot.storage_save_error, 0u);
    EXPECT_NE(std::string(snapshot.storage_save_reason.GetText()).find("storage"), std::string::npos)
        << snapshot.storage_save_reason.GetText();
    destroy(provider);
    EXPECT_NE(splitrun::testing::read_own_log().find("Storage folder could not be made: "),
              std::string::npos);
}

}  // namespace
