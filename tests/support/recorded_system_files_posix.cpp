// The native file layer over the system's calls, recorded; fsync is
// interposed for the whole program (a definition of the program's own comes
// before the C library's), and tells the recorder what the system flushed.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>

#include "platform/files/posix_file_calls.hpp"
#include "platform/system/wide_text.hpp"
#include "support/recording_file_calls.hpp"

namespace splitrun::testing {

namespace {

std::string refused(const char* call, int error) {
    return std::string(call) + " refused with " + std::to_string(error);
}

// Makes each call first and records it afterwards, since the step depends on the result: 0 is
// success and becomes a change, another value becomes a note. The caller gets the result
// unchanged.
class recording_posix_calls final : public posix_file_calls {
public:
    recording_posix_calls(posix_file_calls& calls, power_cut_disk& disk) noexcept
        : calls_(calls), disk_(disk) {}

    int create_exclusive(const std::string& name, int& file) override {
        const int error = calls_.create_exclusive(name, file);
        if (error == 0)
            files_[file] = disk_.create(name);
        else
            disk_.note(refused("open", error));
        return error;
    }
    int write(int file, const char* bytes, std::size_t count, std::size_t& written) override {
        const int error = calls_.write(file, bytes, count, written);
        // Records `written`, not `count`: if 10 bytes were asked for and 4 went out, the disk gets
        // 4.
        if (error == 0)
            disk_.write(files_.at(file), {bytes, written});
        else
            disk_.note(refused("write", error));
        return error;
    }
    int sync(int file) override {
        const int error = calls_.sync(file);
        // Only a note, even on success. The flush step itself comes from the interposed fsync
        // through system_flushed(), and so stands before this note in the log.
        disk_.note(error == 0 ? "fsync returned" : refused("fsync", error));
        return error;
    }
    int rename(const std::string& from, const std::string& to) override {
        const int error = calls_.rename(from, to);
        if (error == 0)
            disk_.rename(from, to);
        else
            disk_.note(refused("rename", error));
        return error;
    }
    int sync_folder(const std::string& folder) override {
        const int error = calls_.sync_folder(folder);
        disk_.note(error == 0 ? "fsync of the folder returned" : refused("fsync of the folder", error));
        return error;
    }
    int remove(const std::string& name) override {
        const int error = calls_.remove(name);
        if (error == 0)
            disk_.remove(name);
        else
            disk_.note(refused("unlink", error));
        return error;
    }
    void close(int file) noexcept override {
        calls_.close(file);
        // The system reuses descriptor numbers, so a stale entry would credit a later file's flush
        // to this one.
        files_.erase(file);
        disk_.note("close");
    }

    // The system flushed `file`: one made through these calls, or a folder.
    void system_flushed(int file) {
        // Folder descriptors are not in the map, as only create_exclusive() fills it, so a folder
        // is recognised by its file type. Flushes of other files in the program are ignored.
        const auto found = files_.find(file);
        struct stat status {};
        if (found != files_.end())
            disk_.flush(found->second);
        else if (::fstat(file, &status) == 0 && S_ISDIR(status.st_mode))
            disk_.flush_folder();
    }

private:
    posix_file_calls& calls_;
    power_cut_disk& disk_;
    std::map<int, power_cut_disk::file_id> files_;
};

// Null while no recorder lives; fsync then just passes through.
std::atomic<recording_posix_calls*> recording{nullptr};

}  // namespace

struct recorded_system_files::parts {
    explicit parts(power_cut_disk& disk) : calls(system_posix_file_calls(), disk), files(calls) {
        recording = &calls;
    }
    // Runs before the members are destroyed, so fsync stops finding the recorder while it still
    // exists.
    ~parts() { recording = nullptr; }
    // Must be declared before `files`, which is built over it and is destroyed first.
    recording_posix_calls calls;
    posix_replacement_files files;
};

recorded_system_files::recorded_system_files(power_cut_disk& disk) : parts_(std::make_unique<parts>(disk)) {}

// Defined here because unique_ptr needs the complete `parts` to delete it.
recorded_system_files::~recorded_system_files() = default;

const replacement_files& recorded_system_files::files() const noexcept {
    return parts_->files;
}

std::string recorded_system_files::disk_name(const std::wstring& path) const {
    return to_utf8(path);
}

// The folder is flushed after the rename.
bool recorded_system_files::durable_once_written() const noexcept {
    return true;
}

}  // namespace splitrun::testing

extern "C" int fsync(int file) {
    using fsync_fn = int (*)(int);
    // RTLD_NEXT finds the next definition after this one, the C library's; calling fsync by name
    // would recurse forever. The static keeps the lookup to the first call.
    static const auto system_fsync = reinterpret_cast<fsync_fn>(dlsym(RTLD_NEXT, "fsync"));
    const int result = system_fsync(file);
    // A failed flush made nothing durable, so the recorder hears of successes alone.
    if (result == 0)
        if (auto* calls = splitrun::testing::recording.load()) calls->system_flushed(file);
    return result;
}
