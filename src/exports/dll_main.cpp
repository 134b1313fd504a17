#include <windows.h>

// The statically linked thread runtime takes a TLS index each time the library is loaded and never
// gives it back: a host that loads and frees the library in a loop runs out of indexes after about a
// thousand cycles and dies inside LoadLibrary. Pinned, the library is loaded once per process and stays
// until the process ends, so later loads only count references. Nothing else happens here: trace
// settings and the log wait for their first use, providers for QvCreateObject.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        HMODULE self = nullptr;
        // A library that could not be pinned still works; it only leaks as before when freed.
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                             reinterpret_cast<LPCWSTR>(&DllMain), &self);
    }
    return TRUE;
}
