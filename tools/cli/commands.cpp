#include "commands.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "cli_status.hpp"

namespace splitrun::cli {

namespace {

void print_error(const std::string& text) {
    std::fprintf(stderr, "splitrun-cli: %s\n", text.c_str());
    std::fflush(stderr);
}

class ignoring_visitor final : public settings_visitor {
public:
    void visit(const string&, const string&) override {}
};

class printing_visitor final : public settings_visitor {
public:
    void visit(const string& name, const string& value) override {
        std::printf("%s = %s\n", name.GetText(), value.GetText());
    }
};

struct enum_releaser {
    void operator()(qv::IConstListEnum<string>* position) const noexcept { position->Release(); }
};

std::vector<std::string> sorted_texts(const string_list& list) {
    std::vector<std::string> texts;
    std::unique_ptr<qv::IConstListEnum<string>, enum_releaser> position(list.GetConstEnum());
    for (; position->IsValid(); position->Next())
        texts.emplace_back(position->Current()->GetText(), position->Current()->GetLength());
    std::sort(texts.begin(), texts.end());  // the library keeps no order among test cases
    return texts;
}

// Reads with the given time-out, or the library's own when none is given.
class reader {
public:
    reader(settings_provider& provider, const options& given, const std::string& storage_folder)
        : provider_(provider), given_(given), storage_folder_(storage_folder) {}

    std::int32_t values(settings_visitor& visitor, bool cached) {
        const std::int32_t cached_only = cached ? 1 : 0;
        return given_.timeout_ms ? provider_.get_values(visitor, *given_.timeout_ms, cached_only)
                                 : provider_.get_values(visitor, cached_only);
    }

    std::int32_t value(const char* name, string& value) {
        const std::int32_t cached_only = given_.cached ? 1 : 0;
        return given_.timeout_ms ? provider_.get_value(name, value, *given_.timeout_ms, cached_only)
                                 : provider_.get_value(name, value, cached_only);
    }

    // Says what went wrong and what to check; returns the exit code.
    int report(std::int32_t status, const std::string& setting = {}) {
        status_context context;
        context.during = step::read;
        context.setting = setting;
        context.storage_folder = storage_folder_;
        context.cached = given_.cached;
        if (status == status::not_found) context.nothing_stored = nothing_stored();
        print_error(describe_status(status, context));
        return exit_code_for(status, step::read);
    }

private:
    bool nothing_stored() {
        ignoring_visitor ignore;
        return provider_.get_values(ignore, 1) == status::not_found;
    }

    settings_provider& provider_;
    const options& given_;
    const std::string& storage_folder_;
};

int get_command(reader& read, const options& given) {
    string value;
    const std::int32_t status = read.value(given.name.c_str(), value);
    if (status != status::ok) return read.report(status, given.name);
    std::printf("%s\n", value.GetText());
    return exit_code::ok;
}

int values_command(reader& read, const options& given) {
    printing_visitor print;
    const std::int32_t status = read.values(print, given.cached);
    return status == status::ok ? exit_code::ok : read.report(status);
}

int ids_command(settings_provider& provider, reader& read, const options& given) {
    ignoring_visitor ignore;  // the read refreshes, or tells whether anything is stored
    const std::int32_t status = read.values(ignore, given.cached);
    if (status != status::ok) return read.report(status);
    qv::List<string> ids;
    provider.get_testcase_ids(ids);
    for (const std::string& id : sorted_texts(ids)) std::printf("%s\n", id.c_str());
    return exit_code::ok;
}

// Prints each update as it arrives on the library's request thread.
class printing_listener final : public settings_listener {
public:
    void on_setting(const char* name, const char* value) override {
        std::lock_guard lock(mutex_);
        begin_update();
        std::printf("  %s = %s\n", name, value);
        std::fflush(stdout);
    }

