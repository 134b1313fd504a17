#pragma once
// The interface a host compiles against to use splitrun.dll.
//
// A host loads the library, calls QvCreateObject with the provider's object
// name and one of the two interface ids, drives the returned
// splitrun::settings_provider and finally hands it back to QvDestroyObject.
// The interfaces have no reference count and no virtual destructor; the
// order of the virtual operations is part of the binary interface.
//
// Threads (docs/threads.svg draws them): host threads may call any operation
// at any time. The library has one thread of its own per provider, the
// request thread, which refreshes on the update interval and calls the
// listeners; the cloud library has a thread of its own as well, which never
// calls the host. Strings the host passes in need to live only during the
// call: the library copies what it keeps.
//
// Waiting: a cached read (cached_only nonzero) and get_testcase_ids never
// wait for a refresh, a request, a parse or a save in progress: they answer
// from the last committed state, and settings and ids always come from one
// committed state. A read with cached_only zero waits in all at most its own
// time-out (timeout_ms, or for the overloads without one the configured
// "request_timeout", 5000 ms by default), the wait for a refresh already in
// flight included (when that one asked with the same app id, version and
// fields and succeeded, the read takes its result instead of asking again),
// and returns 5 once that has passed; with a time-out of 0
// it waits for nothing and returns 5 at once unless the cloud library is up
// and answers at once. Setters wait for no request and no save of another's:
// they hold the provider lock for a moment (a refresh holds it only to
// prepare its request and to commit the answer), and their change is written
// to the storage file without it: by the setter itself when nothing else is
// saving, otherwise with the refresh in flight when it ends, or by the save
// being written, or by the request thread while it updates back to back.
#include <cstdint>
#include <splitrun/qv.hpp>

#if defined(_WIN32)
#define SPLITRUN_CALL __cdecl
#else
#define SPLITRUN_CALL
#endif

