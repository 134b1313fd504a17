// Makes a stand-in qvnc.dll import the helper DLL, and tells which copy of the
// helper the loader bound it to.
extern "C" const char* fake_helper_origin();

extern "C" __declspec(dllexport) const char* fake_qvnc_helper_origin() {
    return fake_helper_origin();
}
