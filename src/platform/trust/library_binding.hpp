#pragma once
// Binding a library of the maker that lies beside the provider library.
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "platform/system/unique_handle.hpp"
#include "platform/trust/bound_library.hpp"

namespace splitrun {

// A trusted library's module, and the delay-loaded modules that were loaded
// for it beforehand: freed after it, as they may serve it to the end.
struct trusted_modules {
    std::vector<unique_module> held;
    unique_module module;
};

// Loads a library of the maker: from a full path with its own imports taken
// from its folder and the system folder alone.
HMODULE load_library(const wchar_t* path) noexcept;

// Loads the library at `path` (as load_library does) and looks up every name
// of `names`, in the order of the positions in `order` (the list's order when
// empty), into the same positions of `functions`. Empty when it cannot be
// loaded or any export is missing; nothing stays loaded then.
unique_module load_and_bind(const wchar_t* path, std::span<const char* const> names,
                            std::span<const std::size_t> order,
                            std::span<library_function> functions) noexcept;

// What a trusted load says when it fails.
struct trusted_load_texts {
    const wchar_t* file_name;  // beside the provider library
    const char* untrusted;     // the library is not trusted, or the module is not the file checked
    const char* load_failed;   // it cannot be loaded, or an export is missing
    const char* log_tag;
};

// The trusted load of a library beside the provider library: the file is
// opened and its signature checked through the handle (open_trusted_library),
// the path of the open file is loaded and bound as load_and_bind does, and the
// module must map the file that was checked, with its imports bound to
// modules beside it or the system's (trusted_library_file::accepts). Throws
// std::system_error, or coded_error(1, one of the texts) after logging the
// reason and the path; nothing stays loaded then.
trusted_modules load_trusted_library(const trusted_load_texts& texts, std::span<const char* const> names,
                                     std::span<const std::size_t> order,
                                     std::span<library_function> functions);

// A library of the maker as the process holds it: loaded by the first trusted
// load that succeeds, then kept until the process ends. Loading it again for
// each client would cost the whole check each time, and each load of a
// library with its own thread runtime takes a thread-local slot that its
// unload never gives back. Later bindings copy the functions of that module;
// nothing is looked up by path again, so a file swapped in after the check is
// never used. A load that fails keeps nothing, and the next bind tries anew.
class process_library {
public:
    process_library() = default;
    process_library(const process_library&) = delete;
    process_library& operator=(const process_library&) = delete;

    // Fills `functions` as load_trusted_library does, from the module kept or,
    // the first time, from a trusted load, which then runs with other binds
    // of this library waiting. Throws as load_trusted_library, keeping nothing.
    void bind(const trusted_load_texts& texts, std::span<const char* const> names,
              std::span<const std::size_t> order, std::span<library_function> functions);

private:
    std::mutex mutex_;
    std::vector<library_function> functions_;  // mutex_; empty until loaded
};

}  // namespace splitrun
