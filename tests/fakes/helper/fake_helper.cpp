// A DLL that a stand-in qvnc.dll imports, as a maker's library may import one
// it ships beside itself. Built several times under one name, each copy
// telling where it was meant to lie, so a test sees which copy the loader took.
extern "C" __declspec(dllexport) const char* fake_helper_origin() {
    return SPLITRUN_HELPER_ORIGIN;
}
