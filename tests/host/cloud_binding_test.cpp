// Creating a provider binds the cloud library beside splitrun.dll: every
// failed step is status 7 with the reason in the log. This program runs from
// a folder of its own with a trace file that asks for a plain log file.
#include <gtest/gtest.h>
#include <windows.h>

#include <splitrun/build_settings.hpp>
#include <string>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_library.hpp"
#include "host/own_log.hpp"
#include "test_ciphertexts.hpp"

namespace {

namespace status = splitrun::status;
using splitrun::testing::host_library;
using splitrun::testing::read_own_log;

const std::wstring bin = SPLITRUN_TEST_BIN_DIR;
void* const untouched = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7e57));

std::int32_t create(host_library& library, void** object) {
    return library.create(splitrun::provider_object_name, &splitrun::settings_provider_id, object);
}

bool logged(const std::string& text) {
    return read_own_log().find(text) != std::string::npos;
}

std::string narrow(const std::wstring& text) {
    return {text.begin(), text.end()};  // the test folders are ASCII
}

TEST(cloud_binding, an_unusable_library_file_fails_creation_with_its_reason_and_path) {
    struct file_case {
        const wchar_t* folder;
        const char* reason;
    };
    const file_case cases[] = {
        {L"missing", "Exception building object: CreateFile failed: "},
        {L"unsigned", "Exception building object: Cirrox lib is not trusted; err: 1"},
        {L"altered", "Exception building object: Cirrox lib is not trusted; err: 1"},
        {L"no_connect_register", "Exception building object: Failed to load cirrox lib; err: 1"},
        {L"no_ask", "Exception building object: Failed to load cirrox lib; err: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::wstring folder = bin + L"cases\\" + c.folder + L"\\";
        host_library library(folder + L"splitrun.dll");
        void* object = untouched;
        EXPECT_EQ(create(library, &object), status::construction_failed);
        EXPECT_EQ(object, untouched);
        EXPECT_TRUE(logged(std::string("[SPLITRUN] :: QvCreateObject() - ") + c.reason));
        EXPECT_TRUE(logged("[SPLITRUN] :: cirrox_service::cirrox_service() - Library file tried: " +
                           narrow(folder) + "qvnc.dll"));
    }
}

TEST(cloud_binding, an_unusable_event_library_names_the_path_it_tried) {
    for (const wchar_t* case_folder : {L"qvec_missing", L"qvec_no_submit"}) {
        SCOPED_TRACE(narrow(case_folder));
        const std::wstring folder = bin + L"cases\\" + case_folder + L"\\";
        host_library library(folder + L"splitrun.dll");
        void* object = nullptr;
        ASSERT_EQ(create(library, &object), status::ok);
        // A key that deciphers: only then is the library file looked at.
        EXPECT_EQ(static_cast<splitrun::settings_provider*>(object)->enable_tolva_report(
                      splitrun::testing::recipe_keys[1].base64, "EV1"),
                  status::ok);
        library.destroy(splitrun::provider_object_name, object);
        EXPECT_TRUE(logged("[SPLITRUN] :: tolva_service::tolva_service() - Library file tried: " +
                           narrow(folder) + "qvec.dll"));
    }
}

TEST(cloud_binding, a_pinned_library_accepts_its_publisher_alone) {
    struct pin_case {
        const wchar_t* folder;
        bool created;
    };
    const pin_case cases[] = {
        {L"pinned", true},                // pins the test key; qvnc.dll signed with it
        {L"pinned_other_signer", false},  // the same library; qvnc.dll signed by another publisher
        {L"other_signer", true},          // pins nothing: any valid signature passes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.folder));
        host_library library(bin + L"cases\\" + c.folder + L"\\splitrun.dll");
        void* object = nullptr;
        const std::int32_t result = create(library, &object);
        EXPECT_EQ(result, c.created ? status::ok : status::construction_failed);
        if (result == status::ok) library.destroy(splitrun::provider_object_name, object);
    }
    EXPECT_TRUE(
        logged("[SPLITRUN] :: cirrox_service::cirrox_service() - Signer is not a pinned publisher: subject "
               "\"CN=splitrun "
               "other publisher\", key SHA-256 " SPLITRUN_OTHER_SIGNING_KEY_SHA256));
    EXPECT_TRUE(logged(
        "[SPLITRUN] :: QvCreateObject() - Exception building object: Cirrox lib is not trusted; err: 1"));
}

TEST(cloud_binding, a_missing_library_reports_the_system_code) {
    host_library library(bin + L"cases\\missing\\splitrun.dll");
    void* object = untouched;
    ASSERT_EQ(create(library, &object), status::construction_failed);
    // "CreateFile failed: " and the system's text for ERROR_FILE_NOT_FOUND.
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_FILE_NOT_FOUND,
                   0, text, sizeof text, nullptr);
    ASSERT_NE(text[0], '\0');
    std::string first_line(text);
    first_line = first_line.substr(0, first_line.find_first_of("\r\n"));
    EXPECT_TRUE(logged("Exception building object: CreateFile failed: " + first_line));
}

