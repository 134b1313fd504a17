// A host that loads the library, uses it and frees it again, over and over, in one process: plug-in
// hosts and test runners do this. The statically linked thread runtime takes a TLS index at each load
// that it never gives back, so the library stays loaded once loaded; the host's own TLS must not run out.
// The stand-in cloud library is built with the same runtime and leaks the same way at each of its loads;
// it is the maker's library, not ours, so the test keeps it loaded and counts only our own loads.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/host_library.hpp"

namespace {

namespace status = splitrun::status;

constexpr int cycles = 1500;  // the unpinned library took the host down after about 1 088

TEST(load_cycles, loading_and_freeing_many_times_leaves_the_host_working) {
    const std::wstring path = splitrun::testing::executable_folder() + L"splitrun.dll";
    const HMODULE cloud_library =
        ::LoadLibraryW((splitrun::testing::executable_folder() + L"qvnc.dll").c_str());
    ASSERT_NE(cloud_library, nullptr);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const HMODULE module = ::LoadLibraryW(path.c_str());
        ASSERT_NE(module, nullptr) << "cycle " << cycle << ": error " << ::GetLastError();
        const auto create = reinterpret_cast<splitrun::create_object_fn>(
            reinterpret_cast<void (*)()>(::GetProcAddress(module, "QvCreateObject")));
        const auto destroy = reinterpret_cast<splitrun::destroy_object_fn>(
            reinterpret_cast<void (*)()>(::GetProcAddress(module, "QvDestroyObject")));
        ASSERT_TRUE(create != nullptr && destroy != nullptr) << "cycle " << cycle;
        void* object = nullptr;
        ASSERT_EQ(create(splitrun::provider_object_name, &splitrun::settings_provider_id, &object),
                  status::ok)
            << "cycle " << cycle;
        destroy(splitrun::provider_object_name, object);
        ASSERT_TRUE(::FreeLibrary(module)) << "cycle " << cycle << ": error " << ::GetLastError();
    }
    const DWORD index = ::TlsAlloc();
    EXPECT_NE(index, TLS_OUT_OF_INDEXES) << "the host has no TLS index left";
    if (index != TLS_OUT_OF_INDEXES) ::TlsFree(index);
    // FreeLibrary does not unload it: the library stays until the process ends.
    EXPECT_NE(::GetModuleHandleW(path.c_str()), nullptr);
    ::FreeLibrary(cloud_library);
}

}  // namespace
