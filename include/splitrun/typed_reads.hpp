#pragma once
// Optional helpers for hosts, on top of the interface header: typed reads of
// settings with a default. It includes provider_owner.hpp (unique_provider,
// which pairs QvCreateObject with QvDestroyObject) for the hosts that took the
// owner from here.
//
// A setting reaches the host as its compact JSON text ("true", "-12", "1.5",
// "\"text\"", "[1]", ...). The typed reads turn that text into a value of the
// asked type and fall back to the caller's default when the setting is
// missing or the text is not of that type. A read that refreshes first and
// whose refresh fails reads the stored value instead, as a host would by
// hand. The result says where its value came from (value_source).
//
// JSON parsing: this header parses the scalar forms itself (true, false,
// null, numbers, strings with all escapes including \uXXXX surrogate pairs,
// checked UTF-8), straight from the library's string: a read costs the
// get_value and the parse of one short text, and builds no JSON value. A host
// that wants nlohmann JSON to parse them instead defines
// SPLITRUN_TYPED_READS_USE_NLOHMANN to 1 before including this header (with
// <nlohmann/json.hpp> on its include path). SPLITRUN_TYPED_READS_USE_NLOHMANN
// tells which one a translation unit got (1 or 0), typed_reads_parser names
// it. Both give the same results. The two variants live in different inline
// namespaces, so translation units of one host may differ in the choice.
// (SPLITRUN_TYPED_READS_NO_NLOHMANN, which chose the built-in parser when
// nlohmann JSON was the default, still does.)
//
// Objects and arrays come as their compact text (read_object_text,
// read_array_text) with either parser, and as nlohmann::json (read_object,
// read_array) when the host asked for nlohmann JSON. read_testcase_ids gives
// the test-case ids as texts.
//
// Needs C++17. Every result is an ordinary value of the host, made from the
// value text before the read returns.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <splitrun/detail/json_scalar.hpp>
#include <splitrun/detail/list_texts.hpp>
#include <splitrun/detail/stored_proof.hpp>
#include <splitrun/provider_owner.hpp>
#include <splitrun/settings_provider.hpp>
#include <splitrun/settings_status.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(SPLITRUN_TYPED_READS_NO_NLOHMANN) && !defined(SPLITRUN_TYPED_READS_USE_NLOHMANN)
#define SPLITRUN_TYPED_READS_USE_NLOHMANN 0
#endif
#if !defined(SPLITRUN_TYPED_READS_USE_NLOHMANN)
#define SPLITRUN_TYPED_READS_USE_NLOHMANN 0
#endif

#if SPLITRUN_TYPED_READS_USE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace splitrun {

// Where the value of a typed read came from.
enum class value_source : std::uint8_t {
    cloud,                        // refreshed just now: the setting as the answer gave it
    stored_after_failed_refresh,  // the refresh failed (status 5): the setting stored before it
    stored,                       // read from what is stored, as asked (no refresh)
    default_missing,              // the caller's default: the stored settings lack the name
    default_nothing_stored,       // the caller's default: nothing is stored yet
    default_wrong_type,           // the caller's default: the setting has another type
    default_refused,              // the caller's default: get_value refused the read (a null name)
    overridden,  // a local override forced the value (the library's status interface says so)
};

// A short English text for logs and diagnostics.
inline const char* value_source_text(value_source source) noexcept {
    switch (source) {
        case value_source::cloud:
            return "cloud";
        case value_source::stored_after_failed_refresh:
            return "stored, refresh failed";
        case value_source::stored:
            return "stored";
        case value_source::default_missing:
            return "default, no such setting";
        case value_source::default_nothing_stored:
            return "default, nothing stored";
        case value_source::default_wrong_type:
            return "default, other type";
        case value_source::default_refused:
            return "default, read refused";
        case value_source::overridden:
            return "override";
    }
    return "unknown";
}

// What a typed read gives: the value, whether it is a setting (from_settings)
// or the caller's default, and where it came from. status is that of the read
// the caller asked for: 0 when the setting exists (even with another type), 6
// when it is missing or nothing is stored, 3 for a null name, and 5 when the
// refresh failed, whatever the stored settings then gave.
template <typename T>
struct read_result {
    T value;
    bool from_settings;
    std::int32_t status;
    value_source source;
};

