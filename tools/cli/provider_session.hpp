#pragma once
// splitrun.dll loaded from the program's folder and one provider built by it,
// released in the right order: the provider before the library.
#include <windows.h>

#include <memory>
#include <splitrun/settings_provider.hpp>
#include <string>

namespace splitrun::cli {

class provider_session {
public:
    provider_session() = default;
    provider_session(const provider_session&) = delete;
    provider_session& operator=(const provider_session&) = delete;
    ~provider_session();

    // Exit code and message: exit_code::library_missing when the library or its
    // exports cannot be had, exit_code::creation_failed when QvCreateObject fails.
    int open(std::string& message);

    settings_provider& provider() { return *provider_; }

private:
    struct library_closer {
        void operator()(HMODULE module) const noexcept { FreeLibrary(module); }
    };

    std::unique_ptr<std::remove_pointer_t<HMODULE>, library_closer> library_;
    destroy_object_fn destroy_ = nullptr;
    settings_provider* provider_ = nullptr;
};

}  // namespace splitrun::cli
