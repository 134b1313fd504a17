#pragma once
// One owner for every kind of handle the library holds: move-only, it gives
// the handle back with the function it is parameterised by when it goes out
// of scope, and each kind is a one-line alias. Giving a handle back keeps the
// caller's last error, so an owner that ends on a failure path does not
// overwrite the code the caller is about to report.
#include <windows.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace splitrun {

// `Close(handle)` gives a handle back and must not throw; `Invalid` is the
// value that holds nothing (an integer for pointer handles, so that
// INVALID_HANDLE_VALUE, which is no constant expression, can be named as -1).
template <typename Handle, auto Close, auto Invalid = Handle{}>
class unique_handle {
public:
    unique_handle() noexcept = default;
    explicit unique_handle(Handle handle) noexcept : handle_(handle) {}
    ~unique_handle() { reset(); }
    unique_handle(unique_handle&& other) noexcept : handle_(other.release()) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;

    static Handle invalid() noexcept {
        if constexpr (std::is_pointer_v<Handle> && std::is_integral_v<decltype(Invalid)>)
            return reinterpret_cast<Handle>(static_cast<std::intptr_t>(Invalid));
        else
            return Handle(Invalid);
    }

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return !(handle_ == invalid()); }

    // Hands the handle over to the caller, who gives it back from now on.
    Handle release() noexcept { return std::exchange(handle_, invalid()); }

    void reset(Handle handle = invalid()) noexcept {
        const Handle previous = std::exchange(handle_, handle);
        if (previous == invalid()) return;
        const DWORD error = GetLastError();
        Close(previous);
        SetLastError(error);
    }

    // For a call that writes a new handle through an out-parameter: gives
    // back what is held and returns where the new handle goes.
    Handle* put() noexcept {
        reset();
        return &handle_;
    }

private:
    Handle handle_ = invalid();
};

namespace handle_closers {
// kernel32's functions are imported, so their addresses are no constant
// expressions: the owners name these instead.
inline void close_handle(HANDLE handle) noexcept {
    CloseHandle(handle);
}
inline void find_close(HANDLE handle) noexcept {
    FindClose(handle);
}
inline void free_library(HMODULE module) noexcept {
    FreeLibrary(module);
}
}  // namespace handle_closers

// A file (CreateFileW): empty is INVALID_HANDLE_VALUE.
using unique_file = unique_handle<HANDLE, &handle_closers::close_handle, -1>;
// A search (FindFirstFileExW): empty is INVALID_HANDLE_VALUE.
using unique_find = unique_handle<HANDLE, &handle_closers::find_close, -1>;
// A loaded module (LoadLibraryExW): empty is null.
using unique_module = unique_handle<HMODULE, &handle_closers::free_library>;

}  // namespace splitrun
