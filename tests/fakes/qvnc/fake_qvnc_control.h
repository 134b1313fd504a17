#pragma once
// Control exports of the stand-in cloud library: tests load it by the same full
// path as the provider does, so both share one module instance, then script
// its answers and read what it was asked.
#include <cstdint>

extern "C" {

struct fake_qvnc_record {
    std::int32_t init_calls;
    std::int32_t uninit_calls;
    std::int32_t callback_registrations;  // option 9
    std::int32_t callback_removals;       // option 10
    std::int32_t ask_calls;
    std::int32_t free_response_calls;
    std::int32_t outstanding_responses;  // handed out and not yet handed back
    std::int32_t last_timeout_ms;
    std::int32_t last_mode;
    std::uint32_t last_body_length;
    char last_service[32];
    char last_body[8192];
};

enum fake_qvnc_response_kind : std::int32_t {
    fake_qvnc_text_response = 0,  // a response holding the scripted text
    fake_qvnc_null_response = 1,  // qvcirrox_ask succeeds but hands out no response
    fake_qvnc_null_text = 2,      // a response whose text is null
};

// Back to defaults: every status 0, cloud up, an answer with empty settings.
void fake_qvnc_reset();
void fake_qvnc_set_init_status(std::int32_t status);
void fake_qvnc_set_callback_status(std::int32_t status);  // result of option 9
void fake_qvnc_set_get_option_status(std::int32_t status);
void fake_qvnc_set_cloud_status(std::int32_t status);  // value reported for option 31
void fake_qvnc_set_ask_status(std::int32_t status);
void fake_qvnc_set_ask_delay_ms(std::uint32_t delay_ms);  // how long qvcirrox_ask takes
void fake_qvnc_set_answer(const char* text, std::int32_t kind);
// From now on each ask hands out the next of these `count` texts in turn,
// where they lie (a text response that is never copied), until the next
// fake_qvnc_hand_out or fake_qvnc_reset; the caller keeps them alive and
// unchanged until then and until the responses are handed back. A count of
// zero goes back to the answer set above.
void fake_qvnc_hand_out(const char* const* texts, std::int32_t count);
// Calls the registered cloud-up callback now, on this thread.
void fake_qvnc_notify_cloud_up();
// Calls the registered callback with a null context.
void fake_qvnc_notify_with_null_context();
// Calls the registered callback from a new thread after delay_ms.
void fake_qvnc_notify_cloud_up_after(std::uint32_t delay_ms);
void fake_qvnc_read_record(fake_qvnc_record* record);
}

using fake_qvnc_reset_fn = void (*)();
using fake_qvnc_set_status_fn = void (*)(std::int32_t);
using fake_qvnc_set_delay_fn = void (*)(std::uint32_t);
using fake_qvnc_set_answer_fn = void (*)(const char*, std::int32_t);
using fake_qvnc_read_record_fn = void (*)(fake_qvnc_record*);
using fake_qvnc_hand_out_fn = void (*)(const char* const*, std::int32_t);
