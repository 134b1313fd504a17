// splitrun-logread: prints a log file of the library as plain text.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "diagnostics/trace_settings.hpp"
#include "log_reader.hpp"

namespace {

constexpr int exit_printed = 0;
constexpr int exit_usage_or_file = 1;
constexpr int exit_key_does_not_fit = 2;

constexpr char usage[] =
    "usage: splitrun-logread [--key KEY | --trace-file PATH | --plain] LOG_FILE\n"
    "Prints a log file written by splitrun as plain text.\n"
    "  --key KEY          the log key, four characters (default: the built-in key)\n"
    "  --trace-file PATH  the dbg_trace.ini the log was written under: its key line is applied\n"
    "                     to the built-in key as the library does\n"
    "  --plain            the log is not scrambled (its trace file had the matching key line)\n"
    "Exit status: 0 printed, 1 usage or file error, 2 the key does not fit this log.\n";

struct options {
    std::string log_file;
    std::optional<std::string> key_text;
    std::optional<std::string> trace_file;
    bool plain = false;
};

std::optional<options> parse_arguments(int argc, char** argv) {
    options parsed;
    int key_sources = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--key" && has_value) {
            parsed.key_text = argv[++i];
            ++key_sources;
        } else if (argument == "--trace-file" && has_value) {
            parsed.trace_file = argv[++i];
            ++key_sources;
        } else if (argument == "--plain") {
            parsed.plain = true;
            ++key_sources;
        } else if (!argument.empty() && argument[0] != '-' && parsed.log_file.empty()) {
            parsed.log_file = argument;
        } else {
            return std::nullopt;
        }
    }
    if (parsed.log_file.empty() || key_sources > 1) return std::nullopt;
    return parsed;
}

std::optional<std::string> read_whole_file(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return std::move(content).str();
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
        const auto trace_text = read_whole_file(*parsed.trace_file);
        if (!trace_text) {
            std::fprintf(stderr, "splitrun-logread: cannot read the trace file %s\n",
                         parsed.trace_file->c_str());
            return std::nullopt;
        }
        return splitrun::log_reader::key_from_trace_file(*trace_text);
    }
    return splitrun::diagnostics::builtin_log_key();
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parse_arguments(argc, argv);
    if (!parsed) {
        std::fputs(usage, stderr);
        return exit_usage_or_file;
    }
    const auto key = chosen_key(*parsed);
    if (!key) return exit_usage_or_file;
    const auto stored = read_whole_file(parsed->log_file);
    if (!stored) {
        std::fprintf(stderr, "splitrun-logread: cannot read the log file %s\n", parsed->log_file.c_str());
        return exit_usage_or_file;
    }
    if (stored->empty()) {
        std::fprintf(stderr, "splitrun-logread: the log file %s is empty\n", parsed->log_file.c_str());
        return exit_usage_or_file;
    }
    const auto decoded = splitrun::log_reader::decode_log(*stored, *key);
    if (!decoded.key_fits) {
        const bool plain = *key != 0 && splitrun::log_reader::decode_log(*stored, 0).key_fits;
        std::fprintf(
            stderr, "splitrun-logread: the key does not fit %s: no log header appears after unscrambling%s\n",
            parsed->log_file.c_str(), plain ? " (the log is plain text: use --plain)" : "");
        return exit_key_does_not_fit;
    }
    if (std::fwrite(decoded.text.data(), 1, decoded.text.size(), stdout) != decoded.text.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "splitrun-logread: cannot write the output\n");
        return exit_usage_or_file;
    }
    return exit_printed;
}
