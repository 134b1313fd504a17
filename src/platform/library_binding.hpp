#pragma once
#include <windows.h>

#include <cstddef>

namespace splitrun {

// A bound library record: its module followed by one address per required
// export, allocated with the C allocator by the binding that fills it.
template <std::size_t Count, typename Index>
struct bound_library {
    HMODULE module;
    FARPROC functions[Count];

    template <typename Function>
    Function get(Index index) const noexcept {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(functions[index]));
    }
};

// Loads a library of the maker: from a full path with its own imports taken
// from its folder and the system folder alone.
HMODULE load_library(const wchar_t* path) noexcept;

// Loads the library at `path` (as load_library does) and looks up `count` exports by name, in the
// order given by `order` (index order when null), into `functions`. Returns the
// module, or null when it cannot be loaded or any export is missing; nothing
// stays loaded then.
HMODULE load_and_bind(const wchar_t* path, const char* const* names, const std::size_t* order,
                      std::size_t count, FARPROC* functions) noexcept;

}  // namespace splitrun