// The Unix path of a file of the test folders, which lie on Wine's Z: drive.
std::wstring unix_path(const std::wstring& path) {
    std::wstring unix = path.substr(2);
    for (wchar_t& c : unix)
        if (c == L'\\') c = L'/';
    return unix;
}

// qvnc.dll rewritten in place from outside Windows' share modes (a Linux process, as on a Wine prefix or a
// file server that does not enforce them) at a point of the check, by a test build of splitrun.dll: a
// provider comes up only with the file that was verified. Each case has a folder, and so a copy of the
// library, of its own: a library checks its cloud library once per load at most.
TEST(cloud_binding, a_library_rewritten_in_place_during_its_check_is_refused) {
    struct rewrite_case {
        const wchar_t* name;
        const wchar_t* first;        // qvnc.dll when the check begins
        const wchar_t* at_read;      // what it becomes once the check has read it (null: unchanged)
        const wchar_t* at_verified;  // and once it is verified, before the load
        const char* refusal;         // null: created
    };
    const rewrite_case cases[] = {
        {L"unchanged", L"signed.dll", nullptr, nullptr, nullptr},
        {L"unsigned_before_the_load", L"signed.dll", nullptr, L"unsigned.dll",
         "The loaded module is not the file that was checked: the module differs from the file at offset "},
        {L"signed_for_the_check_alone", L"unsigned.dll", L"signed.dll", L"unsigned.dll",
         "The library file read is not shown to be the file that was verified: it changed while it was "
         "checked: its digest is not the signed one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        const std::wstring folder = bin + L"cases\\rewriting\\" + c.name + L"\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW((bin + L"cases\\rewriting\\splitrun.dll").c_str(),
                              (folder + L"splitrun.dll").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((bin + L"qvnc.dll").c_str(), (folder + L"signed.dll").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((bin + L"cases\\link_unsigned\\qvnc.dll").c_str(),
                              (folder + L"unsigned.dll").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((folder + c.first).c_str(), (folder + L"qvnc.dll").c_str(), FALSE));
        const auto rewrite_with = [&](const wchar_t* variable, const wchar_t* file) {
            SetEnvironmentVariableW(variable, file != nullptr ? unix_path(folder + file).c_str() : nullptr);
        };
        rewrite_with(L"SPLITRUN_TEST_REWRITE_AT_READ", c.at_read);
        rewrite_with(L"SPLITRUN_TEST_REWRITE_AT_VERIFIED", c.at_verified);

        host_library library(folder + L"splitrun.dll");
        void* object = untouched;
        const std::int32_t result = create(library, &object);
        rewrite_with(L"SPLITRUN_TEST_REWRITE_AT_READ", nullptr);
        rewrite_with(L"SPLITRUN_TEST_REWRITE_AT_VERIFIED", nullptr);
        if (c.refusal == nullptr) {
            ASSERT_EQ(result, status::ok);
            library.destroy(splitrun::provider_object_name, object);
            continue;
        }
        EXPECT_EQ(result, status::construction_failed);
        EXPECT_EQ(object, untouched);
        EXPECT_TRUE(logged(std::string("[SPLITRUN] :: cirrox_service::cirrox_service() - ") + c.refusal));
        EXPECT_TRUE(logged("[SPLITRUN] :: cirrox_service::cirrox_service() - Library file tried: " +
                           narrow(folder) + "qvnc.dll"));
    }
}

class scripted_binding : public ::testing::Test {
protected:
    splitrun::testing::fake_qvnc_driver qvnc{bin};
    host_library library{bin + L"splitrun.dll"};
};

TEST_F(scripted_binding, failing_library_calls_fail_creation_and_unload_cleanly) {
    struct step_case {
        void (*script)(splitrun::testing::fake_qvnc_driver&);
        const char* reason;
        int uninit_calls;
    };
    const step_case cases[] = {
        {[](auto& q) { q.set_init_status(5); }, "Failed to init cirrox lib; err: 5", 0},
        {[](auto& q) { q.set_callback_status(9); }, "Failed to set cloud up callback; err: 9", 1},
        {[](auto& q) { q.set_get_option_status(-4); }, "Failed to get cloud status; err: -4", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        qvnc.reset();
        c.script(qvnc);
        void* object = untouched;
        EXPECT_EQ(create(library, &object), status::construction_failed);
        EXPECT_EQ(object, untouched);
        EXPECT_TRUE(logged(std::string("Exception building object: ") + c.reason));
        EXPECT_EQ(qvnc.record().uninit_calls, c.uninit_calls);
    }
}

TEST_F(scripted_binding, a_provider_holds_the_client_from_creation_to_destruction) {
    for (std::int32_t cloud_status : {0, 2}) {
        SCOPED_TRACE(cloud_status);
        qvnc.reset();
        qvnc.set_cloud_status(cloud_status);
        void* object = nullptr;
        ASSERT_EQ(create(library, &object), status::ok);
        EXPECT_TRUE(logged(cloud_status == 0 ? "Cloud status: true" : "Cloud status: false"));
        EXPECT_EQ(qvnc.record().init_calls, 1);
        EXPECT_EQ(qvnc.record().uninit_calls, 0);
        library.destroy(splitrun::provider_object_name, object);
        const auto record = qvnc.record();
        EXPECT_EQ(record.callback_removals, 1);
        EXPECT_EQ(record.uninit_calls, 1);
    }
    EXPECT_TRUE(logged("[SPLITRUN] :: settings_provider_impl::~settings_provider_impl() - Object destroyed"));
}

TEST_F(scripted_binding, the_log_header_shows_the_library_file_version) {
    void* object = nullptr;
    ASSERT_EQ(create(library, &object), status::ok);  // its lines flush the header out too
    library.destroy(splitrun::provider_object_name, object);
    const std::string version = std::to_string(splitrun::build_settings::version_major) + "." +
                                std::to_string(splitrun::build_settings::version_minor) + "." +
                                std::to_string(splitrun::build_settings::version_patch) + ".0";
    // Text mode stores each line end as CR LF.
    EXPECT_TRUE(logged(">Version    : " + version + "\r\n"));
}

TEST_F(scripted_binding, an_unoffered_id_builds_and_destroys_the_provider) {
    const splitrun::interface_id unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    void* object = untouched;
    EXPECT_EQ(library.create(splitrun::provider_object_name, &unknown, &object),
              status::interface_not_offered);
    EXPECT_EQ(object, untouched);
    const auto record = qvnc.record();
    EXPECT_EQ(record.init_calls, 1);
    EXPECT_EQ(record.uninit_calls, 1);
}

}  // namespace
