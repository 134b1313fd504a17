// A host program: loads splitrun.dll from its own folder, creates a provider
// through both interface ids and destroys it again.
#include <windows.h>

#include <cstdio>
#include <splitrun/settings_provider.hpp>
#include <string>

namespace {

std::wstring own_folder() {
    std::wstring path(32767, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    const auto slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

int main() {
    const std::wstring library_path = own_folder() + L"splitrun.dll";
    HMODULE library = LoadLibraryW(library_path.c_str());
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load splitrun.dll (error %lu)\n", GetLastError());
        return 1;
    }
    auto create = reinterpret_cast<splitrun::create_object_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "QvCreateObject")));
    auto destroy = reinterpret_cast<splitrun::destroy_object_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "QvDestroyObject")));
    if (create == nullptr || destroy == nullptr) {
        std::fprintf(stderr, "splitrun.dll lacks QvCreateObject or QvDestroyObject\n");
        FreeLibrary(library);
        return 1;
    }

    void* through_provider_id = nullptr;
    const std::int32_t status =
        create(splitrun::provider_object_name, &splitrun::settings_provider_id, &through_provider_id);
    std::printf("QvCreateObject(settings provider id) -> status %d, object %p\n", status,
                through_provider_id);
    if (status != splitrun::status::ok) {
        std::fprintf(stderr,
                     "could not create a provider; a trace file (dbg_trace.ini) makes the log tell why\n");
        FreeLibrary(library);
        return 1;
    }

    auto* provider = static_cast<splitrun::settings_provider*>(through_provider_id);
    void* through_base_id = provider->query_interface(splitrun::base_interface_id);
    std::printf("query_interface(base interface id)  -> object %p\n", through_base_id);
    const bool same = through_base_id == through_provider_id;
    std::printf("both interface ids give the same object: %s\n", same ? "yes" : "no");

    destroy(splitrun::provider_object_name, through_provider_id);
    std::printf("QvDestroyObject done\n");
    FreeLibrary(library);
    return same ? 0 : 1;
}
