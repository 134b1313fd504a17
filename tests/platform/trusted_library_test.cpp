// The trusted-load sequence in process, against the stand-ins signed by the
// test certificate and by another publisher, with the pin lists given.
#include "platform/trust/trusted_library.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files/file_handle.hpp"
#include "platform/pe/pe_layout.hpp"
#include "platform/system/wide_text.hpp"
#include "platform/trust/module_directory.hpp"
#include "support/log_capture.hpp"

namespace {

using splitrun::open_trusted_library;
using splitrun::testing::log_contains;

const std::wstring bin = splitrun::get_module_directory(nullptr);
constexpr char tag[] = "[SPLITRUN] :: trust_test() - ";
constexpr char untrusted[] = "Test lib is not trusted";
const std::string test_key = SPLITRUN_TEST_SIGNING_KEY_SHA256;
const std::string other_key = SPLITRUN_OTHER_SIGNING_KEY_SHA256;

std::string refusal(const std::wstring& folder, const std::string& pins) {
    try {
        open_trusted_library(folder, L"qvnc.dll", untrusted, tag, pins);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

TEST(publisher_pins, decide_which_valid_signatures_pass) {
    struct pin_case {
        const char* what;
        std::string pins;
        const wchar_t* folder;
        bool accepted;
    };
    const pin_case cases[] = {
        {"empty list, test signer", "", L"", true},
        {"empty list, other signer", "", L"cases\\other_signer\\", true},
        {"test key pinned, test signer", test_key, L"", true},
        {"test key pinned, other signer", test_key, L"cases\\other_signer\\", false},
        {"other key pinned, test signer", other_key, L"", false},
        {"both pinned, other signer", test_key + other_key, L"cases\\other_signer\\", true},
        {"both pinned, test signer", other_key + test_key, L"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const splitrun::testing::scoped_log_capture log;
        const std::wstring folder = bin + c.folder;
        EXPECT_EQ(refusal(folder, c.pins), c.accepted ? "accepted" : std::string(untrusted) + "; err: 1");
        if (c.accepted) continue;
        const bool test_signed = c.folder[0] == L'\0';
        const std::string subject = test_signed ? "CN=splitrun test signing" : "CN=splitrun other publisher";
        EXPECT_TRUE(log_contains(std::string(tag) + "Signer is not a pinned publisher: subject \"" + subject +
                                 "\", key SHA-256 " + (test_signed ? test_key : other_key)));
        EXPECT_TRUE(log_contains(std::string(tag) +
                                 "Library file tried: " + splitrun::to_utf8(folder + L"qvnc.dll")));
    }
}

TEST(trusted_library, is_loaded_from_where_the_open_file_lies) {
    // cases\linked is a symbolic link to cases\other_signer.
    const auto trusted = open_trusted_library(bin + L"cases\\linked\\", L"qvnc.dll", untrusted, tag, "");
    EXPECT_EQ(trusted.path, bin + L"cases\\other_signer\\qvnc.dll");
    EXPECT_EQ(trusted.signer.subject, "CN=splitrun other publisher");
}

TEST(trusted_library, a_missing_file_fails_at_the_open_and_names_the_path) {
    const splitrun::testing::scoped_log_capture log;
    const std::wstring folder = bin + L"cases\\missing\\";
    try {
        open_trusted_library(folder, L"qvnc.dll", untrusted, tag, "");
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(std::string(error.what()).rfind("CreateFile failed: ", 0), 0u);
    }
    EXPECT_TRUE(
        log_contains(std::string(tag) + "Library file tried: " + splitrun::to_utf8(folder + L"qvnc.dll")));
}

TEST(trusted_library, accepts_only_a_module_that_maps_the_checked_file_wherever_it_lies) {
    const auto trusted = open_trusted_library(bin, L"qvnc.dll", untrusted, tag, "");
    // The checked file's module is relocated: its preferred addresses are
    // taken before it is loaded.
    std::vector<std::byte> start(4096);
    splitrun::pe::layout file;
    ASSERT_TRUE(splitrun::read_at(trusted.file.get(), 0, start));
    ASSERT_EQ(splitrun::pe::read_layout(start, file), "");
    void* taken = VirtualAlloc(reinterpret_cast<void*>(file.image_base), file.size_of_image, MEM_RESERVE,
                               PAGE_NOACCESS);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(taken), file.image_base);
    HMODULE same = LoadLibraryW(trusted.path.c_str());
    VirtualFree(taken, 0, MEM_RELEASE);
    // Byte for byte a different file: the same code signed by another publisher.
    HMODULE other = LoadLibraryW((bin + L"cases\\other_signer\\qvnc.dll").c_str());
    ASSERT_NE(other, nullptr);
    ASSERT_NE(same, nullptr);
    ASSERT_NE(other, same);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(same), file.image_base);
    {
        const splitrun::testing::scoped_log_capture log;
        std::vector<splitrun::unique_module> held;
        EXPECT_FALSE(trusted.accepts(other, tag, held));
        // The signatures differ, and so do the headers that point at them.
        EXPECT_TRUE(
            log_contains(std::string(tag) +
                         "The loaded module is not the file that was checked: the module differs from the "
                         "file at offset 0x"));
        EXPECT_TRUE(
            log_contains(std::string(tag) + "Library file tried: " + splitrun::to_utf8(trusted.path)));
    }
    {
        const splitrun::testing::scoped_log_capture log;
        std::vector<splitrun::unique_module> held;
        EXPECT_TRUE(trusted.accepts(same, tag, held));
        EXPECT_TRUE(held.empty());  // it delay-loads nothing
        EXPECT_TRUE(splitrun::testing::captured_log_lines().empty());
    }
    FreeLibrary(other);
    FreeLibrary(same);
}

}  // namespace
