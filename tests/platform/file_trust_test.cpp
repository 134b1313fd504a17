// The signature check: the embedded step for real under Wine, through the
// open handle, with the signer it reports; the catalog step's decisions
// through scripted system calls (Wine cannot make catalogs).
#include "platform/trust/file_trust.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files/file_handle.hpp"
#include "platform/pe/pe_layout.hpp"
#include "platform/system/win_error.hpp"
#include "platform/trust/module_directory.hpp"
#include "platform/trust/signed_image.hpp"
#include "platform/trust/trust_steps.hpp"

namespace {

using splitrun::verify_file_trust;
namespace trust = splitrun::trust;

const std::wstring bin = splitrun::get_module_directory(nullptr);
constexpr LONG no_signature = static_cast<LONG>(0x800B0100);
constexpr LONG bad_digest = static_cast<LONG>(0x80096010);

TEST(file_trust, embedded_signatures_and_their_signers_as_wine_checks_them) {
    struct file_case {
        const wchar_t* path;
        bool trusted;
        const char* subject;  // of the signer, when trusted
        const char* key_sha256;
    };
    const file_case cases[] = {
        {L"qvnc.dll", true, "CN=splitrun test signing", SPLITRUN_TEST_SIGNING_KEY_SHA256},
        {L"cases\\other_signer\\qvnc.dll", true, "CN=splitrun other publisher",
         SPLITRUN_OTHER_SIGNING_KEY_SHA256},
        // Neither has a catalog, so the catalog step ends with the error cleared.
        {L"cases\\unsigned\\qvnc.dll", false, "", ""},
        {L"cases\\altered\\qvnc.dll", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + wcslen(c.path)));
        const splitrun::file_handle file(bin + c.path);
        std::error_code error = splitrun::win_error(1234);
        trust::publisher signer{"stale", "stale"};
        EXPECT_EQ(verify_file_trust(file.get(), file.path(), error, signer), c.trusted);
        EXPECT_EQ(error.value(), 0);
        EXPECT_EQ(signer.subject, c.subject);
        EXPECT_EQ(signer.key_sha256, c.key_sha256);  // as openssl hashes the certificate's key
    }
}

TEST(file_trust, data_hidden_in_the_certificate_table_makes_the_embedded_signature_void) {
    // Sixteen bytes appended inside the signature's entry: the digest leaves
    // the table out, and Wine's WinTrust has no padding check.
    const splitrun::file_handle file(bin + L"cases\\padded\\qvnc.dll");
    trust::file_info info{sizeof(trust::file_info), file.path().c_str(), file.get(), nullptr};
    trust::publisher signer;
    trust::rewind(file.get());
    ASSERT_EQ(trust::verify_and_read_signer(splitrun::wintrust(), trust::choice_file, &info, signer), 0)
        << "WinTrust itself refuses the padded file: the case shows nothing here";
    std::error_code error;
    EXPECT_FALSE(verify_file_trust(file.get(), file.path(), error, signer));
    EXPECT_EQ(error.value(), 0);  // no catalog holds it either
    EXPECT_TRUE(signer.key_sha256.empty());
}

TEST(file_trust, the_open_file_is_judged_whatever_its_name_now_leads_to) {
    // Two handles on two different files: each verdict follows its handle, not the name given beside it.
    const splitrun::file_handle unsigned_file(bin + L"cases\\unsigned\\qvnc.dll");
    const splitrun::file_handle signed_file(bin + L"qvnc.dll");
    std::error_code error;
    trust::publisher signer;
    EXPECT_FALSE(verify_file_trust(unsigned_file.get(), signed_file.path(), error, signer));
    EXPECT_TRUE(verify_file_trust(signed_file.get(), unsigned_file.path(), error, signer));
    EXPECT_EQ(signer.subject, "CN=splitrun test signing");
}

// The whole file as the check reads it.
std::vector<std::byte> bytes_of(const splitrun::file_handle& file) {
    std::uint64_t size = 0;
    EXPECT_TRUE(splitrun::file_size(file.get(), size));
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    EXPECT_TRUE(splitrun::read_at(file.get(), 0, bytes));
    return bytes;
}

