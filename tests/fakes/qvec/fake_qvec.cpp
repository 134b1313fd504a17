// Stand-in for the event library: exports (through its .def files) every name
// the binding looks up, fails where a test scripts it to and records what it
// was handed. Events and arrays are objects of its own, so handing back a
// handle twice, or one it never made, shows up in the record. One lock guards
// its state.
#include <windows.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "events/event_api.hpp"
#include "fakes/qvec/fake_qvec_control.h"

namespace {

using splitrun::qvec::event_descriptor;
using splitrun::qvec::handle;

struct script {
    std::int32_t init_status = 0;
    std::uint32_t init_delay_ms = 0;
    std::int32_t app_id_status = 0;
    std::int32_t reserved_key_status = 0;
    bool create_event_fails = false;
    std::int32_t submit_status = 0;
    std::int32_t event_text_status = 0;
};

// An event refers to its entry in the record; an array holds its items until
// it is attached, when the event takes a copy.
struct object {
    bool is_event = false;
    std::size_t event_index = 0;
    std::vector<std::string> items;
};

nlohmann::json empty_record() {
    return {{"init_calls", 0},
            {"uninit_calls", 0},
            {"options", nlohmann::json::array()},
            {"reserved_keys", nlohmann::json::array()},
            {"create_event_calls", 0},
            {"create_array_calls", 0},
            {"events", nlohmann::json::array()},
            {"misuses", 0}};
}

struct state {
    std::mutex mutex;
    script scripted;
    nlohmann::json record = empty_record();
    std::map<handle, std::unique_ptr<object>> objects;
    std::map<char*, std::unique_ptr<char[]>> texts;
    bool initialised = false;
};

state& fake() {
    static state instance;
    return instance;
}

void count(const char* key) {
    fake().record[key] = fake().record[key].get<int>() + 1;
}

std::string text_of(const char* text) {
    return text != nullptr ? std::string(text) : std::string("(null)");
}

// The object behind a handle, or null (and a misuse) when the library holds no such object.
object* find(handle h) {
    if (!fake().initialised) count("misuses");
    const auto it = fake().objects.find(h);
    if (it == fake().objects.end()) {
        count("misuses");
        return nullptr;
    }
    return it->second.get();
}

nlohmann::json& event_record(const object& event) {
    return fake().record["events"][event.event_index];
}

std::size_t live_arrays() {
    std::size_t n = 0;
    for (const auto& [h, o] : fake().objects) n += o->is_event ? 0 : 1;
    return n;
}

handle add_object(std::unique_ptr<object> made) {
    handle h = made.get();
    fake().objects.emplace(h, std::move(made));
    return h;
}

}  // namespace

