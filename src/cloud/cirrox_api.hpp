#pragma once
// The cloud library's C interface as the provider calls it (64-bit layout).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace splitrun::cirrox {

// One synchronous request.
struct ask_request {
    const char* service;        // NUL-terminated service name
    std::int32_t timeout_ms;    // what is left of the caller's time-out
    std::int32_t mode;          // always 1
    const char* body;           // request text, not NUL-terminated for the library
    std::uint32_t body_length;  // bytes of body
};
static_assert(offsetof(ask_request, timeout_ms) == 8 && offsetof(ask_request, mode) == 12 &&
              offsetof(ask_request, body) == 16 && offsetof(ask_request, body_length) == 24);

// Owned by the library until handed back with qvcirrox_free_response.
struct ask_response {
    void* reserved;
    const char* text;  // NUL-terminated answer, or null
};
static_assert(offsetof(ask_response, text) == 8);

using handle = void*;
using notification = void (*)(void* context);

using init_fn = std::int32_t (*)(handle* client);
using uninit_fn = std::int32_t (*)(handle client);
using ask_fn = std::int32_t (*)(handle client, const ask_request* request, ask_response** response);
using free_response_fn = void (*)(ask_response* response);
using set_option_fn = std::int32_t (*)(handle client, std::int32_t option, ...);
using get_option_fn = std::int32_t (*)(handle client, std::int32_t option, void* value);

inline constexpr std::int32_t option_cloud_up_callback = 9;
inline constexpr std::int32_t option_remove_cloud_up_callback = 10;
inline constexpr std::int32_t option_cloud_status = 31;

// Every export the binding requires, in the order of the binding record.
inline constexpr const char* export_names[] = {
    "qvcirrox_init",
    "qvcirrox_uninit",
    "qvcirrox_push_info",
    "qvcirrox_push_json",
    "qvcirrox_push_bin",
    "qvcirrox_ask",
    "qvcirrox_ask_json",
    "qvcirrox_ask_bin",
    "qvcirrox_ask_async",
    "qvcirrox_ask_json_async",
    "qvcirrox_ask_bin_async",
    "qvcirrox_free_response",
    "qvcirrox_text",
    "qvcirrox_set_option",
    "qvcirrox_set_optionv",
    "qvcirrox_get_option",
    "qvcirrox_dup_option",
    "qvcirrox_free_option",
    "qvcirrox_file_upload",
    "qvcirrox_file_upload_async",
    "qvcirrox_mem_upload",
    "qvcirrox_mem_upload_async",
    "qvcirrox_json_alloc",
    "qvcirrox_json_free",
    "qvcirrox_json_object",
    "qvcirrox_json_path",
    "qvcirrox_json_foreach",
    "qvcirrox_json_array_at",
    "qvcirrox_json_array_size",
    "qvcirrox_json_string",
    "qvcirrox_json_long",
    "qvcirrox_json_real",
    "qvcirrox_json_type_of",
    "connect_register",
    "qvcirrox_gen_upload",
    "qvcirrox_gen_upload_async",
};
inline constexpr std::size_t export_count = sizeof(export_names) / sizeof(export_names[0]);
static_assert(export_count == 36);

// Positions of the functions the provider calls.
enum export_index : std::size_t {
    index_init = 0,
    index_uninit = 1,
    index_ask = 5,
    index_free_response = 11,
    index_set_option = 13,
    index_get_option = 15,
};

// A position that names another export would call that function through the
// wrong signature: each is checked against its name here.
constexpr bool names_at(std::size_t index, std::string_view name) {
    return export_names[index] == name;
}
static_assert(names_at(index_init, "qvcirrox_init") && names_at(index_uninit, "qvcirrox_uninit") &&
              names_at(index_ask, "qvcirrox_ask") &&
              names_at(index_free_response, "qvcirrox_free_response") &&
              names_at(index_set_option, "qvcirrox_set_option") &&
              names_at(index_get_option, "qvcirrox_get_option"));

}  // namespace splitrun::cirrox
