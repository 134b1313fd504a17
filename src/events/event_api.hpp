#pragma once
// The event library's C interface as the provider calls it (64-bit layout).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace splitrun::qvec {

// What CreateEcEventA is given to make an event.
struct event_descriptor {
    std::uint64_t size;   // of this record in bytes: 32
    const char* version;  // NUL-terminated
    const char* name;     // NUL-terminated
    std::uint64_t reserved;
};
static_assert(sizeof(event_descriptor) == 32 && offsetof(event_descriptor, version) == 8 &&
              offsetof(event_descriptor, name) == 16 && offsetof(event_descriptor, reserved) == 24);

// Events, arrays and event texts stay the library's objects; the caller only
// hands them back.
using handle = void*;

using init_fn = std::int32_t (*)();
using uninit_fn = std::int32_t (*)();
using set_option_var_len_fn = std::int32_t (*)(std::int32_t scope, std::int32_t option, const char* value,
                                               std::uint32_t length);
using overwrite_reserved_key_string_fn = std::int32_t (*)(const char* key, const char* value);
using create_event_fn = handle (*)(const event_descriptor* descriptor);
using add_key_value_fn = std::int32_t (*)(handle event, const char* key, const char* value);
using create_array_of_strings_fn = handle (*)();
using append_string_to_array_fn = std::int32_t (*)(handle array, const char* value);
using append_value_to_parent_fn = std::int32_t (*)(handle parent, const char* key, handle value);
using submit_event_fn = std::int32_t (*)(handle event, std::uint32_t flags, void* reserved);
using get_event_text_fn = std::int32_t (*)(handle event, char** text);
using free_event_text_fn = void (*)(char* text);
using destroy_event_fn = void (*)(handle object);

inline constexpr std::int32_t option_app_id = 8;
inline constexpr std::uint32_t submit_flags = 16;

// Every export the binding requires, in the order of the binding record.
inline constexpr const char* export_names[] = {
    "Init",
    "InitEx",
    "RegisterCallbackA",
    "SetOptionA",
    "SetOptionVarLenA",
    "OverWriteReservedKeyInt64A",
    "OverWriteReservedKeyInt64W",
    "OverWriteReservedKeyStringA",
    "OverWriteReservedKeyStringW",
    "CreateEcEventW",
    "CreateEcEventA",
    "AddKeyValueEventW",
    "AddKeyValueEventA",
    "AddKeyValueEventInt64W",
    "AddKeyValueEventInt64A",
    "AddKeyValueEventDoubleW",
    "AddKeyValueEventDoubleA",
    "CreateChildEvent",
    "CreateArrayOfStrings",
    "CreateArrayOfEvents",
    "AppendEventToArray",
    "AppendIntegerToArray",
    "AppendStringToArrayA",
    "AppendStringToArrayW",
    "AppendValueToParentW",
    "ReloadCommonFields",
    "ApplySettingsOnTheFly",
    "AppendValueToParentA",
    "GetEventTextA",
    "FreeEventTextA",
    "SubmitEvent",
    "DestroyEvent",
    "UnregisterCallbackA",
    "Uninit",
};
inline constexpr std::size_t export_count = sizeof(export_names) / sizeof(export_names[0]);
static_assert(export_count == 34);

// Positions of the functions the provider calls.
enum export_index : std::size_t {
    index_init = 0,
    index_set_option_var_len = 4,
    index_overwrite_reserved_key_string = 7,
    index_create_event = 10,
    index_add_key_value = 12,
    index_create_array_of_strings = 18,
    index_append_string_to_array = 22,
    index_append_string_to_array_w = 23,
    index_append_value_to_parent = 27,
    index_get_event_text = 28,
    index_free_event_text = 29,
    index_submit_event = 30,
    index_destroy_event = 31,
    index_uninit = 33,
};

constexpr bool names_at(std::size_t index, std::string_view name) {
    return export_names[index] == name;
}
static_assert(names_at(index_init, "Init") && names_at(index_set_option_var_len, "SetOptionVarLenA") &&
              names_at(index_overwrite_reserved_key_string, "OverWriteReservedKeyStringA") &&
              names_at(index_create_event, "CreateEcEventA") &&
              names_at(index_add_key_value, "AddKeyValueEventA") &&
              names_at(index_create_array_of_strings, "CreateArrayOfStrings") &&
              names_at(index_append_string_to_array, "AppendStringToArrayA") &&
              names_at(index_append_string_to_array_w, "AppendStringToArrayW") &&
              names_at(index_append_value_to_parent, "AppendValueToParentA") &&
              names_at(index_get_event_text, "GetEventTextA") &&
              names_at(index_free_event_text, "FreeEventTextA") &&
              names_at(index_submit_event, "SubmitEvent") && names_at(index_destroy_event, "DestroyEvent") &&
              names_at(index_uninit, "Uninit"));

// The record's positions in the order they are looked up: the three array
// builders come last, after Uninit.
inline constexpr std::array<std::size_t, export_count> lookup_order = [] {
    std::array<std::size_t, export_count> order{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < export_count; ++i) {
        if (i != index_create_array_of_strings && i != index_append_string_to_array &&
            i != index_append_string_to_array_w)
            order[next++] = i;
    }
    order[next++] = index_create_array_of_strings;
    order[next++] = index_append_string_to_array;
    order[next++] = index_append_string_to_array_w;
    return order;
}();

}  // namespace splitrun::qvec
