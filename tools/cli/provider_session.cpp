#include "provider_session.hpp"

#include <splitrun/settings_status.hpp>

#include "cli_status.hpp"
#include "win_text.hpp"

namespace splitrun::cli {

namespace {

template <typename Function>
Function find_export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

provider_session::~provider_session() {
    if (provider_ != nullptr) destroy_(provider_object_name, provider_);
}

int provider_session::open(std::string& message) {
    const std::wstring path = program_folder() + L"splitrun.dll";
    library_.reset(LoadLibraryW(path.c_str()));
    if (!library_) {
        message = "cannot load " + to_utf8(path) + ": " + system_message(GetLastError()) +
                  ". splitrun-cli loads the splitrun.dll that lies beside it.";
        return exit_code::library_missing;
    }
    const auto create = find_export<create_object_fn>(library_.get(), "QvCreateObject");
    destroy_ = find_export<destroy_object_fn>(library_.get(), "QvDestroyObject");
    if (create == nullptr || destroy_ == nullptr) {
        message = to_utf8(path) + " lacks QvCreateObject or QvDestroyObject: it is not splitrun.dll";
        return exit_code::library_missing;
    }
    void* object = nullptr;
    const std::int32_t status = create(provider_object_name, &settings_provider_id, &object);
    if (status != status::ok || object == nullptr) {
        status_context context;
        context.during = step::create;
        message = describe_status(status, context);
        return exit_code_for(status != status::ok ? status : status::construction_failed, step::create);
    }
    provider_ = static_cast<settings_provider*>(object);
    // A QA engineer's tool: the overrides file serves where the build takes
    // overrides at all (elsewhere the library says 8, and the file is ignored).
    if (settings_status* status = status_interface_of(*provider_)) (void)status->allow_overrides(1);
    return exit_code::ok;
}

}  // namespace splitrun::cli
