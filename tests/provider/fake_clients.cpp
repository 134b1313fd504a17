#include "provider/fake_clients.hpp"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <utility>

#include "cloud/cirrox_binding.hpp"
#include "events/event_binding.hpp"
#include "support/plain_api_key.hpp"
#include "support/unchecked_allocations.hpp"

namespace splitrun::testing {

namespace {

std::string envelope_around(const std::string& result_text) {
    return R"({"id":2,"jsonrpc":"2.0","result":)" + result_text + "}";
}

const std::string default_envelope = envelope_around(R"({"ids":[],"settings":{}})");

}  // namespace

fake_cloud_control& fake_cloud_control::instance() {
    static fake_cloud_control control;
    return control;
}

void fake_cloud_control::reset() {
    std::lock_guard lock(mutex);
    std::vector<client*> clients = std::move(state.clients);
    const std::size_t outstanding = state.outstanding;
    state = library_state{};
    state.envelope = default_envelope;
    // What the libraries hold for clients still alive is theirs, not the script's.
    state.clients = std::move(clients);
    state.outstanding = outstanding;
}

void fake_cloud_control::answer_with(std::string result_text) {
    answer_with_envelope(envelope_around(result_text));
}

void fake_cloud_control::answer_with_envelope(std::string envelope_text) {
    std::lock_guard lock(mutex);
    state.envelope = std::move(envelope_text);
    state.error = 0;
}

void fake_cloud_control::fail_with(std::int32_t error) {
    std::lock_guard lock(mutex);
    state.error = error;
}

void fake_cloud_control::delay_answers(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex);
    state.delay = delay;
}

void fake_cloud_control::fail_construction(std::string text) {
    std::lock_guard lock(mutex);
    state.construction_failure = std::move(text);
}

void fake_cloud_control::set_cloud_up(bool up) {
    std::lock_guard lock(mutex);
    state.cloud_up = up;
}

void fake_cloud_control::notify_on_registration(bool notify) {
    std::lock_guard lock(mutex);
    state.notify_on_registration = notify;
}

void fake_cloud_control::notify_cloud_up() {
    std::lock_guard callbacks(callback_mutex);
    std::vector<client> registered;
    {
        std::lock_guard lock(mutex);
        state.cloud_up = true;
        for (const client* each : state.clients)
            if (each->callback != nullptr) registered.push_back(*each);
    }
    for (const client& each : registered) each.callback(each.context);
}

std::vector<cloud_request> fake_cloud_control::requests() const {
    std::lock_guard lock(mutex);
    return state.requests;
}

std::size_t fake_cloud_control::request_count() const {
    std::lock_guard lock(mutex);
    return state.requests.size();
}

bool fake_cloud_control::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return state.requests.size() >= count; });
}

void fake_cloud_control::set_report_status(std::int32_t status) {
    std::lock_guard lock(mutex);
    state.report_status = status;
}

void fake_cloud_control::when_submitting(std::function<void()> hook) {
    std::lock_guard lock(mutex);
    state.submit_hook = std::move(hook);
}

void fake_cloud_control::decipher_keys_to(std::string plain_key) {
    std::lock_guard lock(mutex);
    state.deciphered_key = std::move(plain_key);
}

std::vector<std::string> fake_cloud_control::keys_handed_over() const {
    std::lock_guard lock(mutex);
    return state.keys;
}

void fake_cloud_control::delay_event_init(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex);
    state.event_init_delay = delay;
}

bool fake_cloud_control::wait_for_event_init(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return state.event_inits > 0; });
}

std::vector<testcase_report> fake_cloud_control::reports() const {
    std::lock_guard lock(mutex);
    return state.reports;
}

std::vector<std::string> fake_cloud_control::app_ids_handed_over() const {
    std::lock_guard lock(mutex);
    return state.app_ids;
}

std::size_t fake_cloud_control::outstanding_objects() const {
    std::lock_guard lock(mutex);
    return state.outstanding;
}

