#pragma once
// The interface a host compiles against to use splitrun.dll.
//
// A host loads the library, calls QvCreateObject with the provider's object
// name and one of the two interface ids, drives the returned
// splitrun::settings_provider and finally hands it back to QvDestroyObject.
// The interfaces have no reference count and no virtual destructor; the
// order of the virtual operations is part of the binary interface.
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

// The one object kind the library builds.
inline constexpr wchar_t provider_object_name[] = L"splitruns_settings_provider";

// Status codes of the exported functions and of the provider operations.
namespace status {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t interface_not_offered = 1;  // object built, id not offered, destroyed again
inline constexpr std::int32_t unknown_object = 2;         // object name not recognised
inline constexpr std::int32_t invalid_argument = 3;       // null argument or malformed version
inline constexpr std::int32_t refresh_failed = 5;         // the refresh before a read failed
inline constexpr std::int32_t not_found = 6;              // nothing stored, or no setting of that name
inline constexpr std::int32_t construction_failed = 7;    // building the object failed (see the log)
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

// Host-implemented; called once per setting during one get_values call, with
// the provider lock held: it must not call back into the provider.
class settings_visitor {
public:
    virtual void visit(const string& name, const string& value) = 0;

protected:
    ~settings_visitor() = default;
};

// Host-implemented; called on the provider's request thread after every
// successful refresh. It may read values, but must not add or remove
// listeners, stop the request thread or destroy the provider.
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
class settings_provider : public IQvBaseInterface {
public:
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
    // Always 0; empties the list, then appends the stored test-case ids.
    virtual std::int32_t get_testcase_ids(string_list& ids) = 0;
    // The folder that holds the library's files (wide, NUL-terminated).
    virtual void set_storage_path(const wchar_t* path) = 0;
    virtual std::int32_t set_anon_id(const char* value) = 0;
    virtual std::int32_t set_app_id(const char* app_id) = 0;
    // Dot-separated decimal digits; anything else gives 3.
    virtual std::int32_t set_app_version(const char* version) = 0;
    // Always 0.
    virtual std::int32_t set_update_interval(std::uint32_t interval_ms) = 0;
    virtual void set_field(const char* name, const char* value) = 0;
    virtual void remove_field(const char* name) = 0;
    // The API key is AES-256 enciphered and base64 encoded.
    virtual std::int32_t enable_tolva_report(const char* api_key, const char* event_app_id) = 0;
    virtual void disable_tolva_report() = 0;
    virtual void add_listener(settings_listener* listener) = 0;
    virtual void remove_listener(settings_listener* listener) = 0;
    virtual void start_request_thread() = 0;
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