// How a typed read calls get_value. By default it reads what is stored and
// sends no request; refresh asks the settings service first (one request per
// read, each up to the time-out). A successful refresh starts the request
// thread, a failed one does not: call start_request_thread for retries.
//
// Written {}, {true} or {true, 1000}. The constructors are there so that the
// short forms give no missing-initializer warning (-Wextra) in a host that
// builds with -Werror.
struct read_options {
    bool refresh = false;
    std::optional<std::uint32_t> timeout_ms;  // of the refresh; none: the configured one

    constexpr read_options() noexcept = default;
    constexpr read_options(bool refresh_first,
                           std::optional<std::uint32_t> refresh_timeout_ms = std::nullopt) noexcept
        : refresh(refresh_first), timeout_ms(refresh_timeout_ms) {}
};

namespace typed_reads_detail {

// The setting's value text into `value`, which a failed read leaves as it was.
inline std::int32_t get_value_text(settings_provider& provider, const char* name, bool refresh,
                                   const std::optional<std::uint32_t>& timeout_ms, string& value) {
    const std::int32_t cached_only = refresh ? 0 : 1;
    return timeout_ms ? provider.get_value(name, value, *timeout_ms, cached_only)
                      : provider.get_value(name, value, cached_only);
}

inline value_source missing_or_nothing_stored(settings_provider& provider, string& scratch) {
    return stored_proof::nothing_stored(provider, scratch) ? value_source::default_nothing_stored
                                                           : value_source::default_missing;
}

// The library's string that a typed read has get_value fill, on the read's
// own stack: a text of up to 256 bytes is copied there and parsed where it
// lies, with no allocation and no thread-local storage (which a host's
// compiler may emulate with calls: MinGW's takes two of about 30 ns each
// under Wine). A longer text grows onto the heap as in any string, and goes
// when the read ends. Each read has its own, so a read from a visitor or a
// listener shares nothing with the read around it.
class value_buffer {
public:
    value_buffer() noexcept = default;
    value_buffer(const value_buffer&) = delete;
    value_buffer& operator=(const value_buffer&) = delete;

    string& value() noexcept { return value_; }

private:
    static constexpr std::size_t block_bytes = 256 + 21;  // the characters, a zero, guards, header pointer

    qv::StringHeader header_;
    unsigned char block_[block_bytes];
    string value_{header_, block_};
};

struct value_found {
    std::int32_t status;  // of the read the caller asked for
    value_source source;  // a default_ source when no text was found
};

// Whether a local override forced the setting, as the status interface
// tells; a library without that interface (older than this header) forces
// nothing the host could tell, and its reads keep their sources.
inline bool is_overridden(settings_provider& provider, const char* name) noexcept {
    settings_status* status = status_interface_of(provider);
    std::int32_t forcing = 0;
    std::int32_t origin = 0;
    // One flag first: a read while nothing is forced pays no lookup.
    return status != nullptr && status->overrides_forcing_values(forcing) == status::ok && forcing != 0 &&
           status->get_value_source(name, origin) == status::ok && origin == value_origin::overridden;
}

// Reads the setting's value text into `value`.
inline value_found find_value_text(settings_provider& provider, const char* name, const read_options& options,
                                   string& value) {
    value_found found{status::invalid_argument, value_source::default_refused};
    if (name == nullptr) return found;
    found.status = get_value_text(provider, name, options.refresh, options.timeout_ms, value);
    std::int32_t lookup = found.status;
    found.source = options.refresh ? value_source::cloud : value_source::stored;
    if (found.status == status::refresh_failed) {
        lookup = get_value_text(provider, name, false, std::nullopt, value);
        found.source = value_source::stored_after_failed_refresh;
    }
    if (lookup == status::not_found)
        found.source = missing_or_nothing_stored(provider, value);  // `value` is not needed then
    else if (lookup != status::ok)
        found.source = value_source::default_refused;
    else if (is_overridden(provider, name))
        found.source = value_source::overridden;
    return found;
}

// The value of `text` into `out`: a parser that fills a value in place (a
// string's characters go straight into the result), or one that gives an
// optional value.
template <typename T, typename Parse>
bool parse_into(Parse& parse, std::string_view text, T& out) {
    if constexpr (std::is_invocable_r_v<bool, Parse&, std::string_view, T&>) {
        return parse(text, out);
    } else {
        std::optional<T> parsed = parse(text);
        if (!parsed) return false;
        out = std::move(*parsed);
        return true;
    }
}

template <typename T, typename Parse>
read_result<T> read_typed(settings_provider& provider, const char* name, T fallback,
                          const read_options& options, Parse parse) {
    value_buffer buffer;
    string& value = buffer.value();
    const value_found found = find_value_text(provider, name, options, value);
    read_result<T> result{T(), false, found.status, found.source};
    const bool has_text = found.source == value_source::cloud || found.source == value_source::stored ||
                          found.source == value_source::stored_after_failed_refresh ||
                          found.source == value_source::overridden;
    if (has_text) {
        if (parse_into(parse, std::string_view(value.GetText(), value.GetLength()), result.value)) {
            result.from_settings = true;
            return result;
        }
        result.source = value_source::default_wrong_type;
    }
    result.value = std::move(fallback);
    return result;
}

// The value text itself into `out` when it is of the JSON kind that
// `opening` starts (an object or an array). The library's texts are compact
// JSON, so the first byte tells the kind.
inline bool text_of_kind(std::string_view value_text, char opening, std::string& out) {
    const std::string_view text = json_scalar::trim_json_space(value_text);
    if (text.empty() || text.front() != opening) return false;
    out.assign(text);
    return true;
}

}  // namespace typed_reads_detail