namespace {

template <typename Function>
library_function as_library_function(Function function) {
    return reinterpret_cast<library_function>(function);
}

// ---- the cloud library -------------------------------------------------------
// Its allocations are its own, as a real library's are: none of them is one
// of the provider's, so the failing allocator leaves them alone.

std::int32_t cloud_init(cirrox::handle* client) {
    const unchecked_allocations own;
    auto* made = new fake_cloud_control::client;
    std::lock_guard lock(fake_cloud().mutex);
    fake_cloud().state.clients.push_back(made);
    *client = made;
    return 0;
}

std::int32_t cloud_uninit(cirrox::handle client) {
    std::lock_guard callbacks(fake_cloud().callback_mutex);
    std::lock_guard lock(fake_cloud().mutex);
    auto& clients = fake_cloud().state.clients;
    std::erase(clients, static_cast<fake_cloud_control::client*>(client));
    delete static_cast<fake_cloud_control::client*>(client);
    return 0;
}

std::int32_t cloud_set_option(cirrox::handle client, std::int32_t option, ...) {
    auto* target = static_cast<fake_cloud_control::client*>(client);
    std::va_list args;
    va_start(args, option);
    if (option == cirrox::option_cloud_up_callback) {
        const auto callback = va_arg(args, cirrox::notification);
        void* context = va_arg(args, void*);
        bool notify_now = false;
        {
            std::lock_guard lock(fake_cloud().mutex);
            target->callback = callback;
            target->context = context;
            notify_now = fake_cloud().state.notify_on_registration;
        }
        if (notify_now) {
            std::lock_guard callbacks(fake_cloud().callback_mutex);
            callback(context);
        }
    } else if (option == cirrox::option_remove_cloud_up_callback) {
        // Waits for a callback in flight, as the library's removal does.
        std::lock_guard callbacks(fake_cloud().callback_mutex);
        std::lock_guard lock(fake_cloud().mutex);
        target->callback = nullptr;
        target->context = nullptr;
    }
    va_end(args);
    return 0;
}

std::int32_t cloud_get_option(cirrox::handle, std::int32_t option, void* value) {
    std::lock_guard lock(fake_cloud().mutex);
    if (option == cirrox::option_cloud_status)
        *static_cast<std::int32_t*>(value) = fake_cloud().state.cloud_up ? 0 : 1;
    return 0;
}

cloud_request read_request(const cirrox::ask_request& ask) {
    cloud_request request;
    request.timeout_ms = static_cast<std::uint32_t>(ask.timeout_ms);
    const auto body = nlohmann::json::parse(std::string_view(ask.body, ask.body_length));
    for (const auto& [name, value] : body.at("params").items()) {
        if (name == "app_id")
            request.app_id = value.get<std::string>();
        else if (name == "app_version")
            request.app_version = value.get<std::string>();
        else
            request.fields.emplace(name, value.get<std::string>());
    }
    return request;
}

std::int32_t cloud_ask(cirrox::handle, const cirrox::ask_request* ask, cirrox::ask_response** response) {
    const unchecked_allocations own;
    cloud_request request = read_request(*ask);
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(fake_cloud().mutex);
        fake_cloud().state.requests.push_back(std::move(request));
        delay = fake_cloud().state.delay;
    }
    fake_cloud().changed.notify_all();
    if (delay.count() > 0) std::this_thread::sleep_for(delay);

    std::lock_guard lock(fake_cloud().mutex);
    auto& state = fake_cloud().state;
    if (state.error != 0) return state.error;
    auto text = std::make_unique<char[]>(state.envelope.size() + 1);
    std::memcpy(text.get(), state.envelope.c_str(), state.envelope.size() + 1);
    *response = new cirrox::ask_response{nullptr, text.release()};
    ++state.outstanding;
    return 0;
}

void cloud_free_response(cirrox::ask_response* response) {
    if (response == nullptr) return;
    delete[] response->text;
    delete response;
    std::lock_guard lock(fake_cloud().mutex);
    --fake_cloud().state.outstanding;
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

// ---- the event library -------------------------------------------------------

using event_object = fake_cloud_control::event_object;

qvec::handle make_object(bool is_event) {
    const unchecked_allocations own;
    auto* made = new event_object;
    made->is_event = is_event;
    std::lock_guard lock(fake_cloud().mutex);
    ++fake_cloud().state.outstanding;
    return made;
}

event_object& object_of(qvec::handle handle) {
    return *static_cast<event_object*>(handle);
}

std::int32_t events_init() {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(fake_cloud().mutex);
        ++fake_cloud().state.event_inits;
        delay = fake_cloud().state.event_init_delay;
    }
    fake_cloud().changed.notify_all();
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return 0;
}

std::int32_t events_uninit() {
    return 0;
}

std::int32_t events_set_option(std::int32_t, std::int32_t option, const char* value, std::uint32_t length) {
    const unchecked_allocations own;
    std::lock_guard lock(fake_cloud().mutex);
    if (option == qvec::option_app_id) fake_cloud().state.app_ids.emplace_back(value, length);
    return 0;
}

std::int32_t events_overwrite_reserved_key(const char*, const char* key) {
    const unchecked_allocations own;
    std::lock_guard lock(fake_cloud().mutex);
    fake_cloud().state.keys.emplace_back(key);
    return 0;
}

