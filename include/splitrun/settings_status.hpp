#pragma once
// The provider's second interface: what the library is doing, for the host's
// health checks and a QA engineer's debug menu, and the host's consent to
// local overrides.
//
// It belongs to the same provider object and is reached from it:
//
//   auto* status = static_cast<splitrun::settings_status*>(
//       provider->query_interface(splitrun::settings_status_id));
//
// The pointer is not the provider's own address (the object has two
// interfaces, each with its own table of operations): never pass it to
// QvDestroyObject, and never cast between the two; query_interface on
// either answers for both. QvCreateObject hands out the provider only, so
// asking it for this id gives 1. A library older than this header answers
// null: the host then goes on without it.
//
// The same rules as the provider's: plain values and qv strings cross, every
// operation returns a status code, nothing thrown inside the library reaches
// the host (allocation failure included), and the order of the operations and
// the layout of status_snapshot are part of the binary interface, the same
// for MSVC and GCC hosts. A later layout comes with a new interface id.
//
// Needs C++17.
#include <cstdint>
#include <splitrun/settings_provider.hpp>

namespace splitrun {

// {CF377574-002D-4CF7-81CC-50BF5A2D2B9C}
inline constexpr interface_id settings_status_id = {
    0xCF377574, 0x002D, 0x4CF7, {0x81, 0xCC, 0x50, 0xBF, 0x5A, 0x2D, 0x2B, 0x9C}};

namespace status {
// allow_overrides in a build that does not take overrides (SPLITRUN_OVERRIDES off).
inline constexpr std::int32_t not_in_this_build = 8;
}  // namespace status

// What the provider can serve, as status_snapshot::state gives it.
namespace provider_state {
inline constexpr std::int32_t starting = 0;     // no refresh has ended yet (stored values may serve)
inline constexpr std::int32_t fresh = 1;        // the last refresh succeeded
inline constexpr std::int32_t stale = 2;        // the last refresh failed: stored values serve
inline constexpr std::int32_t unavailable = 3;  // the last refresh failed and nothing is stored
inline constexpr std::int32_t offline = 4;      // overrides in local_only mode: no request is made
}  // namespace provider_state

// The last read or write of the storage file.
namespace file_outcome {
inline constexpr std::int32_t none = 0;    // not tried yet (no folder, or nothing saved yet)
inline constexpr std::int32_t done = 1;    // read through, or written
inline constexpr std::int32_t absent = 2;  // read: there was no file (a first start)
inline constexpr std::int32_t partly = 3;  // read: a value in it was refused, what came before applies
inline constexpr std::int32_t failed = 4;  // not read or not written: reason and system_error say why
}  // namespace file_outcome

// A library the provider loads from its own folder.
namespace library_state {
inline constexpr std::int32_t not_loaded = 0;  // not asked for (the event library before enable_tolva_report)
inline constexpr std::int32_t loaded = 1;      // found, its signature verified, loaded
inline constexpr std::int32_t refused = 2;     // missing, untrusted or failing: the reason says which
}  // namespace library_state

// The local overrides file (splitrun_overrides.json of the storage folder).
namespace overrides_state {
inline constexpr std::int32_t not_in_this_build = 0;  // the build does not take overrides
inline constexpr std::int32_t not_allowed = 1;        // the host has not allowed them (the default)
inline constexpr std::int32_t none = 2;               // allowed, and there is no file
inline constexpr std::int32_t invalid = 3;            // allowed, and the file is ignored (see the log)
inline constexpr std::int32_t active = 4;             // allowed, and the file's values are forced
}  // namespace overrides_state

// Where a setting's value, as a cached read gives it now, comes from.
namespace value_origin {
inline constexpr std::int32_t cloud = 1;       // the cloud's answer of this run
inline constexpr std::int32_t stored = 2;      // the storage file (no answer yet in this run)
inline constexpr std::int32_t overridden = 3;  // the overrides file
}  // namespace value_origin

// A copy of the provider's status, taken at one moment. Times are
// milliseconds since 1 January 1970 UTC, 0 for never. Texts are UTF-8, empty
// when there is nothing to say. The host builds it (its strings use the
// host's own heap, as every qv string does) and get_status fills it.
struct status_snapshot {
    std::int32_t state = provider_state::starting;
    // The last refresh that succeeded, and the last that failed with its
    // status (5) and reason ("no app version set", "cloud did not answer ...").
    std::int64_t last_success_time = 0;
    std::int64_t last_failure_time = 0;
    std::int32_t last_failure_status = 0;
    // The storage file's last read and write; the error is the system's code.
    std::int32_t storage_load = file_outcome::none;
    std::uint32_t storage_load_error = 0;
    std::int32_t storage_save = file_outcome::none;
    std::uint32_t storage_save_error = 0;
    std::int64_t storage_save_time = 0;
    // The cloud library is always loaded in a provider that exists; whether
    // the cloud is up is its own word.
    std::int32_t cloud_library = library_state::not_loaded;
    std::int32_t cloud_up = 0;
    std::int32_t event_library = library_state::not_loaded;
    std::int32_t overrides = overrides_state::not_in_this_build;
    // When overrides are active: their mode (0 local_over_remote,
    // 1 remote_over_local, 2 local_only), how many settings they force and
    // whether they force the test-case ids.
    std::int32_t overrides_mode = 0;
    std::uint32_t overridden_settings = 0;
    std::int32_t testcase_ids_forced = 0;
    string last_failure_reason;
    string storage_load_reason;
    string storage_save_reason;
    string storage_folder;  // the folder in use, empty before set_storage_path
    string event_library_reason;
};
static_assert(sizeof(status_snapshot) == 128, "the status snapshot's layout is part of the binary interface");

// Told when what the status snapshot says changes: its state, a failure's
// status or reason, the storage file's outcome, the folder, the libraries or
// the overrides (the times alone, and the cloud's own word on being up, are
// not a change: a refresh that succeeds as the one before did tells
// nothing). Called on the provider's request thread, once per change, with
// no lock of the provider held, and with the state the change led to; for
// the rest the listener may call get_status. It may call any operation but
// stop_request_thread and must not destroy the provider. What it throws is
// logged and dropped.
class status_listener {
public:
    virtual void on_status_changed(std::int32_t state) = 0;

protected:
    ~status_listener() = default;
};

// Which lines a log hook receives.
namespace log_level {
inline constexpr std::int32_t failures =
    1;                                  // lines that tell a failure: a refresh, a file, a library, a callback
inline constexpr std::int32_t all = 2;  // every line the library logs
}  // namespace log_level

// Receives the lines the library logs, as the log file would hold them
// (prefix, tag and text, control bytes escaped), never scrambled and without
// the newline; `line` is NUL-terminated and valid during the call only. With
// or without a trace file: the file and the debugger get what the trace file
// asks for, as before. Lines are queued by the thread that logs, which never
// waits for the hook, and handed over in their order on a thread of the
// provider's own; a hook that falls behind by more than a thousand lines
// loses the newest and is then told how many. Lines logged while the hook
// runs (it may call the provider) go to the file and the debugger but not to
// a hook. It must not destroy the provider. What it throws is logged once
// and dropped.
class log_hook {
public:
    virtual void on_log_line(const char* line, std::uint32_t length) = 0;

protected:
    ~log_hook() = default;
};

class settings_status : public IQvBaseInterface {
public:
    // Fills the snapshot. 0; 5: it failed inside the library (the snapshot
    // may then be filled in part). Never waits for a refresh or a save.
    virtual std::int32_t get_status(status_snapshot& snapshot) = 0;
    // Lets the library read splitrun_overrides.json of the storage folder
    // (nonzero) or not (zero, the default): a host allows it from a debug
    // menu or a switch of its own, never because a file is there. Allowing
    // reads the file of the folder set now (and of any set later); taking it
    // back stops forcing at once. Either is published to the listeners when
    // what reads see changes. 0; 8: this build does not take overrides.
    virtual std::int32_t allow_overrides(std::int32_t allowed) = 0;
    // Where the value of the top-level setting `name` comes from, as a cached
    // read would give it now (a value_origin). 0; 3: name is null; 6: no
    // such setting is served.
    virtual std::int32_t get_value_source(const char* name, std::int32_t& origin) = 0;
    // Registers a status listener (once, however often it is added). 0; 3:
    // listener is null.
    virtual std::int32_t add_status_listener(status_listener* listener) = 0;
    // Ends the registration. When it returns the listener is not called
    // again: a call under way on the request thread is waited for, unless
    // the listener removes itself from its own call. 0; 3: listener is null.
    virtual std::int32_t remove_status_listener(status_listener* listener) = 0;
    // Sets this provider's log hook and its level (a log_level), replacing
    // the one before; a null hook removes it. When it returns a hook replaced
    // or removed is not called again (a call under way is waited for, unless
    // made from the hook's own call). 0; 3: a level that is not a log_level;
    // 5: it failed inside the library (no thread for the hook): nothing changed.
    virtual std::int32_t set_log_hook(log_hook* hook, std::int32_t level) = 0;
    // Whether an override serves any setting now (nonzero) or none (zero): a
    // look at one flag, for a reader that asks get_value_source only when it
    // may say overridden. 0.
    virtual std::int32_t overrides_forcing_values(std::int32_t& forcing) = 0;

protected:
    ~settings_status() = default;
};

// The status interface of a provider, or null when the library has none.
inline settings_status* status_interface_of(settings_provider& provider) noexcept {
    return static_cast<settings_status*>(provider.query_interface(settings_status_id));
}

inline const char* provider_state_text(std::int32_t state) noexcept {
    switch (state) {
        case provider_state::starting:
            return "starting";
        case provider_state::fresh:
            return "fresh";
        case provider_state::stale:
            return "stale (stored values after a failed refresh)";
        case provider_state::unavailable:
            return "unavailable (nothing stored, refresh failed)";
        case provider_state::offline:
            return "offline (local overrides only)";
        default:
            return "unknown";
    }
}

}  // namespace splitrun
