#pragma once
// A maker's library file found beside the provider library, its signature checked and its file held
// open until the module loaded from it has been compared with it.
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file_handle.hpp"
#include "platform/system/unique_handle.hpp"
#include "platform/trust/file_trust.hpp"

namespace splitrun {

// A library file beside the provider library whose signature has been
// verified through the handle held here. The file stays open, sharing read
// access only, until this object goes away, so that on Windows it can be
// neither changed nor renamed in the meantime. `path` is where that open file
// lies, symbolic links and junctions resolved: the path to load, not the one
// looked up. `bytes` is the file as it was read once through the handle, and
// shown to be the file whose signature was verified (its Authenticode digest
// is the signed one): where share modes are not enforced (a Linux process on
// a Wine prefix, a file server) the file itself may change meanwhile.
struct trusted_library_file {
    std::wstring path;
    file_handle file;
    trust::publisher signer;
    std::vector<std::byte> bytes;

    // True when the module may be used: it maps the verified bytes (its
    // headers and read-only sections are theirs), and each module its imports
    // are bound to is the file of that name beside it or in the system folder
    // (check_imports, which may load delay-loaded imports into `held`). A
    // module loaded from `path` that maps anything else was swapped or
    // rewritten in between. A refusal is logged under `log_tag` with the
    // reason and the path.
    bool accepts(HMODULE module, const char* log_tag, std::vector<unique_module>& held) const noexcept;
};

// Where in open_trusted_library a test build of the DLL may change the file:
// once its bytes are read, and once they are verified (just before the load).
enum class check_point { read, verified };
void at_check_point(check_point point, const std::wstring& path) noexcept;

// Locates `file_name` in the provider library's own folder, opens it, checks
// its signature through the handle and its signer against the pinned
// publishers. Throws std::system_error when the folder cannot be found or the
// file cannot be opened, and coded_error(1, untrusted_message) when the file
// is not trusted. Every failure first logs the full path tried under
// `log_tag`; a signer that is not pinned is logged with its subject and key
// hash.
trusted_library_file open_trusted_library(const wchar_t* file_name, const char* untrusted_message,
                                          const char* log_tag);

// The same with the folder and the pins given.
trusted_library_file open_trusted_library(const std::wstring& folder, const wchar_t* file_name,
                                          const char* untrusted_message, const char* log_tag,
                                          std::string_view pinned_keys, const wintrust_api& api = wintrust());

// True when nothing is pinned, or when `key_sha256` (64 lowercase hex digits)
// is one of the pinned keys (see pinned_publisher_keys).
bool is_pinned_publisher(std::string_view key_sha256, std::string_view pinned_keys) noexcept;

// Logs the path of a library file that could not be used, under the binding's tag.
void log_library_path(const char* log_tag, const std::wstring& path) noexcept;

}  // namespace splitrun