qvec::handle events_create_event(const qvec::event_descriptor*) {
    return make_object(true);
}

std::int32_t events_add_key_value(qvec::handle event, const char* key, const char* value) {
    const unchecked_allocations own;
    std::lock_guard lock(fake_cloud().mutex);
    object_of(event).texts[key] = value;
    return 0;
}

qvec::handle events_create_array() {
    return make_object(false);
}

std::int32_t events_append_string(qvec::handle array, const char* value) {
    const unchecked_allocations own;
    std::lock_guard lock(fake_cloud().mutex);
    object_of(array).items.emplace_back(value);
    return 0;
}

std::int32_t events_append_value(qvec::handle parent, const char* key, qvec::handle value) {
    const unchecked_allocations own;
    std::lock_guard lock(fake_cloud().mutex);
    object_of(parent).arrays[key] = object_of(value).items;
    return 0;
}

std::unordered_set<std::string> id_set(const std::vector<std::string>& items) {
    return {items.begin(), items.end()};
}

std::int32_t events_submit(qvec::handle event, std::uint32_t, void*) {
    const unchecked_allocations own;
    std::function<void()> hook;
    {
        std::lock_guard lock(fake_cloud().mutex);
        hook = fake_cloud().state.submit_hook;
    }
    if (hook) hook();
    std::lock_guard lock(fake_cloud().mutex);
    event_object& sent = object_of(event);
    fake_cloud().state.reports.push_back({id_set(sent.arrays["old_testcase_id"]),
                                          id_set(sent.arrays["new_testcase_id"]), sent.texts["app_version"],
                                          sent.texts["anon_id"]});
    return fake_cloud().state.report_status;
}

std::int32_t events_get_text(qvec::handle event, char** text) {
    const unchecked_allocations own;
    std::lock_guard lock(fake_cloud().mutex);
    const std::string rendered = nlohmann::json(object_of(event).texts).dump();
    *text = new char[rendered.size() + 1];
    std::memcpy(*text, rendered.c_str(), rendered.size() + 1);
    ++fake_cloud().state.outstanding;
    return 0;
}

void events_free_text(char* text) {
    delete[] text;
    std::lock_guard lock(fake_cloud().mutex);
    --fake_cloud().state.outstanding;
}

void events_destroy(qvec::handle object) {
    delete static_cast<event_object*>(object);
    std::lock_guard lock(fake_cloud().mutex);
    --fake_cloud().state.outstanding;
}

class in_process_events final : public event_binding {
public:
    in_process_events() {
        functions[qvec::index_init] = as_library_function(&events_init);
        functions[qvec::index_uninit] = as_library_function(&events_uninit);
        functions[qvec::index_set_option_var_len] = as_library_function(&events_set_option);
        functions[qvec::index_overwrite_reserved_key_string] =
            as_library_function(&events_overwrite_reserved_key);
        functions[qvec::index_create_event] = as_library_function(&events_create_event);
        functions[qvec::index_add_key_value] = as_library_function(&events_add_key_value);
        functions[qvec::index_create_array_of_strings] = as_library_function(&events_create_array);
        functions[qvec::index_append_string_to_array] = as_library_function(&events_append_string);
        functions[qvec::index_append_value_to_parent] = as_library_function(&events_append_value);
        functions[qvec::index_submit_event] = as_library_function(&events_submit);
        functions[qvec::index_get_event_text] = as_library_function(&events_get_text);
        functions[qvec::index_free_event_text] = as_library_function(&events_free_text);
        functions[qvec::index_destroy_event] = as_library_function(&events_destroy);
    }
};

}  // namespace

}  // namespace splitrun::testing

namespace splitrun {

std::unique_ptr<cirrox_binding> load_cirrox_binding(const char*) {
    {
        std::lock_guard lock(testing::fake_cloud().mutex);
        const std::string& failure = testing::fake_cloud().state.construction_failure;
        if (!failure.empty()) throw std::runtime_error(failure);
    }
    return std::make_unique<testing::in_process_cloud>();
}

std::unique_ptr<event_binding> load_event_binding(const char*) {
    return std::make_unique<testing::in_process_events>();
}

// The key is taken as the host hands it over, there is no cipher natively;
// or it is the text a test has every key decipher to.
secret_bytes api_key_from_host_text(std::string_view host_text, std::error_code& error) noexcept {
    std::lock_guard lock(testing::fake_cloud().mutex);
    const auto& deciphered = testing::fake_cloud().state.deciphered_key;
    return testing::plain_api_key(deciphered ? std::string_view(*deciphered) : host_text, error);
}

}  // namespace splitrun