TEST(file_trust, the_signed_digest_binds_the_verdict_to_the_bytes_read) {
    const splitrun::file_handle file(bin + L"qvnc.dll");
    std::error_code error;
    trust::publisher signer;
    trust::signed_digest vouched;
    ASSERT_TRUE(verify_file_trust(file.get(), file.path(), error, signer, splitrun::wintrust(), &vouched));
    EXPECT_STREQ(vouched.algorithm, BCRYPT_SHA256_ALGORITHM);  // as osslsigncode -h sha256 signs
    EXPECT_EQ(vouched.value.size(), 32u);

    const std::vector<std::byte> read = bytes_of(file);
    splitrun::pe::layout layout;
    ASSERT_EQ(splitrun::pe::read_layout(std::span(read).first(4096), layout), "");
    const auto changed = [&](std::uint64_t at) {
        std::vector<std::byte> copy = read;
        copy[at] ^= std::byte{0x01};
        return copy;
    };
    const struct {
        const char* what;
        std::vector<std::byte> bytes;
        trust::signed_digest digest;
        const char* problem;
    } cases[] = {
        {"the file as read", read, vouched, ""},
        {"a byte of code changed", changed(layout.sections.front().file_offset), vouched,
         "it changed while it was checked: its digest is not the signed one"},
        {"a byte of the headers changed", changed(2), vouched,
         "it changed while it was checked: its digest is not the signed one"},
        // What the digest leaves out, as the signature does.
        {"the checksum changed", changed(layout.checksum_field), vouched, ""},
        {"a byte of the certificate table changed",
         changed(layout.entry(splitrun::pe::directory::security).rva + 8), vouched, ""},
        {"the digest of another algorithm",
         read,
         {BCRYPT_SHA1_ALGORITHM, vouched.value},
         "it changed while it was checked: its digest is not the signed one"},
        {"no digest vouched for", read, {}, "the digest that its signature signs cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(splitrun::compare_with_signed_digest(c.bytes, c.digest), c.problem);
    }
}

TEST(file_trust, unavailable_system_functions_make_the_file_untrusted_with_the_reason) {
    splitrun::wintrust_api missing = splitrun::wintrust();
    missing.error = ERROR_MOD_NOT_FOUND;
    const splitrun::file_handle file(bin + L"qvnc.dll");
    std::error_code error;
    trust::publisher signer;
    EXPECT_FALSE(verify_file_trust(file.get(), file.path(), error, signer, missing));
    EXPECT_EQ(error.value(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(&error.category(), &splitrun::win_error_category());
    EXPECT_TRUE(signer.key_sha256.empty());
}

// A scripted run of the WinTrust table, to reach the catalog decisions that
// Wine cannot make (it has no catalogs, no SHA-256 catalog administrator and
// no CryptCATAdminCalcHashFromFileHandle2). The scripted signer lookup
// records whose state it was asked about and stops there: the certificate
// itself is described by the real step above.
enum pass_index : std::size_t { sha256_pass = 0, sha1_pass = 1 };

// What one pass over the catalogs of one hash algorithm does.
struct pass_script {
    bool acquire_fails = false;
    DWORD first_hash_error = ERROR_INSUFFICIENT_BUFFER;  // the size query normally fails with 122
    bool first_hash_fails = true;
    bool second_hash_fails = false;
    std::vector<bool> info_fails;       // per catalog
    std::vector<LONG> catalog_results;  // per catalog; the count of catalogs
    // What happened:
    bool acquired = false;
    bool released = false;
    int enum_calls = 0;
    std::vector<HANDLE> previous_seen;
    std::vector<HANDLE> released_catalogs;
    std::vector<std::wstring> member_tags;  // of each catalog verification
    std::vector<HANDLE> admins_passed;      // hCatAdmin of each catalog verification
};

struct script {
    LONG embedded = no_signature;
    bool second_generation = true;  // CryptCATAdminAcquireContext2 and ...Hash...2 bound
    pass_script passes[2];
    // What happened:
    std::vector<HANDLE> states_opened;  // by verifying calls
    std::vector<HANDLE> states_closed;
    std::vector<HANDLE> signer_states;  // whose signer was read
    std::vector<std::size_t> pass_order;
};
script* current = nullptr;

// Handles of a pass: its administrator, catalog n, the state of catalog n's verification.
HANDLE fake_admin(std::size_t pass) {
    return reinterpret_cast<HANDLE>(0x200 + pass);
}
HANDLE catalog_handle(std::size_t pass, std::size_t index) {
    return reinterpret_cast<HANDLE>(0x1000 * (pass + 1) + index);
}
HANDLE catalog_state(std::size_t pass, std::size_t index) {
    return reinterpret_cast<HANDLE>(0x10000 * (pass + 1) + index);
}
HANDLE embedded_state = reinterpret_cast<HANDLE>(0x3000);
std::size_t pass_of(HANDLE admin) {
    return reinterpret_cast<std::uintptr_t>(admin) - 0x200;
}
// The hash each pass computes: 32 bytes 0xA0.. for SHA-256, 20 bytes 0x01.. for SHA-1.
DWORD hash_size(std::size_t pass) {
    return pass == sha256_pass ? 32 : 20;
}
BYTE hash_byte(std::size_t pass, DWORD i) {
    return static_cast<BYTE>(pass == sha256_pass ? 0xA0 + i : 0x01 + i);
}

BOOL scripted_hash(std::size_t pass, DWORD* size, BYTE* hash) {
    pass_script& p = current->passes[pass];
    if (hash == nullptr) {
        *size = hash_size(pass);
        SetLastError(p.first_hash_error);
        return p.first_hash_fails ? FALSE : TRUE;
    }
    for (DWORD i = 0; i < *size; ++i) hash[i] = hash_byte(pass, i);
    SetLastError(ERROR_INVALID_DATA);
    return p.second_hash_fails ? FALSE : TRUE;
}

BOOL scripted_acquire(std::size_t pass, HCATADMIN* admin) {
    pass_script& p = current->passes[pass];
    current->pass_order.push_back(pass);
    SetLastError(ERROR_NOT_SUPPORTED);
    if (p.acquire_fails) return FALSE;
    p.acquired = true;
    *admin = fake_admin(pass);
    return TRUE;
}

splitrun::wintrust_api scripted_table(bool second_generation) {
    splitrun::wintrust_api api{};
    api.verify_trust = [](HWND, GUID*, void* data) -> LONG {
        auto* request = static_cast<trust::wintrust_data*>(data);
        if (request->dwStateAction == trust::state_action_close) {
            current->states_closed.push_back(request->hWVTStateData);
            return 0;
        }
        if (request->dwUnionChoice == trust::choice_file) {
            request->hWVTStateData = embedded_state;
            current->states_opened.push_back(embedded_state);
            return current->embedded;
        }
        auto* member = static_cast<trust::catalog_member_info*>(request->pInfo);
        const std::size_t pass = pass_of(member->hCatAdmin);
        pass_script& p = current->passes[pass];
        p.member_tags.push_back(member->pcwszMemberTag != nullptr ? member->pcwszMemberTag : L"(none)");
        p.admins_passed.push_back(member->hCatAdmin);
        // The catalog just enumerated is the one being verified.
        const std::size_t catalog = static_cast<std::size_t>(p.enum_calls - 1);
        request->hWVTStateData = catalog_state(pass, catalog);
        current->states_opened.push_back(request->hWVTStateData);
        return p.catalog_results.at(catalog);
    };
    api.provider_data_from_state_data = [](HANDLE state) -> CRYPT_PROVIDER_DATA* {
        current->signer_states.push_back(state);
        return nullptr;
    };
    api.calc_hash_from_file_handle = [](HANDLE, DWORD* size, BYTE* hash, DWORD) -> BOOL {
        return scripted_hash(sha1_pass, size, hash);
    };
    api.acquire_context = [](HCATADMIN* admin, const GUID*, DWORD) -> BOOL {
        return scripted_acquire(sha1_pass, admin);
    };
    if (second_generation) {
        api.calc_hash_from_file_handle2 = [](HCATADMIN admin, HANDLE, DWORD* size, BYTE* hash,
                                             DWORD) -> BOOL {
            EXPECT_EQ(admin, fake_admin(sha256_pass));
            return scripted_hash(sha256_pass, size, hash);
        };
        api.acquire_context2 = [](HCATADMIN* admin, const GUID*, const WCHAR* algorithm,
                                  const CERT_STRONG_SIGN_PARA*, DWORD) -> BOOL {
            EXPECT_STREQ(algorithm, L"SHA256");
            return scripted_acquire(sha256_pass, admin);
        };
    }
    api.enum_catalog_from_hash = [](HCATADMIN admin, BYTE* hash, DWORD size, DWORD,
                                    HCATINFO* previous) -> HCATINFO {
        const std::size_t pass = pass_of(admin);
        pass_script& p = current->passes[pass];
        EXPECT_EQ(size, hash_size(pass));
        EXPECT_EQ(hash[0], hash_byte(pass, 0));
        p.previous_seen.push_back(*previous);
        const std::size_t index = p.enum_calls++;
        return index < p.catalog_results.size() ? catalog_handle(pass, index) : nullptr;
    };
    api.catalog_info_from_context = [](HCATINFO catalog, CATALOG_INFO* info, DWORD) -> BOOL {
        const std::size_t value = reinterpret_cast<std::uintptr_t>(catalog);
        const pass_script& p = current->passes[value / 0x1000 - 1];
        const std::size_t index = value % 0x1000;
        if (index < p.info_fails.size() && p.info_fails[index]) return FALSE;
        wcscpy(info->wszCatalogFile, L"C:\\catalog.cat");
        return TRUE;
    };
    api.release_catalog_context = [](HCATADMIN admin, HCATINFO catalog, DWORD) -> BOOL {
        current->passes[pass_of(admin)].released_catalogs.push_back(catalog);
        return TRUE;
    };
    api.release_context = [](HCATADMIN admin, DWORD) -> BOOL {
        current->passes[pass_of(admin)].released = true;
        return TRUE;
    };
    return api;
}
const splitrun::wintrust_api second_generation_calls = scripted_table(true);
const splitrun::wintrust_api first_generation_calls = scripted_table(false);

struct outcome {
    bool trusted;
    int error;
    std::vector<HANDLE> signer_states;  // the verifications whose signer was read
    bool operator==(const outcome&) const = default;
};

void PrintTo(const outcome& o, std::ostream* out) {
    *out << "{trusted " << o.trusted << ", error " << o.error << ", " << o.signer_states.size()
         << " signers read}";
}

outcome run(script& s, const wchar_t* file_name = L"qvnc.dll") {
    // A real handle: the check rewinds it before each step, and reads its certificate table.
    const splitrun::file_handle file(bin + file_name);
    current = &s;
    std::error_code error;
    trust::publisher signer;
    trust::signed_digest vouched{L"stale", {1}};
    const bool trusted =
        verify_file_trust(file.get(), L"C:\\dir\\lib.dll", error, signer,
                          s.second_generation ? second_generation_calls : first_generation_calls, &vouched);
    current = nullptr;
    EXPECT_TRUE(signer.subject.empty());  // the script describes no certificate
    // A catalog that verified vouches for the hash it lists the file by; the scripted embedded signature
    // has no state to read a digest from, and a file not trusted has nothing vouched for.
    const bool by_catalog = trusted && !s.signer_states.empty() && s.signer_states.back() != embedded_state;
    if (by_catalog) {
        const std::size_t pass = reinterpret_cast<std::uintptr_t>(s.signer_states.back()) / 0x10000 - 1;
        std::vector<BYTE> listed(hash_size(pass));
        for (DWORD i = 0; i < listed.size(); ++i) listed[i] = hash_byte(pass, i);
        EXPECT_STREQ(vouched.algorithm, pass == sha256_pass ? L"SHA256" : L"SHA1");
        EXPECT_EQ(vouched.value, listed);
    } else {
        EXPECT_EQ(vouched.algorithm, nullptr);
        EXPECT_TRUE(vouched.value.empty());
    }
    return {trusted, error.value(), s.signer_states};
}

std::wstring expected_tag(std::size_t pass) {
    std::wstring tag;
    for (DWORD i = 0; i < hash_size(pass); ++i) {
        wchar_t digits[3];
        swprintf(digits, 3, L"%02X", hash_byte(pass, i));
        tag += digits;
    }
    return tag;
}

TEST(catalog_step, decides_trust_the_error_code_and_the_signer_as_it_goes) {
    struct decision_case {
        const char* what;
        script s;
        outcome expected;
        std::vector<std::size_t> passes;  // the passes that acquired an administrator, in order
    };
    auto with = [](auto change) {
        script s;
        change(s);
        return s;
    };
    const decision_case cases[] = {
        {"embedded signature valid",
         with([](script& s) { s.embedded = 0; }),
         {true, 0, {embedded_state}},
         {}},
        {"not trusted, no catalog: error cleared",
         with([](script& s) { s.embedded = trust::subject_not_trusted; }),
         {false, 0, {}},
         {sha256_pass, sha1_pass}},
        {"a SHA-256 catalog verifies: its signer counts, no SHA-1 pass",
         with([](script& s) {
             s.passes[sha256_pass].catalog_results = {bad_digest, 0};
         }),
         {true, 0, {catalog_state(sha256_pass, 1)}},
         {sha256_pass}},
        {"no SHA-256 catalog, a SHA-1 one verifies",
         with([](script& s) {
             s.passes[sha1_pass].catalog_results = {trust::subject_not_trusted, 0};
         }),
         {true, 0, {catalog_state(sha1_pass, 1)}},
         {sha256_pass, sha1_pass}},
        {"a system without the SHA-256 functions: the SHA-1 pass alone",
         with([](script& s) {
             s.second_generation = false;
             s.passes[sha1_pass].catalog_results = {0};
         }),
         {true, 0, {catalog_state(sha1_pass, 0)}},
         {sha1_pass}},
        {"no SHA-256 administrator: not an error of the check",
         with([](script& s) { s.passes[sha256_pass].acquire_fails = true; }),
         {false, 0, {}},
         {sha256_pass, sha1_pass}},
        {"a SHA-256 failure stays when no SHA-1 catalog decides",
         with([](script& s) { s.passes[sha256_pass].catalog_results = {bad_digest}; }),
         {false, bad_digest, {}},
         {sha256_pass, sha1_pass}},
        {"catalog info fails: skipped",
         with([](script& s) {
             s.passes[sha1_pass].info_fails = {true};
             s.passes[sha1_pass].catalog_results = {bad_digest, 0};
         }),
         {true, 0, {catalog_state(sha1_pass, 1)}},
         {sha256_pass, sha1_pass}},
        {"a later not-trusted result clears the code",
         with([](script& s) {
             s.passes[sha1_pass].catalog_results = {bad_digest, trust::subject_not_trusted};
         }),
         {false, 0, {}},
         {sha256_pass, sha1_pass}},
        {"failure code of the last catalog",
         with([](script& s) {
             s.passes[sha1_pass].catalog_results = {trust::subject_not_trusted, bad_digest};
         }),
         {false, bad_digest, {}},
         {sha256_pass, sha1_pass}},
        {"SHA-1 hash size query fails",
         with([](script& s) { s.passes[sha1_pass].first_hash_error = ERROR_READ_FAULT; }),
         {false, ERROR_READ_FAULT, {}},
         {sha256_pass, sha1_pass}},
        {"SHA-1 hash size query succeeds outright",
         with([](script& s) { s.passes[sha1_pass].first_hash_fails = false; }),
         {false, 0, {}},
         {sha256_pass, sha1_pass}},
        {"SHA-256 hash fails, SHA-1 pass still runs and finds the catalog",
         with([](script& s) {
             s.passes[sha256_pass].second_hash_fails = true;
             s.passes[sha1_pass].catalog_results = {0};
         }),
         {true, 0, {catalog_state(sha1_pass, 0)}},
         {sha256_pass, sha1_pass}},
        {"SHA-1 administrator fails",
         with([](script& s) { s.passes[sha1_pass].acquire_fails = true; }),
         {false, ERROR_NOT_SUPPORTED, {}},
         {sha256_pass, sha1_pass}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script s = c.s;
        EXPECT_EQ(run(s), c.expected);
        EXPECT_EQ(s.pass_order, c.passes);
        // Every verification's state is closed once, whatever its result.
        EXPECT_EQ(s.states_closed, s.states_opened);
        for (const std::size_t pass : {sha256_pass, sha1_pass}) {
            const pass_script& p = s.passes[pass];
            SCOPED_TRACE(pass == sha256_pass ? "SHA-256 pass" : "SHA-1 pass");
            // Each administrator acquired is released, and every catalog is
            // verified with the hash as its member tag and its administrator.
            EXPECT_EQ(p.released, p.acquired);
            EXPECT_EQ(p.member_tags, std::vector<std::wstring>(p.member_tags.size(), expected_tag(pass)));
            EXPECT_EQ(p.admins_passed, std::vector<HANDLE>(p.admins_passed.size(), fake_admin(pass)));
        }
    }
}

TEST(catalog_step, a_file_with_data_in_its_certificate_table_is_left_to_the_catalogs) {
    // WinTrust would call its embedded signature valid; it is not even asked.
    script s;
    s.embedded = 0;
    s.passes[sha1_pass].catalog_results = {0};
    EXPECT_EQ(run(s, L"cases\\padded\\qvnc.dll"), (outcome{true, 0, {catalog_state(sha1_pass, 0)}}));
    EXPECT_EQ(std::count(s.states_opened.begin(), s.states_opened.end(), embedded_state), 0);
}

TEST(catalog_step, enumeration_chains_the_previous_catalog_and_releases_the_one_it_keeps) {
    for (const std::size_t pass : {sha256_pass, sha1_pass}) {
        SCOPED_TRACE(pass == sha256_pass ? "SHA-256 pass" : "SHA-1 pass");
        script s;
        s.passes[pass].catalog_results = {bad_digest, bad_digest, 0};
        ASSERT_TRUE(run(s).trusted);
        const std::vector<HANDLE> chain = {nullptr, catalog_handle(pass, 0), catalog_handle(pass, 1)};
        EXPECT_EQ(s.passes[pass].previous_seen, chain);
        EXPECT_EQ(s.passes[pass].released_catalogs, std::vector<HANDLE>{catalog_handle(pass, 2)});
    }
}

TEST(win_error, category_messages_and_coded_errors) {
    const auto& category = splitrun::win_error_category();
    EXPECT_STREQ(category.name(), "win_error");
    EXPECT_EQ(category.message(0x7ffffff0), "unknown error 2147483632");
    const std::string known = category.message(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(known.empty());
    EXPECT_EQ(known.rfind("unknown error", 0), std::string::npos);
    const std::system_error open_failure =
        splitrun::win_system_error(ERROR_FILE_NOT_FOUND, "CreateFile failed");
    EXPECT_EQ(std::string(open_failure.what()), "CreateFile failed: " + known);
    EXPECT_EQ(open_failure.code().value(), 2);
}

TEST(module_directory, is_the_folder_of_the_module_with_its_backslash) {
    const std::wstring folder = splitrun::get_module_directory(splitrun::this_module());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'\\');
    EXPECT_EQ(folder, bin);  // this code is linked into the test program
}

}  // namespace
