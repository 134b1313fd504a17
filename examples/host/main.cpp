// A minimal host: brings a settings provider up in the documented order,
// reads typed values with the stored fallback, hears only what changed and
// shuts down.
//
// scripts/sdk.sh runs it beside the development cloud of the SDK's devkit/
// (qvnc.dll and a dev_cloud.json), with the cloud down at the start and
// switched up once the host says it is waiting: the host reads its stored
// values, and the request thread it started brings the cloud's settings as
// soon as the cloud answers.
//
// Output goes to stdout. The exit status is 0 when the provider came up and
// the change adaptor reported the cloud's settings; a real host would carry
// on with stored values and defaults instead.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <splitrun/provider_owner.hpp>
#include <splitrun/settings_changes.hpp>
#include <splitrun/settings_provider.hpp>
#include <splitrun/settings_status.hpp>
#include <splitrun/typed_reads.hpp>
#include <string>

namespace {

// Far shorter than a real host's (minutes, or "update_interval" in
// splitrun_config.json), so that the example recovers within a second.
constexpr std::uint32_t update_interval_ms = 1000;

const char* status_text(std::int32_t status) {
    switch (status) {
        case splitrun::status::ok:
            return "ok";
        case splitrun::status::interface_not_offered:
            return "interface not offered";
        case splitrun::status::unknown_object:
            return "unknown object name";
        case splitrun::status::invalid_argument:
            return "invalid argument";
        case splitrun::status::refresh_failed:
            return "refresh failed";
        case splitrun::status::not_found:
            return "not found";
        case splitrun::status::construction_failed:
            return "construction failed (is a signed qvnc.dll beside splitrun.dll? a dbg_trace.ini tells "
                   "more)";
        default:
            return "unknown status";
    }
}

// Where the library keeps its files. A real host picks a folder of its own
// under %LOCALAPPDATA%; the example keeps them beside itself.
std::wstring storage_folder() {
    std::wstring path(32767, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    path.erase(path.find_last_of(L'\\') + 1);
    path += L"splitrun_data";
    CreateDirectoryW(path.c_str(), nullptr);  // fails harmlessly when it exists
    return path;
}

// Prints each report of the change adaptor as it comes, on the provider's
// request thread, and lets the main thread wait for the first one that
// changed something.
class change_printer {
public:
    void print(const splitrun::settings_changes& changes) {
        for (const auto& setting : changes.added)
            std::printf("added: %s = %s\n", setting.name.c_str(), setting.value.c_str());
        for (const auto& setting : changes.changed)
            std::printf("changed: %s = %s (was %s)\n", setting.name.c_str(), setting.after.c_str(),
                        setting.before.c_str());
        for (const auto& setting : changes.removed)
            std::printf("removed: %s (was %s)\n", setting.name.c_str(), setting.value.c_str());
        for (const auto& id : changes.entered) std::printf("test case entered: %s\n", id.c_str());
        for (const auto& id : changes.left) std::printf("test case left: %s\n", id.c_str());
        std::fflush(stdout);
        if (changes.empty()) return;  // a refresh that changed nothing
        const std::lock_guard lock(mutex_);
        changed_ = true;
        wake_.notify_all();
    }

    bool wait_for_a_change(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, limit, [&] { return changed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool changed_ = false;
};

template <typename T>
void print_origin(const splitrun::read_result<T>& result) {
    std::printf("  [%s]\n", splitrun::value_source_text(result.source));
}

// The first read asks the cloud (and falls back to what is stored when it
// cannot); the others read what is stored and send nothing.
void print_typed_values(splitrun::settings_provider& provider) {
    const auto dark_mode = splitrun::read_bool(provider, "dark_mode", false, {true, 1000});
    std::printf("  dark_mode: %s", dark_mode.value ? "true" : "false");
    print_origin(dark_mode);
    const auto max_items = splitrun::read_int64(provider, "max_items", 10);
    std::printf("  max_items: %lld", static_cast<long long>(max_items.value));
    print_origin(max_items);
    const auto ratio = splitrun::read_double(provider, "ratio", 0.5);
    std::printf("  ratio: %g", ratio.value);
    print_origin(ratio);
    const auto greeting = splitrun::read_string(provider, "greeting", "Hello");
    std::printf("  greeting: %s", greeting.value.c_str());
    print_origin(greeting);
    const auto layout = splitrun::read_json(provider, "layout", "{}");
    std::printf("  layout: %s", layout.value.c_str());
    print_origin(layout);
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("splitrun example host (typed reads: %s parser)\n", splitrun::typed_reads_parser);

    // 1. Create the provider through the import library; the owner hands it
    //    back to QvDestroyObject when it goes out of scope.
    splitrun::unique_provider provider = splitrun::unique_provider::create();
    if (!provider) {
        std::printf("QvCreateObject: status %d: %s\n", provider.status(), status_text(provider.status()));
        return 1;
    }
    std::printf("provider created\n");

    // Local overrides (splitrun_overrides.json beside the stored settings)
    // serve only when the host says so: here with a switch of its own, in a
    // real product from a debug menu. A build without overrides answers 8.
    if (argc > 1 && std::string(argv[1]) == "--allow-overrides") {
        splitrun::settings_status* status = splitrun::status_interface_of(*provider);
        const std::int32_t allowed = status != nullptr ? status->allow_overrides(1) : -1;
        std::printf("local overrides allowed: %s\n", allowed == splitrun::status::ok ? "yes" : "no");
    }

    // 2. Where the library keeps its files: this reads the stored settings
    //    and splitrun_config.json.
    provider->set_storage_path(storage_folder().c_str());

    // 3. Who is asking: without an application id and version every refresh fails.
    provider->set_app_id("splitrun-example-host");
    if (provider->set_app_version("1.0.0") != splitrun::status::ok) return 1;
    provider->set_anon_id("example-anonymous-id");

    // 4. How often the request thread refreshes. Without an interval it
    //    retries a failed first update only after 24 hours, and once settings
    //    are stored it never refreshes on its own.
    provider->set_update_interval(update_interval_ms);

    // 5. Hear only what changed: seeded with what is stored, so that the
    //    first report holds only what the cloud changed. Registered before
    //    anything can publish, until unsubscribe() or the end of `changes`,
    //    whichever comes first. (Event reports would be switched on here with
    //    enable_tolva_report and the enciphered API key.)
    change_printer printer;
    splitrun::change_listener changes(
        [&](const splitrun::settings_changes& report) { printer.print(report); });
    changes.seed(*provider);
    changes.subscribe(*provider);

    // 6. Values at once: the stored settings of the last run, whatever the cloud does.
    std::printf("values at start:\n");
    print_typed_values(*provider);

    // 7. The request thread keeps the settings fresh. A read whose refresh
    //    succeeds starts it too, but one that fails (the cloud is down at the
    //    start) starts nothing: without this call no update would ever come.
    provider->start_request_thread();
    std::printf("waiting for the cloud\n");
    std::fflush(stdout);

    const bool changed = printer.wait_for_a_change(std::chrono::seconds(60));
    std::printf("cloud settings arrived: %s\n", changed ? "yes" : "no");

    std::printf("values after the update:\n");
    const auto max_items = splitrun::read_int64(*provider, "max_items", 10, {true, 5000});
    std::printf("  max_items: %lld", static_cast<long long>(max_items.value));
    print_origin(max_items);
    const auto missing = splitrun::read_bool(*provider, "no_such_setting", false);
    std::printf("  no_such_setting: %s", missing.value ? "true" : "false");
    print_origin(missing);

    // 8. Shut down: stop listening, then destroy the provider (this joins the
    //    request thread). The provider goes before `changes` here, so the
    //    subscription must end first.
    changes.unsubscribe();
    provider.reset();
    std::printf("provider destroyed\n");
    return changed ? 0 : 2;
}
