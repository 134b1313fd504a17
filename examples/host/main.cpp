// A minimal host: brings a settings provider up in the documented order,
// reads typed values, listens for refreshes and shuts down.
//
// Output goes to stdout. The exit status is 0 when the provider came up, the
// refresh succeeded and the listener heard of it; a real host would carry on
// with stored values and defaults instead.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <splitrun/settings_provider.hpp>
#include <splitrun/typed_reads.hpp>
#include <string>
#include <vector>

namespace {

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
            return "refresh failed (stored values still readable)";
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

// Runs on the provider's request thread after every successful refresh, with
// no provider lock held. It may read values, but must not add or remove
// listeners, stop the request thread or destroy the provider; it copies what
// it is given (the texts and the list live only during the call) and wakes
// the main thread.
class refresh_listener final : public splitrun::settings_listener {
public:
    void on_setting(const char* name, const char* value) override {
        std::lock_guard lock(mutex_);
        settings_.push_back(std::string(name) + " = " + value);
    }

    void on_testcase_ids(const splitrun::string_list& ids) override {
        std::vector<std::string> copies;
        auto* position = ids.GetConstEnum();
        for (; position->IsValid(); position->Next()) copies.emplace_back(position->Current()->GetText());
        position->Release();  // the enumerator belongs to the library's code and heap
        std::lock_guard lock(mutex_);
        test_cases_ = std::move(copies);
        ++refreshes_;
        refreshed_.notify_all();
    }

    // Waits for the first notification; false when none came in time.
    bool wait_for_refresh(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return refreshed_.wait_for(lock, limit, [&] { return refreshes_ > 0; });
    }

    void print() {
        std::lock_guard lock(mutex_);
        std::printf("listener: %zu settings, %zu test cases\n", settings_.size(), test_cases_.size());
        for (const std::string& line : settings_) std::printf("  %s\n", line.c_str());
    }

private:
    std::mutex mutex_;
    std::condition_variable refreshed_;
    std::vector<std::string> settings_;
    std::vector<std::string> test_cases_;
    int refreshes_ = 0;
};

// Runs while the provider holds its lock: it must not call the provider.
class printing_visitor final : public splitrun::settings_visitor {
public:
    void visit(const splitrun::string& name, const splitrun::string& value) override {
        std::printf("  %s = %s\n", name.GetText(), value.GetText());
    }
};

template <typename T>
void print_origin(const splitrun::read_result<T>& result) {
    if (result.from_settings) {
        std::printf("  [settings]\n");
    } else {
        std::printf("  [default, status %d: %s]\n", result.status, status_text(result.status));
    }
}

// Typed reads of what is stored; none of them sends a request.
void print_typed_values(splitrun::settings_provider& provider) {
    const auto dark_mode = splitrun::read_bool(provider, "dark_mode", false);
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

int main() {
    std::printf("splitrun example host (typed reads: %s parser)\n", splitrun::typed_reads_parser);

    // 1. Create the provider through the import library; the owner hands it
    //    back to QvDestroyObject when it goes out of scope.
    splitrun::unique_provider provider = splitrun::unique_provider::create();
    if (!provider) {
        std::printf("QvCreateObject: status %d: %s\n", provider.status(), status_text(provider.status()));
        return 1;
    }
    std::printf("provider created\n");

    // 2. Where the library keeps its files: this reads the stored settings.
    provider->set_storage_path(storage_folder().c_str());

    // 3. Who is asking: without an application id and version every refresh fails.
    provider->set_app_id("splitrun-example-host");
    if (provider->set_app_version("1.0.0") != splitrun::status::ok) return 1;
    provider->set_anon_id("example-anonymous-id");

    // 4. Listen for refreshes (event reports would be switched on here with
    //    enable_tolva_report and the enciphered API key).
    refresh_listener listener;
    provider->add_listener(&listener);

    // 5. Values are readable at once from the last run's settings.
    std::printf("stored values:\n");
    print_typed_values(*provider);

    // 6. One refresh: it asks the settings service and starts the request
    //    thread, which then keeps the settings fresh and tells the listener.
    printing_visitor visitor;
    std::printf("refresh:\n");
    const std::int32_t refreshed = provider->get_values(visitor, 0);
    std::printf("refresh: status %d: %s\n", refreshed, status_text(refreshed));

    const bool heard =
        refreshed == splitrun::status::ok && listener.wait_for_refresh(std::chrono::seconds(20));
    if (heard) listener.print();
    std::printf("listener notified: %s\n", heard ? "yes" : "no");

    std::printf("refreshed values:\n");
    print_typed_values(*provider);

    // 7. Shut down: stop listening, then destroy the provider (this joins the
    //    request thread, so never from inside a listener).
    provider->remove_listener(&listener);
    provider.reset();
    std::printf("provider destroyed\n");
    return heard ? 0 : 2;
}
