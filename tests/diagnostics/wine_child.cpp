// The child's side of the diagnostics tests under Wine, and the program's entry point.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <splitrun/settings_provider.hpp>
#include <string>
#include <vector>

#include "diagnostics/log.hpp"
#include "diagnostics/log_writer.hpp"
#include "diagnostics/trace_settings.hpp"
#include "wine_harness.hpp"

namespace diag_wine {

namespace {

namespace dx = splitrun::diagnostics;

void log_texts(const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i == 1)
            dx::log_message(tag, "value {} of {}", 42, 7);
        else
            dx::log_message(tag, "{}", texts[i]);
    }
}

// splitrun.dll as a host uses it: loaded by its full path, one provider made and destroyed, freed.
class library_user {
public:
    explicit library_user(const std::wstring& path) : module_(::LoadLibraryW(path.c_str())) {}
    ~library_user() {
        if (module_ != nullptr) ::FreeLibrary(module_);
    }
    library_user(const library_user&) = delete;
    library_user& operator=(const library_user&) = delete;

    bool loaded() const { return module_ != nullptr; }

    bool create_and_destroy() const {
        const auto create = reinterpret_cast<splitrun::create_object_fn>(
            reinterpret_cast<void (*)()>(::GetProcAddress(module_, "QvCreateObject")));
        const auto destroy = reinterpret_cast<splitrun::destroy_object_fn>(
            reinterpret_cast<void (*)()>(::GetProcAddress(module_, "QvDestroyObject")));
        void* object = nullptr;
        if (create == nullptr || destroy == nullptr ||
            create(splitrun::provider_object_name, &splitrun::settings_provider_id, &object) !=
                splitrun::status::ok)
            return false;
        destroy(splitrun::provider_object_name, object);
        return true;
    }

private:
    HMODULE module_;
};

double elapsed_ms(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

// Writes "<LoadLibrary ms> <first call ms>" into the result file.
int time_load(const std::wstring& library, const std::filesystem::path& result) {
    LARGE_INTEGER start, loaded, called;
    ::QueryPerformanceCounter(&start);
    const library_user user(library);
    ::QueryPerformanceCounter(&loaded);
    if (!user.loaded() || !user.create_and_destroy()) return 6;
    ::QueryPerformanceCounter(&called);
    write_file(result,
               std::to_string(elapsed_ms(start, loaded)) + " " + std::to_string(elapsed_ms(loaded, called)));
    return 0;
}

// The trace file appears only after the load, asking for a plain log, and asks for none after the first
// call; the library is freed and loaded again in between, as a host may do.
int trace_after_load(const std::wstring& library, const std::filesystem::path& trace_file) {
    for (int round = 0; round < 2; ++round) {
        const library_user user(library);
        if (!user.loaded()) return 6;
        if (round == 0) write_file(trace_file, "SPLITRUN=2\nkey=" + builtin_key_text + "\n");
        if (!user.create_and_destroy()) return 7;
        write_file(trace_file, "SPLITRUN=0\n");
    }
    return 0;
}

}  // namespace

int run_as_child(int argc, char** argv) {
    try {
        const std::string action = argv[2];
        const std::vector<std::string> arguments(argv + 3, argv + argc);
        auto path_argument = [&](std::size_t i) { return std::filesystem::path(arguments.at(i)); };
        if (action == "log") {
            log_texts(child_texts(dx::get_trace_settings().log_key));
        } else if (action == "start-unblock-log") {
            dx::start_tracing();  // what the first exported call does
            std::filesystem::remove(path_argument(0));
            log_texts(child_texts(dx::get_trace_settings().log_key));
        } else if (action == "log-unblock-log") {
            const std::vector<std::string> texts = child_texts(dx::get_trace_settings().log_key);
            log_texts(texts);
            std::filesystem::remove(path_argument(0));
            log_texts(texts);
        } else if (action == "time-load") {
            return time_load(path_argument(0).wstring(), path_argument(1));
        } else if (action == "trace-after-load") {
            return trace_after_load(path_argument(0).wstring(), path_argument(1));
        } else if (action == "unix-run") {
            return start_unix_program(arguments);
        } else if (action == "trace-place") {
            return static_cast<int>(
                dx::read_trace_file(arguments.at(0) == "with-drive-root").trace_file_location);
        } else {
            return 3;
        }
        return 0;
    } catch (...) {
        return 4;
    }
}

}  // namespace diag_wine

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == diag_wine::child_flag)
        return diag_wine::run_as_child(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
