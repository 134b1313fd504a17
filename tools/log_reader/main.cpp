// splitrun-logread: prints a log file of the library as plain text.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "diagnostics/trace_settings.hpp"
#include "log_folders.hpp"
#include "log_reader.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int exit_printed = 0;
constexpr int exit_usage_or_file = 1;
constexpr int exit_key_does_not_fit = 2;

constexpr char usage[] =
    "usage: splitrun-logread [--key KEY | --trace-file PATH | --plain] LOG_FILE | --latest HOST\n"
    "Prints a log file written by splitrun as plain text.\n"
    "  LOG_FILE           the log; - reads it from standard input\n"
    "  --latest HOST      the log of the latest run of HOST, the host executable's file name\n"
    "                     (host.exe) or the path of its log folder; its path goes to stderr\n"
    "  --key KEY          the log key, four characters (default: the built-in key)\n"
    "  --trace-file PATH  the dbg_trace.ini the log was written under: its key line is applied\n"
    "                     to the built-in key as the library does\n"
    "  --plain            the log is not scrambled (its trace file had the matching key line);\n"
    "                     a plain log is recognised and printed without it too\n"
    "  -h, --help         print this text\n"
    "Logs lie in <program data>\\QVLogging\\CstLogs\\<host.exe>\\<start, UTC>__<pid>\\SPLITRUN.log;\n"
    "--latest looks under %ProgramData% and the current drive's \\ProgramData.\n"
    "Exit status: 0 printed, 1 usage or file error, 2 the key does not fit this log\n"
    "(it is neither scrambled with that key nor plain).\n";

struct options {
    std::string log_file;
    std::optional<std::string> latest_of;
    std::optional<std::string> key_text;
    std::optional<std::string> trace_file;
    bool plain = false;
    bool help = false;
};

std::optional<options> parse_arguments(int argc, char** argv) {
    options parsed;
    int key_sources = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
            return parsed;
        } else if (argument == "--key" && has_value) {
            parsed.key_text = argv[++i];
            ++key_sources;
        } else if (argument == "--trace-file" && has_value) {
            parsed.trace_file = argv[++i];
            ++key_sources;
        } else if (argument == "--plain") {
            parsed.plain = true;
            ++key_sources;
        } else if (argument == "--latest" && has_value && !parsed.latest_of) {
            parsed.latest_of = argv[++i];
        } else if ((argument == "-" || (!argument.empty() && argument[0] != '-')) &&
                   parsed.log_file.empty()) {
            parsed.log_file = argument;
        } else {
            return std::nullopt;
        }
    }
    if (parsed.log_file.empty() == !parsed.latest_of || key_sources > 1) return std::nullopt;
    return parsed;
}

struct file_text {
    std::optional<std::string> content;
    std::string problem;  // why there is none: the system's message
};

file_text read_all(std::FILE* file) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const std::size_t read = std::fread(buffer, 1, sizeof buffer, file);
        content.append(buffer, read);
        if (read < sizeof buffer) break;
    }
    if (std::ferror(file)) return {std::nullopt, std::strerror(errno)};
    return {std::move(content), {}};
}

file_text read_whole_file(const std::string& path) {
    std::error_code ignored;
    if (fs::is_directory(path, ignored)) return {std::nullopt, "it is a folder, not a file"};
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {std::nullopt, std::strerror(errno)};
    file_text text = read_all(file);
    std::fclose(file);
    return text;
}

// Bytes as they are: the C runtime would otherwise undo the very CR LF line
// ends that the log reader undoes itself.
file_text read_standard_input() {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return read_all(stdin);
}

// Where logs are kept: the program-data folder of a trace file at the drive
// root, and the \ProgramData folder of the current drive, which a trace file
// beside a host on that drive uses.
std::vector<fs::path> program_data_roots() {
    std::vector<fs::path> roots;
    if (const char* program_data = std::getenv("ProgramData")) roots.emplace_back(program_data);
    if (const char* all_users = std::getenv("ALLUSERSPROFILE"))
        roots.push_back(fs::path(all_users) / "Application Data");
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (!error) roots.push_back(current.root_path() / "ProgramData");
    return roots;
}

// The key the log was written with, or nothing after telling the user why.
std::optional<std::uint32_t> chosen_key(const options& parsed) {
    if (parsed.plain) return 0u;
    if (parsed.key_text) {
        const auto key = splitrun::log_reader::key_from_text(*parsed.key_text);
        if (!key) std::fprintf(stderr, "splitrun-logread: a log key has exactly four characters\n");
        return key;
    }
    if (parsed.trace_file) {
        const file_text trace = read_whole_file(*parsed.trace_file);
        if (!trace.content) {
            std::fprintf(stderr, "splitrun-logread: cannot read the trace file %s: %s\n",
                         parsed.trace_file->c_str(), trace.problem.c_str());
            return std::nullopt;
        }
        return splitrun::log_reader::key_from_trace_file(*trace.content);
    }
    return splitrun::diagnostics::builtin_log_key();
}

// The log's name for messages and its content, or nothing after telling why.
std::optional<std::string> read_log(const options& parsed, std::string& name) {
    if (parsed.latest_of) {
        const auto folders = splitrun::log_reader::host_log_folders(*parsed.latest_of, program_data_roots());
        const auto newest = splitrun::log_reader::newest_log(folders);
        if (!newest) {
            std::string looked;
            for (const fs::path& folder : folders) looked += "\n  " + folder.string();
            std::fprintf(stderr, "splitrun-logread: no log of %s in:%s\n", parsed.latest_of->c_str(),
                         looked.c_str());
            return std::nullopt;
        }
        name = newest->string();
        std::fprintf(stderr, "splitrun-logread: %s\n", name.c_str());
    } else {
        name = parsed.log_file == "-" ? "from standard input" : parsed.log_file;
    }
    const file_text stored = parsed.log_file == "-" ? read_standard_input() : read_whole_file(name);
    if (!stored.content) {
        std::fprintf(stderr, "splitrun-logread: cannot read the log file %s: %s\n", name.c_str(),
                     stored.problem.c_str());
        return std::nullopt;
    }
    if (stored.content->empty()) {
        std::fprintf(stderr, "splitrun-logread: the log file %s is empty\n", name.c_str());
        return std::nullopt;
    }
    return stored.content;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parse_arguments(argc, argv);
    if (!parsed) {
        std::fputs(usage, stderr);
        return exit_usage_or_file;
    }
    if (parsed->help) {
        std::fputs(usage, stdout);
        return exit_printed;
    }
    const auto key = chosen_key(*parsed);
    if (!key) return exit_usage_or_file;
    std::string name;
    const auto stored = read_log(*parsed, name);
    if (!stored) return exit_usage_or_file;
    auto decoded = splitrun::log_reader::decode_log(*stored, *key);
    if (!decoded.key_fits) {
        // A log written under a trace file with the matching key line is plain:
        // printed as it is, whatever key was asked for.
        auto plain = *key != 0 ? splitrun::log_reader::decode_log(*stored, 0) : decoded;
        if (!plain.key_fits) {
            std::fprintf(stderr,
                         "splitrun-logread: the key does not fit %s: no log header appears after unscrambling\n",
                         name.c_str());
            return exit_key_does_not_fit;
        }
        std::fprintf(stderr, "splitrun-logread: %s is plain text (not scrambled): printed as it is\n", name.c_str());
        decoded = std::move(plain);
    }
    if (std::fwrite(decoded.text.data(), 1, decoded.text.size(), stdout) != decoded.text.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "splitrun-logread: cannot write the output\n");
        return exit_usage_or_file;
    }
    return exit_printed;
}
