// The cloud library in the benchmark's own process, handed to the library's
// real cloud client through load_cirrox_binding: each ask is answered with a
// JSON-RPC text made beforehand, which the client reads as it would read the
// library's. Natively the library defines no binding of its own, so this is
// the one definition; the Windows build loads the signed stand-in DLL.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bench_host.hpp"
#include "cloud/cirrox_binding.hpp"
#include "events/event_binding.hpp"
#include "provider/settings_provider_impl.hpp"
#include "support/plain_api_key.hpp"

namespace splitrun {

namespace {

constexpr char empty_envelope[] = R"({"id":2,"jsonrpc":"2.0","result":{"ids":[],"settings":{}}})";

struct library_state {
    std::mutex mutex;
    std::vector<const char*> texts;  // handed out in turn
    std::size_t next = 0;
    std::chrono::milliseconds delay{0};
    bool cloud_up = true;
    std::size_t asks = 0;
    std::chrono::milliseconds event_init_delay{0};
};

library_state& library() {
    static library_state state;
    return state;
}

int client_token = 0;  // its address is the client handle

std::int32_t cloud_init(cirrox::handle* client) {
    *client = &client_token;
    return 0;
}

std::int32_t cloud_uninit(cirrox::handle) {
    return 0;
}

// The cloud-up callback is kept nowhere: a cloud that is down at a client's
// start stays down for that client.
std::int32_t cloud_set_option(cirrox::handle, std::int32_t, ...) {
    return 0;
}

std::int32_t cloud_get_option(cirrox::handle, std::int32_t option, void* value) {
    if (option != cirrox::option_cloud_status) return 0;
    std::lock_guard lock(library().mutex);
    *static_cast<std::int32_t*>(value) = library().cloud_up ? 0 : 1;
    return 0;
}

std::int32_t cloud_ask(cirrox::handle, const cirrox::ask_request*, cirrox::ask_response** response) {
    const char* text = empty_envelope;
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(library().mutex);
        auto& state = library();
        ++state.asks;
        delay = state.delay;
        if (!state.texts.empty()) text = state.texts[state.next++ % state.texts.size()];
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    *response = new cirrox::ask_response{nullptr, text};
    return 0;
}

void cloud_free_response(cirrox::ask_response* response) {
    delete response;
}

template <typename Function>
library_function as_library_function(Function function) {
    return reinterpret_cast<library_function>(function);
}

class in_process_cloud final : public cirrox_binding {
public:
    in_process_cloud() {
        functions[cirrox::index_init] = as_library_function(&cloud_init);
        functions[cirrox::index_uninit] = as_library_function(&cloud_uninit);
        functions[cirrox::index_ask] = as_library_function(&cloud_ask);
        functions[cirrox::index_free_response] = as_library_function(&cloud_free_response);
        functions[cirrox::index_set_option] = as_library_function(&cloud_set_option);
        functions[cirrox::index_get_option] = as_library_function(&cloud_get_option);
    }
};

// The event library: what building a client calls. No benchmark reports a
// test-case change, so the event calls do nothing.
std::int32_t events_init() {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(library().mutex);
        delay = library().event_init_delay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return 0;
}

std::int32_t events_succeed() {
    return 0;
}

std::int32_t events_set_option(std::int32_t, std::int32_t, const char*, std::uint32_t) {
    return 0;
}

std::int32_t events_overwrite_reserved_key(const char*, const char*) {
    return 0;
}

int event_token = 0;  // its address is every event and array

qvec::handle events_create() {
    return &event_token;
}

qvec::handle events_create_event(const qvec::event_descriptor*) {
    return &event_token;
}

class in_process_events final : public event_binding {
public:
    in_process_events() {
        functions[qvec::index_init] = as_library_function(&events_init);
        functions[qvec::index_uninit] = as_library_function(&events_succeed);
        functions[qvec::index_set_option_var_len] = as_library_function(&events_set_option);
        functions[qvec::index_overwrite_reserved_key_string] =
            as_library_function(&events_overwrite_reserved_key);
        functions[qvec::index_create_event] = as_library_function(&events_create_event);
        functions[qvec::index_create_array_of_strings] = as_library_function(&events_create);
    }
};

constexpr char refused_key[] = "refused";

}  // namespace

std::unique_ptr<cirrox_binding> load_cirrox_binding(const char*) {
    return std::make_unique<in_process_cloud>();
}

std::unique_ptr<event_binding> load_event_binding(const char*) {
    return std::make_unique<in_process_events>();
}

// There is no cipher natively: every key but the refused one is taken as it is.
secret_bytes api_key_from_host_text(std::string_view host_text, std::error_code& error) noexcept {
    if (host_text == refused_key) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    return testing::plain_api_key(host_text, error);
}

namespace bench {

void provider_deleter::operator()(settings_provider* provider) const noexcept {
    delete static_cast<settings_provider_impl*>(provider);
}

provider_handle make_provider() {
    return provider_handle(new settings_provider_impl());
}

void load_provider_library() {}

namespace stand_in {

void hand_out(const std::vector<std::string>& envelopes) {
    std::lock_guard lock(library().mutex);
    library().texts.clear();
    for (const std::string& text : envelopes) library().texts.push_back(text.c_str());
    library().next = 0;
}

void delay_answers(std::chrono::milliseconds delay) {
    std::lock_guard lock(library().mutex);
    library().delay = delay;
}

void set_cloud_up(bool up) {
    std::lock_guard lock(library().mutex);
    library().cloud_up = up;
}

std::size_t asks() {
    std::lock_guard lock(library().mutex);
    return library().asks;
}

void reset() {
    std::lock_guard lock(library().mutex);
    library().texts.clear();
    library().next = 0;
    library().delay = std::chrono::milliseconds(0);
    library().cloud_up = true;
    library().event_init_delay = std::chrono::milliseconds(0);
}

void delay_event_init(std::chrono::milliseconds delay) {
    std::lock_guard lock(library().mutex);
    library().event_init_delay = delay;
}

const char* good_api_key() {
    return "bench-api-key";
}

const char* refused_api_key() {
    return refused_key;
}

}  // namespace stand_in

}  // namespace bench

}  // namespace splitrun
