#include "commands.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <splitrun/settings_changes.hpp>
#include <vector>

#include "cli_output.hpp"
#include "cli_status.hpp"
#include "console_output.hpp"
#include "overridden_reads.hpp"
#include "refresh_expectation.hpp"

namespace splitrun::cli {

namespace {

class ignoring_visitor final : public settings_visitor {
public:
    void visit(const string&, const string&) override {}
};

// Runs inside the library's get_values: copies only, and no exception leaves it.
class collecting_visitor final : public settings_visitor {
public:
    void visit(const string& name, const string& value) override {
        try {
            settings.emplace_back(std::string(name.GetText(), name.GetLength()),
                                  std::string(value.GetText(), value.GetLength()));
        } catch (...) {
            failed = true;
        }
    }

    std::vector<setting_text> settings;
    bool failed = false;
};

// Reads with the given time-out, or the library's own when none is given.
class reader {
public:
    reader(settings_provider& provider, const options& given, const run_facts& facts)
        : provider_(provider), given_(given), facts_(facts) {}

    std::int32_t values(settings_visitor& visitor, bool cached) {
        const std::int32_t cached_only = cached ? 1 : 0;
        return given_.timeout_ms ? provider_.get_values(visitor, *given_.timeout_ms, cached_only)
                                 : provider_.get_values(visitor, cached_only);
    }

    std::int32_t value(const char* name, string& value, bool cached) {
        const std::int32_t cached_only = cached ? 1 : 0;
        return given_.timeout_ms ? provider_.get_value(name, value, *given_.timeout_ms, cached_only)
                                 : provider_.get_value(name, value, cached_only);
    }

    // --cached, or overrides in local_only mode, which ask the cloud nothing.
    bool cached() const { return given_.cached || facts_.local_only(); }

    // Where a value the library returned came from.
    value_origin origin() const { return cached() ? value_origin::stored : value_origin::cloud; }

    // Says what went wrong and what to check; returns the exit code.
    int report(std::int32_t status, const std::string& setting = {}) {
        status_context context;
        context.during = step::read;
        context.setting = setting;
        context.storage_folder = facts_.storage_folder;
        context.cached = cached();
        context.app_id_missing = facts_.app_id_missing;
        context.app_version_missing = facts_.app_version_missing;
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
    const run_facts& facts_;
};

std::string text_of(const string& value) {
    return std::string(value.GetText(), value.GetLength());
}

// Overrides apply to what the library returned, and to a name or an answer
// it does not have (6); a failed refresh stays a failure.
bool overrides_apply(std::int32_t status) {
    return status == status::ok || status == status::not_found;
}

int get_command(reader& read, const options& given, const run_facts& facts) {
    string value;
    std::int32_t status = read.value(given.name.c_str(), value, read.cached());
    value_origin origin = read.origin();
    if (status == status::refresh_failed && given.stored_fallback) {
        const std::int32_t stored = read.value(given.name.c_str(), value, true);
        if (stored == status::ok) {
            print_error("the refresh failed (status 5): the stored value is served (--stored-fallback)");
            status = stored;
            origin = value_origin::stored_after_failed_refresh;
        }
    }
    if (!overrides_apply(status)) return read.report(status, given.name);
    const std::optional<std::string> returned =
        status == status::ok ? std::optional<std::string>(text_of(value)) : std::nullopt;
    const auto resolved = resolve_setting(given.name, returned, origin, facts.forced());
    if (!resolved) return read.report(status, given.name);
    print_result(format_sourced_value(*resolved, given.json));
    return exit_code::ok;
}

int values_command(reader& read, const options& given, const run_facts& facts) {
    collecting_visitor collect;
    const std::int32_t status = read.values(collect, read.cached());
    if (!overrides_apply(status)) return read.report(status);
    if (collect.failed) {
        print_error("out of memory while copying the settings");
        return exit_code::failure;
    }
    const std::vector<sourced_setting> settings =
        resolve_settings(collect.settings, read.origin(), facts.forced());
    if (status != status::ok && settings.empty()) return read.report(status);
    print_result(format_sourced_values(settings, given.json));
    return exit_code::ok;
}

int ids_command(settings_provider& provider, reader& read, const options& given, const run_facts& facts) {
    ignoring_visitor ignore;  // the read refreshes, or tells whether anything is stored
    const std::int32_t status = read.values(ignore, read.cached());
    if (!overrides_apply(status)) return read.report(status);
    std::optional<std::vector<std::string>> library_ids;
    if (status == status::ok) {
        qv::List<string> ids;
        provider.get_testcase_ids(ids);
        library_ids = list_texts(ids);
    }
    const auto resolved = resolve_ids(library_ids, facts.forced());
    if (!resolved) return read.report(status);
    print_result(format_sourced_ids(*resolved, read.origin(), given.json));
    return exit_code::ok;
}

std::string local_time_text() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
    return text;
}

std::string utc_time_text() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    return text;
}

// Prints what each publication changed, on the library's request thread, and
// tells the watching thread when the last one came.
class update_printer {
public:
    explicit update_printer(bool json)
        : json_(json), listener_([this](const settings_changes& changes) { print(changes); }) {}

    settings_listener* listener() { return &listener_; }