    void on_testcase_ids(const string_list& ids) override {
        const std::vector<std::string> texts = sorted_texts(ids);
        std::lock_guard lock(mutex_);
        begin_update();
        std::string line;
        for (const std::string& id : texts) line += (line.empty() ? "" : ", ") + id;
        std::printf("  test cases: %s\n", line.empty() ? "(none)" : line.c_str());
        std::fflush(stdout);
        in_update_ = false;  // the id list ends every update
    }

    int updates() {
        std::lock_guard lock(mutex_);
        return updates_;
    }

private:
    void begin_update() {
        if (in_update_) return;
        in_update_ = true;
        SYSTEMTIME now;
        GetLocalTime(&now);
        std::printf("update %d at %02u:%02u:%02u\n", ++updates_, now.wHour, now.wMinute, now.wSecond);
    }

    std::mutex mutex_;
    bool in_update_ = false;
    int updates_ = 0;
};

// Ctrl-C, Ctrl-Break and closing the console end a watch instead of the process,
// so that the provider is destroyed and the library unloaded properly.
class interrupt_signal {
public:
    interrupt_signal() {
        event() = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(&on_console_event, TRUE);
    }
    interrupt_signal(const interrupt_signal&) = delete;
    interrupt_signal& operator=(const interrupt_signal&) = delete;
    ~interrupt_signal() {
        SetConsoleCtrlHandler(&on_console_event, FALSE);
        CloseHandle(event());
        event() = nullptr;
    }

    // Until interrupted, or for `seconds` when given.
    void wait(const std::optional<std::uint32_t>& seconds) const {
        if (!seconds) {
            WaitForSingleObject(event(), INFINITE);
            return;
        }
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(*seconds) * 1000;
        for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
            const ULONGLONG left = std::min<ULONGLONG>(deadline - now, 0x7fffffff);
            if (WaitForSingleObject(event(), static_cast<DWORD>(left)) == WAIT_OBJECT_0) return;
        }
    }

private:
    static HANDLE& event() {
        static HANDLE handle = nullptr;
        return handle;
    }

    static BOOL WINAPI on_console_event(DWORD) {
        if (event() != nullptr) SetEvent(event());
        return TRUE;
    }
};

int watch_command(settings_provider& provider, reader& read, const options& given) {
    printing_listener listener;
    const interrupt_signal interrupt;
    if (given.watch_seconds)
        std::fprintf(stderr, "splitrun-cli: watching for %u s\n", *given.watch_seconds);
    else
        std::fprintf(stderr, "splitrun-cli: watching; Ctrl-C ends\n");
    if (!given.interval_ms)
        std::fprintf(stderr,
                     "splitrun-cli: no --interval given: the library refreshes at the \"update_interval\" of "
                     "splitrun_config.json, or not at all after the first update\n");
    std::fflush(stderr);

    provider.add_listener(&listener);
    ignoring_visitor ignore;
    const std::int32_t status = read.values(ignore, false);  // a successful refresh is published at once
    int without_updates = exit_code::ok;
    if (status != status::ok) {
        without_updates = read.report(status);
        provider.start_request_thread();  // keep trying in the background
    }
    interrupt.wait(given.watch_seconds);
    provider.remove_listener(&listener);  // waits for an update being printed
    const int updates = listener.updates();
    std::fprintf(stderr, "splitrun-cli: %d update%s\n", updates, updates == 1 ? "" : "s");
    return updates > 0 ? exit_code::ok : without_updates;
}

}  // namespace

int run_command(settings_provider& provider, const options& given, const std::string& storage_folder) {
    reader read(provider, given, storage_folder);
    switch (given.what) {
        case command::get:
            return get_command(read, given);
        case command::values:
            return values_command(read, given);
        case command::ids:
            return ids_command(provider, read, given);
        case command::watch:
            return watch_command(provider, read, given);
        case command::help:
            break;
    }
    return exit_code::usage;
}

}  // namespace splitrun::cli
