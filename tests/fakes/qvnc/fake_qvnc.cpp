// Stand-in for the cloud library: exports (through its .def files) every name
// the binding looks up, answers from a script and records each call. Safe to drive from several
// threads: one lock guards its state, and callbacks run outside it.
#include <windows.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cirrox_api.hpp"
#include "fakes/qvnc/fake_qvnc_control.h"

namespace {

using splitrun::cirrox::ask_request;
using splitrun::cirrox::ask_response;
using splitrun::cirrox::notification;

struct script {
    std::int32_t init_status = 0;
    std::int32_t callback_status = 0;
    std::int32_t get_option_status = 0;
    std::int32_t cloud_status = 0;
    std::int32_t ask_status = 0;
    std::uint32_t ask_delay_ms = 0;
    std::string answer = R"({"id":2,"jsonrpc":"2.0","result":{"ids":[],"settings":{}}})";
    std::int32_t answer_kind = fake_qvnc_text_response;
    // Texts of the caller handed out in turn instead of `answer`, uncopied.
    std::vector<const char*> handed_out;
    std::size_t next_handed_out = 0;
};

// Marks a response whose text is the caller's, not the stand-in's to free.
int borrowed_text = 0;

struct state {
    std::mutex mutex;
    script scripted;
    fake_qvnc_record record{};
    notification callback = nullptr;
    void* context = nullptr;
    int client_token = 0;  // its address is the client handle
};

state& fake() {
    static state instance;
    return instance;
}

void copy_text(char* target, std::size_t capacity, const char* text, std::size_t length) {
    const std::size_t n = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(target, text, n);
    target[n] = '\0';
}

// The registered callback and context, read under the lock and called outside it.
void fire(bool null_context) {
    notification callback;
    void* context;
    {
        std::lock_guard lock(fake().mutex);
        callback = fake().callback;
        context = null_context ? nullptr : fake().context;
    }
    if (callback != nullptr) callback(context);
}

}  // namespace

extern "C" {

std::int32_t qvcirrox_init(void** client) {
    std::lock_guard lock(fake().mutex);
    ++fake().record.init_calls;
    if (fake().scripted.init_status != 0) return fake().scripted.init_status;
    *client = &fake().client_token;
    return 0;
}

std::int32_t qvcirrox_uninit(void*) {
    std::lock_guard lock(fake().mutex);
    ++fake().record.uninit_calls;
    return 0;
}

std::int32_t qvcirrox_set_option(void*, std::int32_t option, ...) {
    std::va_list args;
    va_start(args, option);
    std::lock_guard lock(fake().mutex);
    std::int32_t result = 0;
    if (option == splitrun::cirrox::option_cloud_up_callback) {
        ++fake().record.callback_registrations;
        auto callback = va_arg(args, notification);
        void* context = va_arg(args, void*);
        result = fake().scripted.callback_status;
        if (result == 0) {
            fake().callback = callback;
            fake().context = context;
        }
    } else if (option == splitrun::cirrox::option_remove_cloud_up_callback) {
        ++fake().record.callback_removals;
        fake().callback = nullptr;
        fake().context = nullptr;
    }
    va_end(args);
    return result;
}

std::int32_t qvcirrox_get_option(void*, std::int32_t option, void* value) {
    std::lock_guard lock(fake().mutex);
    if (fake().scripted.get_option_status != 0) return fake().scripted.get_option_status;
    if (option == splitrun::cirrox::option_cloud_status)
        *static_cast<std::int32_t*>(value) = fake().scripted.cloud_status;
    return 0;
}

std::int32_t qvcirrox_ask(void*, const ask_request* request, ask_response** response) {
    std::uint32_t delay_ms;
    {
        std::lock_guard lock(fake().mutex);
        auto& record = fake().record;
        ++record.ask_calls;
        record.last_timeout_ms = request->timeout_ms;
        record.last_mode = request->mode;
        record.last_body_length = request->body_length;
        copy_text(record.last_service, sizeof record.last_service, request->service,
                  std::strlen(request->service));
        copy_text(record.last_body, sizeof record.last_body, request->body, request->body_length);
        delay_ms = fake().scripted.ask_delay_ms;
    }
    if (delay_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));

    std::lock_guard lock(fake().mutex);
    const script& scripted = fake().scripted;
    if (scripted.ask_status != 0) return scripted.ask_status;
    if (scripted.answer_kind == fake_qvnc_null_response) {
        *response = nullptr;
        return 0;
    }
    auto* made = new ask_response{nullptr, nullptr};
    if (!scripted.handed_out.empty()) {
        made->reserved = &borrowed_text;
        made->text = scripted.handed_out[fake().scripted.next_handed_out++ % scripted.handed_out.size()];
    } else if (scripted.answer_kind == fake_qvnc_text_response) {
        char* text = new char[scripted.answer.size() + 1];
        std::memcpy(text, scripted.answer.c_str(), scripted.answer.size() + 1);
        made->text = text;
    }
    ++fake().record.outstanding_responses;
    *response = made;
    return 0;
}