#if SPLITRUN_TYPED_READS_USE_NLOHMANN
inline namespace typed_reads_with_nlohmann {

inline constexpr const char* typed_reads_parser = "nlohmann";

namespace nlohmann_detail {
// A discarded value (is_discarded) for text that is not JSON; no exception.
inline nlohmann::json parse_value_text(std::string_view text) {
    return nlohmann::json::parse(text.data(), text.data() + text.size(), nullptr, false);
}
}  // namespace nlohmann_detail

inline std::optional<bool> parse_bool(std::string_view value_text) {
    const nlohmann::json value = nlohmann_detail::parse_value_text(value_text);
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

inline std::optional<double> parse_double(std::string_view value_text) {
    const nlohmann::json value = nlohmann_detail::parse_value_text(value_text);
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// The parser keeps integers that fit 64 bits as integers; any other number
// (with a fraction or exponent, or an integer literal beyond 64 bits) is a
// float to it, and its text tells which of the two it was.
inline std::optional<std::int64_t> parse_int64(std::string_view value_text) {
    const nlohmann::json value = nlohmann_detail::parse_value_text(value_text);
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>((std::numeric_limits<std::int64_t>::max)()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        return json_scalar::text_to_int64(json_scalar::trim_json_space(value_text));
    }
    return std::nullopt;
}

inline std::optional<std::string> parse_string(std::string_view value_text) {
    const nlohmann::json value = nlohmann_detail::parse_value_text(value_text);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// parse_string's text written into `out` (read_string's result).
inline bool parse_string_into(std::string_view value_text, std::string& out) {
    std::optional<std::string> parsed = parse_string(value_text);
    if (!parsed) return false;
    out = std::move(*parsed);
    return true;
}

inline std::optional<nlohmann::json> parse_object(std::string_view value_text) {
    nlohmann::json value = nlohmann_detail::parse_value_text(value_text);
    if (!value.is_object()) return std::nullopt;
    return value;
}

inline std::optional<nlohmann::json> parse_array(std::string_view value_text) {
    nlohmann::json value = nlohmann_detail::parse_value_text(value_text);
    if (!value.is_array()) return std::nullopt;
    return value;
}

// An object or array setting as nlohmann JSON. The fallback has no default:
// a braced {true} would make a JSON value of it, not read options.
inline read_result<nlohmann::json> read_object(settings_provider& provider, const char* name,
                                               nlohmann::json fallback, const read_options& options = {}) {
    return typed_reads_detail::read_typed(provider, name, std::move(fallback), options, parse_object);
}

inline read_result<nlohmann::json> read_array(settings_provider& provider, const char* name,
                                              nlohmann::json fallback, const read_options& options = {}) {
    return typed_reads_detail::read_typed(provider, name, std::move(fallback), options, parse_array);
}

#else
inline namespace typed_reads_built_in {

inline constexpr const char* typed_reads_parser = "built-in";

inline std::optional<bool> parse_bool(std::string_view value_text) {
    const std::string_view text = json_scalar::trim_json_space(value_text);
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

inline std::optional<double> parse_double(std::string_view value_text) {
    return json_scalar::text_to_double(json_scalar::trim_json_space(value_text));
}

inline std::optional<std::int64_t> parse_int64(std::string_view value_text) {
    return json_scalar::text_to_int64(json_scalar::trim_json_space(value_text));
}

inline std::optional<std::string> parse_string(std::string_view value_text) {
    return json_scalar::text_to_string(json_scalar::trim_json_space(value_text));
}

// parse_string's text written into `out` (read_string's result), in place.
inline bool parse_string_into(std::string_view value_text, std::string& out) {
    return json_scalar::text_into_string(json_scalar::trim_json_space(value_text), out);
}

#endif

// The typed reads. Each returns `fallback` (from_settings false) unless the
// setting exists and has the asked type. A read is one get_value call; a
// failed refresh adds a second one of what is stored, and a missing setting
// one more cached get_value (see detail/stored_proof.hpp: the first miss on a
// provider walks its settings once with get_values), which tells "no such
// name" from "nothing stored". A settings_visitor (which may read again) and
// a settings_listener may call them.

inline read_result<bool> read_bool(settings_provider& provider, const char* name, bool fallback,
                                   const read_options& options = {}) {
    return typed_reads_detail::read_typed(provider, name, fallback, options, parse_bool);
}

inline read_result<std::int64_t> read_int64(settings_provider& provider, const char* name,
                                            std::int64_t fallback, const read_options& options = {}) {
    return typed_reads_detail::read_typed(provider, name, fallback, options, parse_int64);
}

inline read_result<double> read_double(settings_provider& provider, const char* name, double fallback,
                                       const read_options& options = {}) {
    return typed_reads_detail::read_typed(provider, name, fallback, options, parse_double);
}

// A string setting without its quotes and with its escapes decoded (UTF-8).
inline read_result<std::string> read_string(settings_provider& provider, const char* name,
                                            std::string fallback, const read_options& options = {}) {
    return typed_reads_detail::read_typed(provider, name, std::move(fallback), options, parse_string_into);
}

// Any setting as its compact JSON text, unchanged (objects, arrays, ...).
inline read_result<std::string> read_json(settings_provider& provider, const char* name, std::string fallback,
                                          const read_options& options = {}) {
    return typed_reads_detail::read_typed(provider, name, std::move(fallback), options,
                                          [](std::string_view text, std::string& out) {
                                              out.assign(text);
                                              return true;
                                          });
}

// An object setting as its compact JSON text; another kind of value gives the default.
inline read_result<std::string> read_object_text(settings_provider& provider, const char* name,
                                                 std::string fallback, const read_options& options = {}) {
    return typed_reads_detail::read_typed(provider, name, std::move(fallback), options,
                                          [](std::string_view text, std::string& out) {
                                              return typed_reads_detail::text_of_kind(text, '{', out);
                                          });
}

// An array setting as its compact JSON text; another kind of value gives the default.
inline read_result<std::string> read_array_text(settings_provider& provider, const char* name,
                                                std::string fallback, const read_options& options = {}) {
    return typed_reads_detail::read_typed(provider, name, std::move(fallback), options,
                                          [](std::string_view text, std::string& out) {
                                              return typed_reads_detail::text_of_kind(text, '[', out);
                                          });
}

// The test-case ids that get_testcase_ids gives now, sorted: what is stored,
// never a refresh (a refreshing read of a setting brings fresh ids as well).
// from_settings is false and status 6 (default_nothing_stored) when nothing
// is stored, which an empty list alone cannot tell from "in no test case";
// a get_testcase_ids that failed inside the library gives its status (5)
// and default_refused. The check for "nothing stored" is a second read, so a
// refresh that commits in between may show as an empty stored list.
inline read_result<std::vector<std::string>> read_testcase_ids(settings_provider& provider) {
    qv::List<string> list;
    const std::int32_t result = provider.get_testcase_ids(list);
    if (result != status::ok) return {{}, false, result, value_source::default_refused};
    std::vector<std::string> ids = list_texts(list);
    string scratch;
    if (ids.empty() && stored_proof::nothing_stored(provider, scratch))
        return {{}, false, status::not_found, value_source::default_nothing_stored};
    std::sort(ids.begin(), ids.end());
    return {std::move(ids), true, status::ok, value_source::stored};
}

}  // inline namespace typed_reads_with_nlohmann or typed_reads_built_in

}  // namespace splitrun
