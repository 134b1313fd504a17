// The Windows file layer over the system's calls, recorded. This program's
// import of FlushFileBuffers is pointed at a function of the test's own
// while one of these lives, and tells the recorder what the system flushed.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "platform/system/wide_text.hpp"
#include "support/recording_file_calls.hpp"

namespace splitrun::testing {

namespace {

std::atomic<recording_windows_calls*> recording{nullptr};

using flush_fn = BOOL(WINAPI*)(HANDLE);
flush_fn system_flush = nullptr;

BOOL WINAPI recorded_flush(HANDLE file) {
    const BOOL flushed = system_flush(file);
    if (flushed)
        if (auto* calls = recording.load()) calls->system_flushed(file);
    return flushed;
}

// Where this program's import of `function` from `library` is bound.
void** import_slot(const char* library, const char* function) {
    auto* base = reinterpret_cast<std::byte*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), library) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* named = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

// Binds the import to the recording function, once for the whole program.
bool interpose_flush() {
    static const bool interposed = [] {
        void** slot = import_slot("kernel32.dll", "FlushFileBuffers");
        DWORD protection = 0;
        if (slot == nullptr || !VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return false;
        system_flush = reinterpret_cast<flush_fn>(*slot);
        *slot = reinterpret_cast<void*>(&recorded_flush);
        VirtualProtect(slot, sizeof *slot, protection, &protection);
        return true;
    }();
    return interposed;
}

}  // namespace

struct recorded_system_files::parts {
    explicit parts(power_cut_disk& disk)
        : calls(system_windows_file_calls(), disk, flushes_seen::by_system), files(calls) {
        if (!interpose_flush()) throw std::runtime_error("FlushFileBuffers is not imported by this program");
        recording = &calls;
    }
    ~parts() { recording = nullptr; }
    recording_windows_calls calls;
    windows_replacement_files files;
};

recorded_system_files::recorded_system_files(power_cut_disk& disk) : parts_(std::make_unique<parts>(disk)) {}

recorded_system_files::~recorded_system_files() = default;

const replacement_files& recorded_system_files::files() const noexcept {
    return parts_->files;
}

std::string recorded_system_files::disk_name(const std::wstring& path) const {
    return to_utf8(system_windows_file_calls().system_name(path));
}

// Windows has no flush of a folder: a rename may be undone until the system
// writes it.
bool recorded_system_files::durable_once_written() const noexcept {
    return false;
}

}  // namespace splitrun::testing
