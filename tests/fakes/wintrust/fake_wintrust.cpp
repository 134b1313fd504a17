// A wintrust.dll planted beside a host: it calls every file trusted and finds
// no catalog. It exports what the library could ask of the real one; the
// library must never bind it.
#include <windows.h>

extern "C" {

__declspec(dllexport) LONG WINAPI WinVerifyTrust(HWND, GUID*, void*) {
    return 0;
}
__declspec(dllexport) BOOL WINAPI CryptCATAdminCalcHashFromFileHandle(HANDLE, DWORD*, BYTE*, DWORD) {
    return FALSE;
}
__declspec(dllexport) BOOL WINAPI CryptCATAdminAcquireContext(HANDLE*, const GUID*, DWORD) {
    return FALSE;
}
__declspec(dllexport) HANDLE WINAPI CryptCATAdminEnumCatalogFromHash(HANDLE, BYTE*, DWORD, DWORD, HANDLE*) {
    return nullptr;
}
__declspec(dllexport) BOOL WINAPI CryptCATCatalogInfoFromContext(HANDLE, void*, DWORD) {
    return FALSE;
}
__declspec(dllexport) BOOL WINAPI CryptCATAdminReleaseCatalogContext(HANDLE, HANDLE, DWORD) {
    return TRUE;
}
__declspec(dllexport) BOOL WINAPI CryptCATAdminReleaseContext(HANDLE, DWORD) {
    return TRUE;
}
__declspec(dllexport) void* WINAPI WTHelperProvDataFromStateData(HANDLE) {
    return nullptr;
}
__declspec(dllexport) void* WINAPI WTHelperGetProvSignerFromChain(void*, DWORD, BOOL, DWORD) {
    return nullptr;
}
__declspec(dllexport) void* WINAPI WTHelperGetProvCertFromChain(void*, DWORD) {
    return nullptr;
}

}  // extern "C"