    int updates() {
        const std::lock_guard lock(mutex_);
        return updates_;
    }

    ULONGLONG last_update_tick() {
        const std::lock_guard lock(mutex_);
        return last_update_tick_;
    }

private:
    void print(const settings_changes& changes) {
        const std::lock_guard lock(mutex_);
        last_update_tick_ = GetTickCount64();
        const update_stamp stamp{++updates_, local_time_text(), utc_time_text()};
        print_result(format_update(stamp, changes, json_));
    }

    const bool json_;
    std::mutex mutex_;
    int updates_ = 0;
    ULONGLONG last_update_tick_ = 0;
    change_listener listener_;  // last: it calls print() once it is registered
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

    // True when interrupted within `milliseconds`.
    bool wait(ULONGLONG milliseconds) const {
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(milliseconds, 0x7fffffff));
        return WaitForSingleObject(event(), slice) == WAIT_OBJECT_0;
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

// The interval the library refreshes at, and says so; none when nothing
// refreshes in the background.
std::optional<std::uint64_t> announce_refreshes(const options& given, const run_facts& facts) {
    const std::string config = facts.storage_folder + "\\" + config_file_name;
    std::optional<std::uint64_t> interval;
    if (given.interval_ms) {
        interval = *given.interval_ms;
        print_error("the library refreshes every " + std::to_string(*interval) + " ms (--interval)");
    } else if (facts.config.update_interval_ms && *facts.config.update_interval_ms > 0) {
        interval = static_cast<std::uint64_t>(*facts.config.update_interval_ms);
        print_error("the library refreshes every " + std::to_string(*interval) +
                    " ms (\"update_interval\" of " + config + ")");
    } else {
        print_error("no --interval given and no \"update_interval\" in " + config +
                    ": nothing will refresh in the background, so this watch shows at most the first update");
    }
    return interval;
}

// Waits until the end of the watch, telling on stderr of each background
// refresh that brought no update when one was due.
void wait_and_tell_missed_refreshes(const interrupt_signal& interrupt, update_printer& printer,
                                    const options& given, const run_facts& facts,
                                    const std::optional<std::uint64_t>& interval) {
    const ULONGLONG start = GetTickCount64();
    const ULONGLONG end =
        given.watch_seconds ? start + static_cast<ULONGLONG>(*given.watch_seconds) * 1000 : ULLONG_MAX;
    const std::uint64_t timeout = facts.config.request_timeout_ms && *facts.config.request_timeout_ms >= 0
                                      ? static_cast<std::uint64_t>(*facts.config.request_timeout_ms)
                                      : static_cast<std::uint64_t>(library_request_timeout_ms);
    std::optional<refresh_expectation> expected;
    if (interval) expected.emplace(*interval, timeout, start);
    ULONGLONG seen = 0;
    for (ULONGLONG now = start; now < end; now = GetTickCount64()) {
        ULONGLONG until = end;
        if (expected) {
            if (const ULONGLONG last = printer.last_update_tick(); last > seen) {
                seen = last;
                expected->update_arrived(last);
            }
            if (const auto quiet = expected->missed(now))
                print_error("no update for " + std::to_string(*quiet) +
                            " ms although the library refreshes every " + std::to_string(*interval) +
                            " ms: a background refresh failed (the library tells no cause: --trace 2 logs "
                            "it; it tries again one interval later)");
            until = std::min<ULONGLONG>(until, expected->deadline_ms());
        }
        if (interrupt.wait(until > now ? until - now : 0)) return;
    }
}

int watch_command(settings_provider& provider, reader& read, const options& given, const run_facts& facts) {
    update_printer printer(given.json);
    const interrupt_signal interrupt;
    if (given.watch_seconds)
        print_error("watching for " + std::to_string(*given.watch_seconds) + " s");
    else
        print_error("watching; Ctrl-C ends");
    const std::optional<std::uint64_t> interval = announce_refreshes(given, facts);

    provider.add_listener(printer.listener());
    ignoring_visitor ignore;
    const std::int32_t status = read.values(ignore, false);  // a successful refresh is published at once
    int without_updates = exit_code::ok;
    if (status != status::ok) {
        without_updates = read.report(status);
        if (facts.app_id_missing || facts.app_version_missing) {
            provider.remove_listener(printer.listener());
            return without_updates;  // no refresh can succeed in this run
        }
        provider.start_request_thread();  // a failed read starts no thread: keep trying in the background
    }
    wait_and_tell_missed_refreshes(interrupt, printer, given, facts, interval);
    provider.remove_listener(printer.listener());  // waits for an update being printed
    const int updates = printer.updates();
    print_error(std::to_string(updates) + " update" + (updates == 1 ? "" : "s"));
    return updates > 0 ? exit_code::ok : without_updates;
}

}  // namespace

int run_command(settings_provider& provider, const options& given, const run_facts& facts) {
    reader read(provider, given, facts);
    switch (given.what) {
        case command::get:
            return get_command(read, given, facts);
        case command::values:
            return values_command(read, given, facts);
        case command::ids:
            return ids_command(provider, read, given, facts);
        case command::watch:
            return watch_command(provider, read, given, facts);
        default:
            break;
    }
    return exit_code::usage;
}

}  // namespace splitrun::cli
