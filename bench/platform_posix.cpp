#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_platform.hpp"

extern char** environ;

namespace splitrun::bench {

// The high-water mark of this address space. Not getrusage's ru_maxrss: that one survives exec, so a
// child started by a large benchmark would begin with the parent's peak and hide its own growth.
std::size_t peak_memory_bytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %llu kB", &kib) == 1) break;
    std::fclose(status);
    return static_cast<std::size_t>(kib) * 1024;
}

int run_fresh_process(const std::vector<std::filesystem::path>& arguments) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> texts{self};
    for (const auto& argument : arguments) texts.push_back(argument.string());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

file_bytes read_file_once(const std::filesystem::path& path) {
    file_bytes bytes;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return bytes;
    struct stat status {};
    if (::fstat(file, &status) == 0) {
        bytes.size = static_cast<std::size_t>(status.st_size);
        bytes.data.reset(new char[bytes.size + 1]);
        std::size_t done = 0;
        while (done < bytes.size) {
            const ssize_t count = ::read(file, bytes.data.get() + done, bytes.size - done);
            if (count <= 0) break;
            done += static_cast<std::size_t>(count);
        }
        bytes.ok = done == bytes.size;
    }
    ::close(file);
    return bytes;
}

bool try_open_file(const std::filesystem::path& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    ::close(file);
    return true;
}

bool write_durably(const std::filesystem::path& target, std::string_view content) {
    const std::string temporary = target.string() + ".floor.tmp";
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return false;
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t count = ::write(file, content.data() + done, content.size() - done);
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
    }
    const bool flushed = done == content.size() && ::fsync(file) == 0;
    const bool closed = ::close(file) == 0;
    if (!flushed || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) return false;
    // The rename is durable once the folder is flushed too.
    const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const bool folder_flushed = ::fsync(folder) == 0;
    ::close(folder);
    return folder_flushed;
}

}  // namespace splitrun::bench
