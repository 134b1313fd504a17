// The development cloud library: a qvnc.dll that answers settings requests
// from the answer file beside it instead of reaching a cloud service.
//
// Each client handle is one `client` with a watcher thread that reports the
// cloud up once the answer file says it is up and its delay has passed. The
// registered callback is only ever called with `callback_mutex` held, so
// removing it (option 10) waits for a call in progress, and after uninit no
// thread of this library is left running: the library is safe to unload.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "answer_rules.hpp"
#include "cloud/cirrox_api.hpp"

namespace {

namespace rules = splitrun::dev_cloud;
using splitrun::cirrox::ask_request;
using splitrun::cirrox::ask_response;
using splitrun::cirrox::notification;

constexpr std::int32_t not_supported = -1;
constexpr std::int32_t unknown_handle = -2;
constexpr std::int32_t bad_argument = -3;
constexpr std::int32_t out_of_resources = -4;
// How often the watcher looks at the answer file again while the cloud is down.
constexpr std::chrono::milliseconds down_poll_interval{250};
constexpr DWORD largest_answer_file = 64u << 20;

struct handle_closer {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using unique_file = std::unique_ptr<void, handle_closer>;

std::wstring own_folder() {
    static const char anchor = 0;  // any address inside this library names it
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&anchor), &self))
        return {};
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring answer_file_path() {
    const std::string name = rules::answer_file_name;
    return own_folder() + std::wstring(name.begin(), name.end());
}

// Read afresh on every use, so that editing the file changes the cloud of a
// running host.
std::optional<std::string> read_answer_file(const std::wstring& path) {
    const HANDLE opened =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return std::nullopt;
    const unique_file file(opened);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > largest_answer_file) return std::nullopt;
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!text.empty() &&
        (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) ||
         read != text.size()))
        return std::nullopt;
    return text;
}

std::string to_utf8(const std::wstring& wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                        nullptr);
    return text;
}

