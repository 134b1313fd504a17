#include <windows.h>

// Nothing happens at load or unload beyond static initialisation; providers
// are set up by QvCreateObject.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