namespace splitrun {

// A 16-byte interface identifier in the usual GUID layout.
struct interface_id {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
static_assert(sizeof(interface_id) == 16, "interface ids are 16 bytes");

// {66551AB3-FCA3-BC90-5F42-C5F792E24B51}: the root interface.
inline constexpr interface_id base_interface_id = {
    0x66551AB3, 0xFCA3, 0xBC90, {0x5F, 0x42, 0xC5, 0xF7, 0x92, 0xE2, 0x4B, 0x51}};
// {D2E38076-E344-BFFB-E546-E17AF88A2A6D}: the settings provider.
inline constexpr interface_id settings_provider_id = {
    0xD2E38076, 0xE344, 0xBFFB, {0xE5, 0x46, 0xE1, 0x7A, 0xF8, 0x8A, 0x2A, 0x6D}};

// The one object kind the library builds. "splitruns" (sic) is the name
// hosts have always asked for: a corrected spelling would make no object.
inline constexpr wchar_t provider_object_name[] = L"splitruns_settings_provider";

// Status codes of the exported functions and of the provider operations.
namespace status {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t interface_not_offered = 1;  // object built, id not offered, destroyed again
inline constexpr std::int32_t unknown_object = 2;         // object name not recognised
inline constexpr std::int32_t invalid_argument = 3;       // null, not UTF-8, or a malformed version
inline constexpr std::int32_t refresh_failed = 5;         // the refresh before a read failed, or the read
                                                          // failed inside the library
inline constexpr std::int32_t not_found = 6;              // nothing stored, or no setting of that name
inline constexpr std::int32_t construction_failed = 7;    // building the object failed (see the log), or
                                                          // a setter failed inside the library
}  // namespace status

using string = qv::StringA;
using string_list = qv::IList<qv::StringA>;

}  // namespace splitrun

// Root interface of the maker's component model.
class IQvBaseInterface {
public:
    // The object's own address for an id it offers, otherwise null.
    virtual void* query_interface(splitrun::interface_id id) = 0;

protected:
    ~IQvBaseInterface() = default;
};

namespace splitrun {

// Host-implemented; called on the thread of a get_values call, once per
// setting, in the stored order (ascending byte order of the names), without
// any provider lock. It may read again, but must not destroy the provider.
// name and value are the library's strings, destroyed right after the call:
// copy what you keep. A visit that throws (in any compiler's model, MSVC's
// included) ends the visit: get_values logs it and returns 5; the exception
// does not reach the host's caller.
class settings_visitor {
public:
    virtual void visit(const string& name, const string& value) = 0;

protected:
    ~settings_visitor() = default;
};

// Host-implemented; called on the provider's request thread after every
// successful refresh, changed or not: on_setting once per setting (in the
// order of get_values), then on_testcase_ids once, which ends the
// publication. name, value and the id list are valid only during the call:
// copy what you keep. No provider lock is held: a listener may read values (a
// read that refreshes gets a fresh answer, which is not published again) and
// may add and remove listeners, itself included; a removal takes effect at
// once for the rest of the publication, an addition from the next one. A
// listener that blocks holds up only the request thread: other threads'
// reads, setters, add_listener and remove_listener go on. It must not call
// stop_request_thread. It may destroy its provider (QvDestroyObject): that
// returns at once, the publication calls no further listener, and the
// request thread finishes the destruction once the callback has returned;
// the provider must not be used after QvDestroyObject, as always. An
// exception it throws (an MSVC or clang-cl host's too) is caught and
// logged, and the other listeners are still told; keep it from escaping
// anyway.
class settings_listener {
public:
    virtual void on_setting(const char* name, const char* value) = 0;
    virtual void on_testcase_ids(const string_list& ids) = 0;

protected:
    ~settings_listener() = default;
};

// The provider's operations, in the order of its table of virtual operations:
// query_interface (inherited), get_values with and without a time-out,
// get_value with and without a time-out, get_testcase_ids, set_storage_path,
// set_anon_id, set_app_id, set_app_version, set_update_interval, set_field,
// remove_field, enable_tolva_report, disable_tolva_report, add_listener,
// remove_listener, start_request_thread, stop_request_thread.
//
// MSVC places the overloads of one virtual function in the table in the
// reverse of their declaration order, so for MSVC each pair is declared the
// other way round; the table is the same for every compiler.
//
// Every operation is a boundary: nothing thrown inside the library reaches
// the host, allocation failure included. A failure inside the library is
// logged and changes nothing: a read then returns 5 (the out value as it was,
// the id list empty), a setter with a result returns 7, one without changes
// nothing.
class settings_provider : public IQvBaseInterface {
public:
    // get_values: visits every stored setting (the visitor rules above).
    // cached_only nonzero reads what is stored; zero refreshes first (one
    // request, bounded by the time-out; see Waiting above). 0: visited (also
    // when there was nothing to visit); 5: the refresh failed (no app id or
    // version yet, cloud down, time-out) or the read failed inside the
    // library, nothing visited: read again with cached_only 1 for the stored
    // settings; 6: nothing stored yet.
    //
    // get_value: the value text (compact JSON: a string keeps its quotes) of
    // the top-level setting `name` into `value`, which is left as it was
    // unless the result is 0. 0: found; 3: name is null; 5: as get_values;
    // 6: nothing stored, or no setting of that name. A memory manager of the
    // string's own that throws makes it 5, the string as it was.
    //
    // A successful refresh starts the request thread (or wakes it), which then
    // publishes to the listeners; a failed one starts and wakes nothing.
#if defined(_MSC_VER)
    virtual std::int32_t get_values(settings_visitor& visitor, std::int32_t cached_only) = 0;
    virtual std::int32_t get_values(settings_visitor& visitor, std::uint32_t timeout_ms,
                                    std::int32_t cached_only) = 0;
    virtual std::int32_t get_value(const char* name, string& value, std::int32_t cached_only) = 0;
    virtual std::int32_t get_value(const char* name, string& value, std::uint32_t timeout_ms,
                                   std::int32_t cached_only) = 0;
#else
    virtual std::int32_t get_values(settings_visitor& visitor, std::uint32_t timeout_ms,
                                    std::int32_t cached_only) = 0;
    virtual std::int32_t get_values(settings_visitor& visitor, std::int32_t cached_only) = 0;
    virtual std::int32_t get_value(const char* name, string& value, std::uint32_t timeout_ms,
                                   std::int32_t cached_only) = 0;
    virtual std::int32_t get_value(const char* name, string& value, std::int32_t cached_only) = 0;
#endif
    // Empties the list, then appends the stored test-case ids (none while
    // nothing is stored); never refreshes, never waits. 0; 5: it failed
    // inside the library or the list threw, and the list is empty.
    virtual std::int32_t get_testcase_ids(string_list& ids) = 0;
    // The folder that holds the library's files (wide, NUL-terminated). Reads
    // the storage file and splitrun_config.json there, so it does file I/O,
    // without the provider lock; a change not saved yet goes into the
    // previous folder first. The same path again reads nothing. No result: a
    // null path or a failure inside the library keeps the previous folder.
    virtual void set_storage_path(const wchar_t* path) = 0;
    // The request field "anon_id" (saved in the storage file). 0; 3: null or
    // not UTF-8; 7: failed inside the library.
    virtual std::int32_t set_anon_id(const char* value) = 0;
    // The application id of the requests; not saved. A later
    // set_storage_path whose splitrun_config.json names an "app_id" replaces
    // it. 0; 3: null; 7: failed inside the library.
    virtual std::int32_t set_app_id(const char* app_id) = 0;
    // Dot-separated decimal digits, not ending in a dot; saved in the
    // storage file. 0; 3: null or malformed (nothing changed); 7.
    virtual std::int32_t set_app_version(const char* version) = 0;
    // How often the request thread refreshes; wakes it when the interval
    // changes. 0; 7: failed inside the library.
    virtual std::int32_t set_update_interval(std::uint32_t interval_ms) = 0;
    // A request field, saved in the storage file; null or non-UTF-8 text is
    // ignored. remove_field saves too, also for a name that is not there.
    virtual void set_field(const char* name, const char* value) = 0;
    virtual void remove_field(const char* name) = 0;
    // The API key is AES-256 enciphered and base64 encoded; it is deciphered
    // first, and a key that is refused loads nothing. The first event client
    // of the process checks and loads qvec.dll, later ones reuse it; a
    // provider that could not have it does not try again. The build runs
    // without the provider lock: reads and setters go on meanwhile. Later
    // calls keep the client built. 0 (also when the client could not be
    // built: logged); 3: null; 7: failed inside the library.
    virtual std::int32_t enable_tolva_report(const char* api_key, const char* event_app_id) = 0;
    virtual void disable_tolva_report() = 0;
    // Registers a listener (once, however often it is added); the host keeps
    // it alive until it is removed (listener_subscription does both). Neither
    // waits for a publication in progress: one added during a publication
    // takes part from the next one, whole; once remove_listener has returned
    // the listener is not called again. The one wait: removing, from another
    // thread, the listener that the publication is calling at that moment
    // waits for that call to return. A listener removed in the middle of a
    // publication may so have had its first settings and not the rest nor
    // the id list; act on on_testcase_ids for whole publications (as
    // settings_changes.hpp does). From a listener's own callback neither
    // waits. Null is ignored.
    virtual void add_listener(settings_listener* listener) = 0;
    virtual void remove_listener(settings_listener* listener) = 0;
    // Starts the request thread unless it runs; never waits. Call it from
    // one thread, not at the same time as reads that refresh (they may start
    // the thread themselves).
    virtual void start_request_thread() = 0;
    // Ends the request thread for good and joins it. Its wait for the cloud
    // ends at once; the join waits for an ask already handed to the cloud
    // library (its time-out bounds it) and for a publication in progress.
    // Destroying the provider does this first (from a listener, the thread
    // itself then finishes it). Never from a listener.
    virtual void stop_request_thread() = 0;

protected:
    ~settings_provider() = default;
};

// Exported entry points (C linkage, by name).
using create_object_fn = std::int32_t(SPLITRUN_CALL*)(const wchar_t* name, const interface_id* id,
                                                      void** object);
using destroy_object_fn = void(SPLITRUN_CALL*)(const wchar_t* name, void* object);

}  // namespace splitrun

extern "C" {
#if defined(SPLITRUN_BUILDING_LIBRARY)
#define SPLITRUN_IMPORT
#elif defined(_WIN32)
#define SPLITRUN_IMPORT __declspec(dllimport)
#else
#define SPLITRUN_IMPORT
#endif
SPLITRUN_IMPORT std::int32_t SPLITRUN_CALL QvCreateObject(const wchar_t* name,
                                                          const splitrun::interface_id* id, void** object);
SPLITRUN_IMPORT void SPLITRUN_CALL QvDestroyObject(const wchar_t* name, void* object);
}