// A host sees why its requests fail without a debugger; each distinct reason
// is told once, so that a watching host is not flooded.
void report_problem(const std::string& text) {
    static std::mutex mutex;
    static std::string last;
    std::lock_guard lock(mutex);
    if (text == last) return;
    last = text;
    const std::string line = "qvnc (development cloud): " + text + "\n";
    OutputDebugStringA(line.c_str());
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

class client {
public:
    client() : answer_path_(answer_file_path()), watcher_([this] { watch(); }) {}
    client(const client&) = delete;
    client& operator=(const client&) = delete;
    ~client() { stop(); }

    // Never called on the watcher thread: uninit refuses to run inside the callback.
    void stop() {
        {
            std::lock_guard lock(state_mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (watcher_.joinable()) watcher_.join();
    }

    // True inside the callback, whose thread must neither join itself nor
    // take `callback_mutex_` a second time.
    bool on_watcher_thread() const { return watcher_.get_id() == std::this_thread::get_id(); }

    void set_callback(notification callback, void* context) {
        if (on_watcher_thread()) {  // `callback_mutex_` is held by this very thread
            callback_ = callback;
            context_ = context;
            return;
        }
        std::lock_guard lock(callback_mutex_);
        callback_ = callback;
        context_ = context;
    }

    // Returns only when no call of the callback is in progress.
    void remove_callback() { set_callback(nullptr, nullptr); }

    std::int32_t cloud_status() {
        std::lock_guard lock(state_mutex_);
        return reported_up_ ? rules::cloud_status_up : rules::cloud_status_down;
    }

    const std::wstring& answer_path() const { return answer_path_; }

private:
    void watch() {
        std::unique_lock lock(state_mutex_);
        while (!stopping_) {
            lock.unlock();
            const rules::up_decision up = rules::cloud_up_delay(read_answer_file(answer_path_));
            if (!up.reason.empty())
                report_problem(to_utf8(answer_path_) + ": " + up.reason +
                               (up.delay_ms ? "; every request fails with status " +
                                                  std::to_string(rules::ask_status::answer_file_invalid)
                                            : std::string("; the cloud stays down")));
            lock.lock();
            if (!up.delay_ms) {
                wake_.wait_for(lock, down_poll_interval, [this] { return stopping_; });
                continue;
            }
            if (wake_.wait_for(lock, std::chrono::milliseconds(*up.delay_ms), [this] { return stopping_; }))
                return;
            reported_up_ = true;
            lock.unlock();
            notify_up();
            return;
        }
    }

    void notify_up() {
        std::lock_guard lock(callback_mutex_);
        if (callback_ != nullptr) callback_(context_);
    }

    const std::wstring answer_path_;
    std::mutex state_mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool reported_up_ = false;
    std::mutex callback_mutex_;  // held while the callback runs
    notification callback_ = nullptr;
    void* context_ = nullptr;
    std::thread watcher_;  // last: it starts once everything it reads is built
};

// Handles and responses this library gave out and has not taken back, so that
// a stale or foreign pointer is refused instead of being followed.
struct registry {
    std::mutex mutex;
    std::set<client*> clients;
    std::set<ask_response*> responses;
};

registry& issued() {
    static registry instance;
    return instance;
}

client* find_client(void* handle) {
    std::lock_guard lock(issued().mutex);
    const auto at = issued().clients.find(static_cast<client*>(handle));
    return at == issued().clients.end() ? nullptr : *at;
}

ask_response* make_response(std::string text) {
    auto owned_text = std::make_unique<std::string>(std::move(text));
    auto response = std::make_unique<ask_response>();
    response->text = owned_text->c_str();
    response->reserved = owned_text.release();
    std::lock_guard lock(issued().mutex);
    issued().responses.insert(response.get());
    return response.release();
}

std::int32_t ask(client& target, const ask_request& request, ask_response** response) {
    if (request.service == nullptr || std::string(request.service) != rules::service_name) {
        report_problem("a request for a service other than \"splitrun\" was refused");
        return rules::ask_status::bad_request;
    }
    const std::string body =
        request.body != nullptr ? std::string(request.body, request.body_length) : std::string();
    const rules::ask_outcome outcome =
        rules::answer_request(read_answer_file(target.answer_path()), body, request.timeout_ms);
    if (outcome.delay_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(outcome.delay_ms));
    if (outcome.status != rules::ask_status::ok) {
        report_problem("request failed with status " + std::to_string(outcome.status) + ": " + outcome.error);
        return outcome.status;
    }
    *response = make_response(outcome.answer);
    return rules::ask_status::ok;
}

}  // namespace

extern "C" {

std::int32_t qvcirrox_init(void** handle) {
    if (handle == nullptr) return bad_argument;
    try {
        auto made = std::make_unique<client>();
        std::lock_guard lock(issued().mutex);
        issued().clients.insert(made.get());
        *handle = made.release();
        return 0;
    } catch (...) {
        return out_of_resources;
    }
}

std::int32_t qvcirrox_uninit(void* handle) {
    {
        std::lock_guard lock(issued().mutex);
        const auto at = issued().clients.find(static_cast<client*>(handle));
        if (at == issued().clients.end()) return unknown_handle;
        if ((*at)->on_watcher_thread()) return bad_argument;  // the callback would return into a freed client
        issued().clients.erase(at);
    }
    delete static_cast<client*>(handle);
    return 0;
}

std::int32_t qvcirrox_set_option(void* handle, std::int32_t option, ...) {
    client* target = find_client(handle);
    if (target == nullptr) return unknown_handle;
    std::va_list args;
    va_start(args, option);
    std::int32_t result = 0;
    if (option == splitrun::cirrox::option_cloud_up_callback) {
        const auto callback = va_arg(args, notification);
        void* context = va_arg(args, void*);
        if (callback == nullptr)
            result = bad_argument;
        else
            target->set_callback(callback, context);
    } else if (option == splitrun::cirrox::option_remove_cloud_up_callback) {
        target->remove_callback();
    } else {
        result = not_supported;
    }
    va_end(args);
    return result;
}

std::int32_t qvcirrox_get_option(void* handle, std::int32_t option, void* value) {
    client* target = find_client(handle);
    if (target == nullptr) return unknown_handle;
    if (option != splitrun::cirrox::option_cloud_status) return not_supported;
    if (value == nullptr) return bad_argument;
    *static_cast<std::int32_t*>(value) = target->cloud_status();
    return 0;
}

std::int32_t qvcirrox_ask(void* handle, const ask_request* request, ask_response** response) {
    if (request == nullptr || response == nullptr) return bad_argument;
    *response = nullptr;
    client* target = find_client(handle);
    if (target == nullptr) return unknown_handle;
    try {
        return ask(*target, *request, response);
    } catch (const std::exception& error) {
        report_problem(std::string("request failed: ") + error.what());
        return out_of_resources;
    } catch (...) {
        return out_of_resources;
    }
}

void qvcirrox_free_response(ask_response* response) {
    {
        std::lock_guard lock(issued().mutex);
        if (issued().responses.erase(response) == 0) return;
    }
    delete static_cast<std::string*>(response->reserved);
    delete response;
}

// Looked up by the provider's binding but never called by it.
#define SPLITRUN_DEV_CLOUD_UNSUPPORTED(name) \
    std::int32_t name() {                    \
        return not_supported;                \
    }
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_push_info)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_push_json)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_push_bin)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_ask_json)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_ask_bin)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_ask_async)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_ask_json_async)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_ask_bin_async)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_text)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_set_optionv)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_dup_option)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_free_option)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_file_upload)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_file_upload_async)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_mem_upload)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_mem_upload_async)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_json_alloc)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_json_free)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_json_object)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_json_path)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_json_foreach)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_json_array_at)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_json_array_size)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_json_string)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_json_long)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_json_real)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_json_type_of)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(connect_register)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_gen_upload)
SPLITRUN_DEV_CLOUD_UNSUPPORTED(qvcirrox_gen_upload_async)
#undef SPLITRUN_DEV_CLOUD_UNSUPPORTED

}  // extern "C"
