#include "platform/trust/trusted_library.hpp"

#include <system_error>

#include "diagnostics/log.hpp"
#include "platform/files/file_identity.hpp"
#include "platform/files/long_path.hpp"
#include "platform/pe/pe_layout.hpp"
#include "platform/system/coded_error.hpp"
#include "platform/system/wide_text.hpp"
#include "platform/trust/mapped_image.hpp"
#include "platform/trust/module_directory.hpp"
#include "platform/trust/module_imports.hpp"
#include "platform/trust/publisher_pins.hpp"
#include "platform/trust/signed_image.hpp"

namespace splitrun {

namespace {

constexpr std::size_t key_hash_digits = 64;
constexpr DWORD long_path_capacity = 0x8000;

// The final path of an open file in the form the flags ask for, or empty.
std::wstring final_path(HANDLE file, DWORD flags) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), flags);
    if (length >= path.size() && length < long_path_capacity) {
        path.resize(length);
        length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), flags);
    }
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return path;
}

// The path in 8.3 names, or empty when there is none to be had.
std::wstring short_path_of(const std::wstring& path) {
    const DWORD length = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (length == 0 || length > long_path_capacity) return {};
    std::wstring short_form(length, L'\0');
    const DWORD written = GetShortPathNameW(path.c_str(), short_form.data(), length);
    if (written == 0 || written >= length) return {};
    short_form.resize(written);
    return short_form;
}

// The plain form, under which the host, too, names a module (so that a module
// the host loaded from the same file is the one found), and which the
// loader's search flags need; the short form when only that fits in MAX_PATH.
std::wstring path_to_load(const std::wstring& final) {
    std::wstring plain = loadable_path(final, {});
    if (plain != final) return plain;
    return loadable_path(final, short_path_of(final));
}

// The whole file through the handle held, once: the bytes that are verified and then compared with the
// module. Empty, or why it cannot be read.
std::string read_whole_file(HANDLE file, std::vector<std::byte>& bytes) {
    std::uint64_t size = 0;
    if (!file_size(file, size)) return "its size cannot be had";
    if (size > pe::max_image_bytes) return "it is larger than any image the check reads";
    bytes.resize(static_cast<std::size_t>(size));
    if (!read_at(file, 0, bytes)) return "it cannot be read";
    return {};
}

file_handle open_logged(const std::wstring& path, const char* log_tag) {
    try {
        return file_handle(path);
    } catch (...) {
        log_library_path(log_tag, path);
        throw;
    }
}

// Empty when the module maps the checked file and its imports are bound to
// modules beside it or the system's; otherwise the line to log.
std::string judge_module(const trusted_library_file& trusted, HMODULE module,
                         std::vector<unique_module>& held) {
    file_image image;
    std::string problem = image.read(trusted.bytes);
    if (problem.empty()) problem = image.compare_with(module);
    if (!problem.empty()) return "The loaded module is not the file that was checked: " + problem;
    const std::wstring folder = trusted.path.substr(0, trusted.path.find_last_of(L'\\') + 1);
    return check_imports(module, image.size(), image.imports(), folder, held);
}

}  // namespace

bool is_pinned_publisher(std::string_view key_sha256, std::string_view pinned_keys) noexcept {
    if (pinned_keys.empty()) return true;
    if (key_sha256.size() != key_hash_digits) return false;
    for (std::size_t at = 0; at + key_hash_digits <= pinned_keys.size(); at += key_hash_digits)
        if (pinned_keys.substr(at, key_hash_digits) == key_sha256) return true;
    return false;
}

void log_library_path(const char* log_tag, const std::wstring& path) noexcept {
    try {
        diagnostics::log_message(log_tag, "Library file tried: {}", to_utf8(path));
    } catch (...) {
        // No memory for the path's text: the failure itself is still reported.
    }
}

bool trusted_library_file::accepts(HMODULE module, const char* log_tag,
                                   std::vector<unique_module>& held) const noexcept {
    std::string problem;
    try {
        problem = judge_module(*this, module, held);
    } catch (...) {
        problem = "The loaded module could not be checked: out of memory";
    }
    if (problem.empty()) return true;
    diagnostics::log_failure(log_tag, "{}", problem);
    log_library_path(log_tag, path);
    return false;
}

trusted_library_file open_trusted_library(const wchar_t* file_name, const char* untrusted_message,
                                          const char* log_tag) {
    return open_trusted_library(get_module_directory(this_module()), file_name, untrusted_message, log_tag,
                                pinned_publisher_keys());
}

trusted_library_file open_trusted_library(const std::wstring& folder, const wchar_t* file_name,
                                          const char* untrusted_message, const char* log_tag,
                                          std::string_view pinned_keys, const wintrust_api& api) {
    const std::wstring looked_up = folder + file_name;
    trusted_library_file trusted{looked_up, open_logged(looked_up, log_tag), {}, {}};
    const auto refuse = [&] {
        log_library_path(log_tag, trusted.path);
        return coded_error(1, untrusted_message);
    };

    // The checks and the load go by the open file, not by the name looked up,
    // which a link switched meanwhile would send elsewhere.
    const std::wstring final = final_path(trusted.file.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (final.empty()) throw refuse();
    trusted.path = path_to_load(final);
    // The final path reported for an open file need not be its own: Wine can
    // report another file's when a link on the way is switched meanwhile. The
    // path to load must lead to the open file now.
    if (!leads_to(trusted.path, trusted.file.get())) {
        diagnostics::log_failure(log_tag, "The path to load does not lead to the file that was opened");
        throw refuse();
    }

    if (const std::string problem = read_whole_file(trusted.file.get(), trusted.bytes); !problem.empty()) {
        diagnostics::log_failure(log_tag, "The library file cannot be read: {}", problem);
        throw refuse();
    }
    at_check_point(check_point::read, trusted.path);

    std::error_code error;
    trust::signed_digest vouched;
    if (!verify_file_trust(trusted.file.get(), final, error, trusted.signer, api, &vouched) || error)
        throw refuse();
    // WinTrust judged the file as it read it; the bytes read before must be that file.
    if (const std::string problem = compare_with_signed_digest(trusted.bytes, vouched); !problem.empty()) {
        diagnostics::log_failure(
            log_tag, "The library file read is not shown to be the file that was verified: {}", problem);
        throw refuse();
    }
    if (!is_pinned_publisher(trusted.signer.key_sha256, pinned_keys)) {
        diagnostics::log_failure(log_tag, "Signer is not a pinned publisher: subject \"{}\", key SHA-256 {}",
                                 trusted.signer.subject,
                                 trusted.signer.key_sha256.empty() ? "unknown" : trusted.signer.key_sha256);
        throw refuse();
    }
    at_check_point(check_point::verified, trusted.path);
    return trusted;
}

}  // namespace splitrun
