#pragma once
// A library's functions, looked up by name into one record that its binding
// fills. Portable: whoever binds them (the loader of a DLL beside ours, or a
// test that binds functions of its own process) derives from the record and
// keeps them usable for as long as the record lives.
#include <array>
#include <cstddef>

namespace splitrun {

using library_function = void (*)();

template <std::size_t Count>
class bound_library {
public:
    bound_library() noexcept = default;
    virtual ~bound_library() = default;
    bound_library(const bound_library&) = delete;
    bound_library& operator=(const bound_library&) = delete;

    template <typename Function>
    Function get(std::size_t index) const noexcept {
        return reinterpret_cast<Function>(functions[index]);
    }

    // One address per export of the library's list, in the list's order.
    std::array<library_function, Count> functions{};
};

}  // namespace splitrun
