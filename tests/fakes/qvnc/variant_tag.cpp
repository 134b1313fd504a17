// Names the build of a stand-in qvnc.dll, so that a test can tell copies of
// identical behaviour apart once one of them is loaded.
extern "C" __declspec(dllexport) const char* fake_qvnc_variant() {
    return SPLITRUN_FAKE_QVNC_VARIANT;
}