void qvcirrox_free_response(ask_response* response) {
    std::lock_guard lock(fake().mutex);
    ++fake().record.free_response_calls;
    if (response == nullptr) return;
    --fake().record.outstanding_responses;
    if (response->reserved != &borrowed_text) delete[] response->text;
    delete response;
}

// Looked up by the binding but never called by the provider.
#define SPLITRUN_FAKE_UNUSED(name) \
    std::int32_t name() {          \
        return -1;                 \
    }
SPLITRUN_FAKE_UNUSED(qvcirrox_push_info)
SPLITRUN_FAKE_UNUSED(qvcirrox_push_json)
SPLITRUN_FAKE_UNUSED(qvcirrox_push_bin)
SPLITRUN_FAKE_UNUSED(qvcirrox_ask_json)
SPLITRUN_FAKE_UNUSED(qvcirrox_ask_bin)
SPLITRUN_FAKE_UNUSED(qvcirrox_ask_async)
SPLITRUN_FAKE_UNUSED(qvcirrox_ask_json_async)
SPLITRUN_FAKE_UNUSED(qvcirrox_ask_bin_async)
SPLITRUN_FAKE_UNUSED(qvcirrox_text)
SPLITRUN_FAKE_UNUSED(qvcirrox_set_optionv)
SPLITRUN_FAKE_UNUSED(qvcirrox_dup_option)
SPLITRUN_FAKE_UNUSED(qvcirrox_free_option)
SPLITRUN_FAKE_UNUSED(qvcirrox_file_upload)
SPLITRUN_FAKE_UNUSED(qvcirrox_file_upload_async)
SPLITRUN_FAKE_UNUSED(qvcirrox_mem_upload)
SPLITRUN_FAKE_UNUSED(qvcirrox_mem_upload_async)
SPLITRUN_FAKE_UNUSED(qvcirrox_json_alloc)
SPLITRUN_FAKE_UNUSED(qvcirrox_json_free)
SPLITRUN_FAKE_UNUSED(qvcirrox_json_object)
SPLITRUN_FAKE_UNUSED(qvcirrox_json_path)
SPLITRUN_FAKE_UNUSED(qvcirrox_json_foreach)
SPLITRUN_FAKE_UNUSED(qvcirrox_json_array_at)
SPLITRUN_FAKE_UNUSED(qvcirrox_json_array_size)
SPLITRUN_FAKE_UNUSED(qvcirrox_json_string)
SPLITRUN_FAKE_UNUSED(qvcirrox_json_long)
SPLITRUN_FAKE_UNUSED(qvcirrox_json_real)
SPLITRUN_FAKE_UNUSED(qvcirrox_json_type_of)
SPLITRUN_FAKE_UNUSED(connect_register)
SPLITRUN_FAKE_UNUSED(qvcirrox_gen_upload)
SPLITRUN_FAKE_UNUSED(qvcirrox_gen_upload_async)
#undef SPLITRUN_FAKE_UNUSED

void fake_qvnc_reset() {
    std::lock_guard lock(fake().mutex);
    fake().scripted = script{};
    const std::int32_t outstanding = fake().record.outstanding_responses;
    fake().record = fake_qvnc_record{};
    fake().record.outstanding_responses = outstanding;
}

void fake_qvnc_set_init_status(std::int32_t status) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.init_status = status;
}

void fake_qvnc_set_callback_status(std::int32_t status) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.callback_status = status;
}

void fake_qvnc_set_get_option_status(std::int32_t status) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.get_option_status = status;
}

void fake_qvnc_set_cloud_status(std::int32_t status) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.cloud_status = status;
}

void fake_qvnc_set_ask_status(std::int32_t status) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.ask_status = status;
}

void fake_qvnc_set_ask_delay_ms(std::uint32_t delay_ms) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.ask_delay_ms = delay_ms;
}

void fake_qvnc_set_answer(const char* text, std::int32_t kind) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.answer = text != nullptr ? text : "";
    fake().scripted.answer_kind = kind;
}

void fake_qvnc_hand_out(const char* const* texts, std::int32_t count) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.handed_out.assign(texts, texts + (count > 0 ? count : 0));
    fake().scripted.next_handed_out = 0;
}

void fake_qvnc_notify_cloud_up() {
    fire(false);
}

void fake_qvnc_notify_with_null_context() {
    fire(true);
}

void fake_qvnc_notify_cloud_up_after(std::uint32_t delay_ms) {
    std::thread([delay_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        fire(false);
    }).detach();
}

void fake_qvnc_read_record(fake_qvnc_record* record) {
    std::lock_guard lock(fake().mutex);
    *record = fake().record;
}

}  // extern "C"
