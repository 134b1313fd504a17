#pragma once
// Control exports of the stand-in event library: tests load it by the same
// full path as the provider does, so both share one module instance, then
// script its failures and read what it was handed.
#include <cstdint>

extern "C" {

// Back to defaults: every call succeeds; the record is emptied.
void fake_qvec_reset();
void fake_qvec_set_init_status(std::int32_t status);
void fake_qvec_set_init_delay_ms(std::uint32_t delay_ms);     // how long Init takes
void fake_qvec_set_app_id_status(std::int32_t status);        // SetOptionVarLenA with option 8
void fake_qvec_set_reserved_key_status(std::int32_t status);  // OverWriteReservedKeyStringA
void fake_qvec_set_create_event_fails(std::int32_t fails);    // CreateEcEventA hands out null
void fake_qvec_set_submit_status(std::int32_t status);
void fake_qvec_set_event_text_status(std::int32_t status);  // GetEventTextA

// The record as JSON text:
//   {"init_calls":n, "uninit_calls":n, "initialised":bool,
//    "options":[{"scope":n,"option":n,"value":"<exactly length bytes>"}],
//    "reserved_keys":[{"key":"...","value":"..."}],
//    "create_event_calls":n, "create_array_calls":n,
//    "events":[{"descriptor":{"size":n,"version":"...","name":"...","reserved":n},
//               "fields":[{"key":"...","text":"..."} or {"key":"...","array":["..."]}],
//               "submissions":[{"flags":n,"reserved_null":bool,"live_arrays":n}],
//               "text":"<last text handed out>","destroyed":bool}],
//    "live_objects":n, "outstanding_texts":n, "misuses":n}
// "misuses" counts calls with a handle the library does not hold, and calls
// made while it is not initialised. Copies up to capacity bytes with a
// terminating NUL and returns the length the whole text needs.
std::uint32_t fake_qvec_read_record(char* buffer, std::uint32_t capacity);
}

using fake_qvec_reset_fn = void (*)();
using fake_qvec_set_status_fn = void (*)(std::int32_t);
using fake_qvec_set_delay_fn = void (*)(std::uint32_t);
using fake_qvec_read_record_fn = std::uint32_t (*)(char*, std::uint32_t);