extern "C" {

std::int32_t Init() {
    std::uint32_t delay_ms = 0;
    {
        std::lock_guard lock(fake().mutex);
        delay_ms = fake().scripted.init_delay_ms;
    }
    if (delay_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    std::lock_guard lock(fake().mutex);
    count("init_calls");
    if (fake().scripted.init_status != 0) return fake().scripted.init_status;
    fake().initialised = true;
    return 0;
}

std::int32_t Uninit() {
    std::lock_guard lock(fake().mutex);
    count("uninit_calls");
    if (!fake().initialised) count("misuses");
    fake().initialised = false;
    return 0;
}

std::int32_t SetOptionVarLenA(std::int32_t scope, std::int32_t option, const char* value,
                              std::uint32_t length) {
    std::lock_guard lock(fake().mutex);
    if (!fake().initialised) count("misuses");
    fake().record["options"].push_back({{"scope", scope},
                                        {"option", option},
                                        {"value", value != nullptr ? std::string(value, length) : "(null)"}});
    return option == splitrun::qvec::option_app_id ? fake().scripted.app_id_status : 0;
}

std::int32_t OverWriteReservedKeyStringA(const char* key, const char* value) {
    std::lock_guard lock(fake().mutex);
    if (!fake().initialised) count("misuses");
    fake().record["reserved_keys"].push_back({{"key", text_of(key)}, {"value", text_of(value)}});
    return fake().scripted.reserved_key_status;
}

handle CreateEcEventA(const event_descriptor* descriptor) {
    std::lock_guard lock(fake().mutex);
    if (!fake().initialised) count("misuses");
    count("create_event_calls");
    if (fake().scripted.create_event_fails || descriptor == nullptr) return nullptr;
    auto& events = fake().record["events"];
    events.push_back({{"descriptor",
                       {{"size", descriptor->size},
                        {"version", text_of(descriptor->version)},
                        {"name", text_of(descriptor->name)},
                        {"reserved", descriptor->reserved}}},
                      {"fields", nlohmann::json::array()},
                      {"submissions", nlohmann::json::array()},
                      {"text", nullptr},
                      {"destroyed", false}});
    auto made = std::make_unique<object>();
    made->is_event = true;
    made->event_index = events.size() - 1;
    return add_object(std::move(made));
}

std::int32_t AddKeyValueEventA(handle event, const char* key, const char* value) {
    std::lock_guard lock(fake().mutex);
    object* target = find(event);
    if (target == nullptr || !target->is_event) return 1;
    event_record(*target)["fields"].push_back({{"key", text_of(key)}, {"text", text_of(value)}});
    return 0;
}

handle CreateArrayOfStrings() {
    std::lock_guard lock(fake().mutex);
    if (!fake().initialised) count("misuses");
    count("create_array_calls");
    return add_object(std::make_unique<object>());
}

std::int32_t AppendStringToArrayA(handle array, const char* value) {
    std::lock_guard lock(fake().mutex);
    object* target = find(array);
    if (target == nullptr || target->is_event) return 1;
    target->items.push_back(text_of(value));
    return 0;
}

std::int32_t AppendValueToParentA(handle parent, const char* key, handle value) {
    std::lock_guard lock(fake().mutex);
    object* event = find(parent);
    object* array = find(value);
    if (event == nullptr || array == nullptr || !event->is_event || array->is_event) return 1;
    event_record(*event)["fields"].push_back({{"key", text_of(key)}, {"array", array->items}});
    return 0;
}

std::int32_t SubmitEvent(handle event, std::uint32_t flags, void* reserved) {
    std::lock_guard lock(fake().mutex);
    object* target = find(event);
    if (target == nullptr || !target->is_event) return 1;
    event_record(*target)["submissions"].push_back(
        {{"flags", flags}, {"reserved_null", reserved == nullptr}, {"live_arrays", live_arrays()}});
    return fake().scripted.submit_status;
}

std::int32_t GetEventTextA(handle event, char** text) {
    std::lock_guard lock(fake().mutex);
    object* target = find(event);
    if (target == nullptr || !target->is_event || text == nullptr) return 1;
    if (fake().scripted.event_text_status != 0) return fake().scripted.event_text_status;
    nlohmann::json& recorded = event_record(*target);
    nlohmann::json rendered = {{"event", recorded["descriptor"]["name"]}};
    for (const auto& field : recorded["fields"])
        rendered[field["key"].get<std::string>()] = field.contains("text") ? field["text"] : field["array"];
    const std::string dumped = rendered.dump();
    recorded["text"] = dumped;
    auto copy = std::make_unique<char[]>(dumped.size() + 1);
    std::memcpy(copy.get(), dumped.c_str(), dumped.size() + 1);
    *text = copy.get();
    fake().texts.emplace(copy.get(), std::move(copy));
    return 0;
}

void FreeEventTextA(char* text) {
    std::lock_guard lock(fake().mutex);
    if (fake().texts.erase(text) == 0) count("misuses");
}

void DestroyEvent(handle h) {
    std::lock_guard lock(fake().mutex);
    object* target = find(h);
    if (target == nullptr) return;
    if (target->is_event) event_record(*target)["destroyed"] = true;
    fake().objects.erase(h);
}

// Looked up by the binding but never called by the provider.
#define SPLITRUN_FAKE_UNUSED(name) \
    std::int32_t name() {          \
        return -1;                 \
    }
SPLITRUN_FAKE_UNUSED(InitEx)
SPLITRUN_FAKE_UNUSED(RegisterCallbackA)
SPLITRUN_FAKE_UNUSED(SetOptionA)
SPLITRUN_FAKE_UNUSED(OverWriteReservedKeyInt64A)
SPLITRUN_FAKE_UNUSED(OverWriteReservedKeyInt64W)
SPLITRUN_FAKE_UNUSED(OverWriteReservedKeyStringW)
SPLITRUN_FAKE_UNUSED(CreateEcEventW)
SPLITRUN_FAKE_UNUSED(AddKeyValueEventW)
SPLITRUN_FAKE_UNUSED(AddKeyValueEventInt64W)
SPLITRUN_FAKE_UNUSED(AddKeyValueEventInt64A)
SPLITRUN_FAKE_UNUSED(AddKeyValueEventDoubleW)
SPLITRUN_FAKE_UNUSED(AddKeyValueEventDoubleA)
SPLITRUN_FAKE_UNUSED(CreateChildEvent)
SPLITRUN_FAKE_UNUSED(CreateArrayOfEvents)
SPLITRUN_FAKE_UNUSED(AppendEventToArray)
SPLITRUN_FAKE_UNUSED(AppendIntegerToArray)
SPLITRUN_FAKE_UNUSED(AppendStringToArrayW)
SPLITRUN_FAKE_UNUSED(AppendValueToParentW)
SPLITRUN_FAKE_UNUSED(ReloadCommonFields)
SPLITRUN_FAKE_UNUSED(ApplySettingsOnTheFly)
SPLITRUN_FAKE_UNUSED(UnregisterCallbackA)
#undef SPLITRUN_FAKE_UNUSED

void fake_qvec_reset() {
    std::lock_guard lock(fake().mutex);
    fake().scripted = script{};
    fake().record = empty_record();
}

void fake_qvec_set_init_status(std::int32_t status) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.init_status = status;
}

void fake_qvec_set_init_delay_ms(std::uint32_t delay_ms) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.init_delay_ms = delay_ms;
}

void fake_qvec_set_app_id_status(std::int32_t status) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.app_id_status = status;
}

void fake_qvec_set_reserved_key_status(std::int32_t status) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.reserved_key_status = status;
}

void fake_qvec_set_create_event_fails(std::int32_t fails) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.create_event_fails = fails != 0;
}

void fake_qvec_set_submit_status(std::int32_t status) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.submit_status = status;
}

void fake_qvec_set_event_text_status(std::int32_t status) {
    std::lock_guard lock(fake().mutex);
    fake().scripted.event_text_status = status;
}

std::uint32_t fake_qvec_read_record(char* buffer, std::uint32_t capacity) {
    std::lock_guard lock(fake().mutex);
    nlohmann::json record = fake().record;
    record["initialised"] = fake().initialised;
    record["live_objects"] = fake().objects.size();
    record["outstanding_texts"] = fake().texts.size();
    const std::string text = record.dump();
    if (buffer != nullptr && capacity != 0) {
        const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<std::uint32_t>(text.size() + 1);
}

}  // extern "C"
