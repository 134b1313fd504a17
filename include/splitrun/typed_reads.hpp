#pragma once
// Optional helpers for hosts, on top of the interface header: typed reads of
// settings with a default, and an owner that pairs QvCreateObject with
// QvDestroyObject.
//
// A setting reaches the host as its compact JSON text ("true", "-12", "1.5",
// "\"text\"", "[1]", ...). The typed reads turn that text into a value of the
// asked type and fall back to the caller's default when the setting is
// missing or the text is not of that type. A read that refreshes first and
// whose refresh fails reads the stored value instead, as a host would by
// hand. The result says where its value came from (value_source).
//
// JSON parsing: when <nlohmann/json.hpp> can be included (and
// SPLITRUN_TYPED_READS_NO_NLOHMANN is not defined), the text is parsed with
// nlohmann JSON; otherwise this header parses the scalar forms itself (true,
// false, null, numbers, strings with all escapes including \uXXXX surrogate
// pairs, checked UTF-8). SPLITRUN_TYPED_READS_USE_NLOHMANN tells which one a
// translation unit got (1 or 0), typed_reads_parser names it. Both give the
// same results. The two variants live in different inline namespaces, so
// translation units of one host may differ in the choice.
//
// Needs C++17. The value text is copied out of the guarded string at once,
// so every result is an ordinary value of the host.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <splitrun/settings_provider.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#if !defined(SPLITRUN_TYPED_READS_USE_NLOHMANN)
#if !defined(SPLITRUN_TYPED_READS_NO_NLOHMANN) && defined(__has_include)
#if __has_include(<nlohmann/json.hpp>)
#define SPLITRUN_TYPED_READS_USE_NLOHMANN 1
#endif
#endif
#if !defined(SPLITRUN_TYPED_READS_USE_NLOHMANN)
#define SPLITRUN_TYPED_READS_USE_NLOHMANN 0
#endif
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
struct read_options {
    bool refresh = false;
    std::optional<std::uint32_t> timeout_ms;  // of the refresh; none: the configured one
};

namespace typed_reads_detail {

// The setting's value text, copied out of the library's string.
inline std::int32_t get_value_text(settings_provider& provider, const char* name, bool refresh,
                                   const std::optional<std::uint32_t>& timeout_ms, std::string& text) {
    string value;
    const std::int32_t cached_only = refresh ? 0 : 1;
    const std::int32_t result = timeout_ms ? provider.get_value(name, value, *timeout_ms, cached_only)
                                           : provider.get_value(name, value, cached_only);
    if (result == status::ok) text.assign(value.GetText(), value.GetLength());
    return result;
}

class ignoring_visitor final : public settings_visitor {
public:
    void visit(const string&, const string&) override {}
};

// Status 6 means either; only get_values tells them apart (it gives 6 only
// when nothing is stored).
inline value_source missing_or_nothing_stored(settings_provider& provider) {
    ignoring_visitor ignore;
    return provider.get_values(ignore, 1) == status::not_found ? value_source::default_nothing_stored
                                                               : value_source::default_missing;
}

struct value_text {
    std::string text;
    std::int32_t status;  // of the read the caller asked for
    value_source source;  // a default_ source when no text was found
};

inline value_text find_value_text(settings_provider& provider, const char* name,
                                  const read_options& options) {
    value_text found{{}, status::invalid_argument, value_source::default_refused};
    if (name == nullptr) return found;
    found.status = get_value_text(provider, name, options.refresh, options.timeout_ms, found.text);
    std::int32_t lookup = found.status;
    found.source = options.refresh ? value_source::cloud : value_source::stored;
    if (found.status == status::refresh_failed) {
        lookup = get_value_text(provider, name, false, std::nullopt, found.text);
        found.source = value_source::stored_after_failed_refresh;
    }
    if (lookup == status::not_found)
        found.source = missing_or_nothing_stored(provider);
    else if (lookup != status::ok)
        found.source = value_source::default_refused;
    return found;
}

template <typename T, typename Parse>
read_result<T> read_typed(settings_provider& provider, const char* name, T fallback,
                          const read_options& options, Parse parse) {
    value_text found = find_value_text(provider, name, options);
    const bool has_text = found.source == value_source::cloud || found.source == value_source::stored ||
                          found.source == value_source::stored_after_failed_refresh;
    if (has_text) {
        if (std::optional<T> parsed = parse(found.text))
            return {std::move(*parsed), true, found.status, found.source};
        found.source = value_source::default_wrong_type;
    }
    return {std::move(fallback), false, found.status, found.source};
}

// A double that is a whole number within the 64-bit range; NaN fails the
// range test too. (The bounds are written out: a host's windows.h may have
// made max a macro.)
inline std::optional<std::int64_t> whole_int64(double value) {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
    if (std::trunc(value) != value) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

inline std::string_view trim_json_space(std::string_view text) {
    constexpr std::string_view space = " \t\n\r";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A JSON number split into its parts: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
struct number_shape {
    std::string_view integer_digits;
    std::string_view fraction_digits;
    long exponent = 0;  // clamped, only used to tell overflow from underflow
    bool has_fraction_or_exponent = false;
};

inline std::size_t skip_digits(std::string_view text, std::size_t at) {
    while (at < text.size() && is_digit(text[at])) ++at;
    return at;
}

inline bool scan_exponent(std::string_view text, std::size_t& at, number_shape& shape) {
    if (at >= text.size() || (text[at] != 'e' && text[at] != 'E')) return true;
    shape.has_fraction_or_exponent = true;
    ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t digits = at;
    at = skip_digits(text, at);
    if (at == digits) return false;
    for (std::size_t i = digits; i < at && shape.exponent < 100000; ++i) {
        shape.exponent = shape.exponent * 10 + (text[i] - '0');
    }
    if (negative) shape.exponent = -shape.exponent;
    return true;
}

inline std::optional<number_shape> scan_number(std::string_view text) {
    number_shape shape;
    std::size_t at = text.empty() || text[0] != '-' ? 0 : 1;
    if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
    const std::size_t integer = at;
    at = text[at] == '0' ? at + 1 : skip_digits(text, at);
    shape.integer_digits = text.substr(integer, at - integer);
    if (at < text.size() && text[at] == '.') {
        shape.has_fraction_or_exponent = true;
        const std::size_t fraction = ++at;
        at = skip_digits(text, at);
        if (at == fraction) return std::nullopt;
        shape.fraction_digits = text.substr(fraction, at - fraction);
    }
    if (!scan_exponent(text, at, shape) || at != text.size()) return std::nullopt;
    return shape;
}

// Where the first significant digit stands: the value is below 1 when this
// is not positive. Only asked about numbers that from_chars found out of range.
inline long decimal_magnitude(const number_shape& shape) {
    if (shape.integer_digits != "0") return shape.exponent + static_cast<long>(shape.integer_digits.size());
    const std::size_t first = shape.fraction_digits.find_first_not_of('0');
    return shape.exponent - static_cast<long>(first == std::string_view::npos ? 0 : first);
}

// Any JSON number as a double; a number too large for one is not a double,
// one too small becomes zero (as strtod-based parsers do).
inline std::optional<double> text_to_double(std::string_view text) {
    const std::optional<number_shape> shape = scan_number(text);
    if (!shape) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        if (decimal_magnitude(*shape) > 0) return std::nullopt;
        return text[0] == '-' ? -0.0 : 0.0;
    }
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Integer literals are read exactly and must fit; numbers with a fraction or
// an exponent count when their double value is a whole number in range (so
// 1e3 and 1000.0 give 1000, 1.5 gives nothing).
inline std::optional<std::int64_t> text_to_int64(std::string_view text) {
    const std::optional<number_shape> shape = scan_number(text);
    if (!shape) return std::nullopt;
    if (shape->has_fraction_or_exponent) {
        const std::optional<double> value = text_to_double(text);
        return value ? whole_int64(*value) : std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

inline void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Four hex digits after "\u" at `at`; advances past them.
inline std::optional<std::uint32_t> read_hex4(std::string_view text, std::size_t& at) {
    if (text.size() - at < 4) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
    if (error != std::errc() || end != text.data() + at + 4) return std::nullopt;
    at += 4;
    return value;
}

// The code point of "\uXXXX" (the backslash and u already consumed), joining
// a surrogate pair; a lone surrogate is not text.
inline std::optional<std::uint32_t> read_unicode_escape(std::string_view text, std::size_t& at) {
    const std::optional<std::uint32_t> unit = read_hex4(text, at);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return std::nullopt;
    if (*unit < 0xD800 || *unit > 0xDBFF) return unit;
    if (text.substr(at, 2) != "\\u") return std::nullopt;
    at += 2;
    const std::optional<std::uint32_t> low = read_hex4(text, at);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
    return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
}

// One escape after a backslash (already consumed) onto `out`.
inline bool read_escape(std::string_view text, std::size_t& at, std::string& out) {
    if (at >= text.size()) return false;
    const char kind = text[at++];
    constexpr std::string_view escaped = "\"\\/bfnrt";
    constexpr std::string_view meant = "\"\\/\b\f\n\r\t";
    if (const std::size_t which = escaped.find(kind); which != std::string_view::npos) {
        out += meant[which];
        return true;
    }
    if (kind != 'u') return false;
    const std::optional<std::uint32_t> code_point = read_unicode_escape(text, at);
    if (!code_point) return false;
    append_utf8(out, *code_point);
    return true;
}

// One well-formed UTF-8 sequence of two to four bytes (no overlong forms, no
// surrogates, nothing above U+10FFFF) onto `out`.
inline bool copy_utf8_sequence(std::string_view text, std::size_t& at, std::string& out) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() - at < length) return false;
    std::uint32_t code_point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return false;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < smallest[length] || code_point > 0x10FFFF) return false;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
    out.append(text.substr(at, length));
    at += length;
    return true;
}

// A JSON string, quotes included, to its UTF-8 text.
inline std::optional<std::string> text_to_string(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    const std::string_view inner = text.substr(1, text.size() - 2);
    std::string out;
    out.reserve(inner.size());
    std::size_t at = 0;
    while (at < inner.size()) {
        const auto c = static_cast<unsigned char>(inner[at]);
        bool ok = true;
        if (c == '\\') {
            ++at;
            ok = read_escape(inner, at, out);
        } else if (c >= 0x80) {
            ok = copy_utf8_sequence(inner, at, out);
        } else if (c >= 0x20 && c != '"') {
            out += static_cast<char>(c);
            ++at;
        } else {
            ok = false;  // a bare quote or control character
        }
        if (!ok) return std::nullopt;
    }
    return out;
}

// An export's address as a function pointer of the wanted type; a pointer to
// another function type (GetProcAddress) goes through void(*)() so that the
// compilers accept the cast quietly.
template <typename Function, typename Address>
Function entry_cast(Address address) noexcept {
    if constexpr (std::is_pointer_v<Address> && std::is_function_v<std::remove_pointer_t<Address>>) {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    } else {
        return reinterpret_cast<Function>(address);
    }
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
        return typed_reads_detail::text_to_int64(typed_reads_detail::trim_json_space(value_text));
    }
    return std::nullopt;
}

inline std::optional<std::string> parse_string(std::string_view value_text) {
    const nlohmann::json value = nlohmann_detail::parse_value_text(value_text);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

#else
inline namespace typed_reads_built_in {

inline constexpr const char* typed_reads_parser = "built-in";

inline std::optional<bool> parse_bool(std::string_view value_text) {
    const std::string_view text = typed_reads_detail::trim_json_space(value_text);
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

inline std::optional<double> parse_double(std::string_view value_text) {
    return typed_reads_detail::text_to_double(typed_reads_detail::trim_json_space(value_text));
}

inline std::optional<std::int64_t> parse_int64(std::string_view value_text) {
    return typed_reads_detail::text_to_int64(typed_reads_detail::trim_json_space(value_text));
}

inline std::optional<std::string> parse_string(std::string_view value_text) {
    return typed_reads_detail::text_to_string(typed_reads_detail::trim_json_space(value_text));
}

#endif

// The typed reads. Each returns `fallback` (from_settings false) unless the
// setting exists and has the asked type. A read is one get_value call; a
// failed refresh adds a second one of what is stored, and a missing setting a
// get_values of what is stored, which tells "no such name" from "nothing
// stored". So none may run inside a settings_visitor (which runs under the
// provider lock); a settings_listener may call them.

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
    return typed_reads_detail::read_typed(provider, name, std::move(fallback), options, parse_string);
}

// Any setting as its compact JSON text, unchanged (objects, arrays, ...).
inline read_result<std::string> read_json(settings_provider& provider, const char* name, std::string fallback,
                                          const read_options& options = {}) {
    return typed_reads_detail::read_typed(
        provider, name, std::move(fallback), options,
        [](std::string_view text) { return std::optional<std::string>(text); });
}

}  // inline namespace typed_reads_with_nlohmann or typed_reads_built_in

// ---- owning a provider --------------------------------------------------

// The two exported functions, however the host reached them.
struct entry_points {
    create_object_fn create = nullptr;
    destroy_object_fn destroy = nullptr;
};

// Through the import library (splitrun::splitrun of the CMake package, or
// libsplitrun.dll.a / splitrun.lib). Only a host that calls this needs it.
inline entry_points linked_entry_points() noexcept {
    return {&::QvCreateObject, &::QvDestroyObject};
}

// From a library loaded at run time; `lookup` maps an export name to its
// address, for example
//   [&](const char* name) { return GetProcAddress(module, name); }
// A missing export gives a null pointer, which create() reports.
template <typename Lookup>
entry_points find_entry_points(Lookup&& lookup) {
    return {typed_reads_detail::entry_cast<create_object_fn>(lookup("QvCreateObject")),
            typed_reads_detail::entry_cast<destroy_object_fn>(lookup("QvDestroyObject"))};
}

// Owns one provider: QvCreateObject in create(), QvDestroyObject when the
// owner is reset or destroyed. Move-only. The library must stay loaded for as
// long as an owner holds a provider, so a host that loads it at run time
// declares its module handle before the owner. Destroying joins the request
// thread: never reset or destroy an owner inside a listener's callback.
class unique_provider {
public:
    // status() of an owner that no create() made.
    static constexpr std::int32_t no_create_call = -1;

    unique_provider() noexcept = default;
    unique_provider(unique_provider&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)),
          destroy_(std::exchange(other.destroy_, nullptr)),
          status_(other.status_) {}
    unique_provider& operator=(unique_provider&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
            destroy_ = std::exchange(other.destroy_, nullptr);
            status_ = other.status_;
        }
        return *this;
    }
    unique_provider(const unique_provider&) = delete;
    unique_provider& operator=(const unique_provider&) = delete;
    ~unique_provider() { reset(); }

    // Creates the provider. On failure the owner is empty and status() gives
    // QvCreateObject's status (2, 3, or 7 when the cloud library is missing or
    // untrusted), or 3 when an entry point is missing.
    static unique_provider create(const entry_points& points = linked_entry_points()) {
        unique_provider owner;
        owner.status_ = status::invalid_argument;
        if (points.create == nullptr || points.destroy == nullptr) return owner;
        void* object = nullptr;
        owner.status_ = points.create(provider_object_name, &settings_provider_id, &object);
        if (owner.status_ == status::ok && object == nullptr) owner.status_ = status::construction_failed;
        if (owner.status_ == status::ok) {
            owner.object_ = object;
            owner.destroy_ = points.destroy;
        }
        return owner;
    }

    settings_provider* get() const noexcept { return static_cast<settings_provider*>(object_); }
    settings_provider* operator->() const noexcept { return get(); }
    settings_provider& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // The status of the create() call that made this owner; it stays after reset().
    std::int32_t status() const noexcept { return status_; }

    // Destroys the provider now (stops its request thread, unloads the maker's libraries).
    void reset() noexcept {
        if (object_ == nullptr) return;
        destroy_(provider_object_name, std::exchange(object_, nullptr));
        destroy_ = nullptr;
    }

private:
    void* object_ = nullptr;
    destroy_object_fn destroy_ = nullptr;
    std::int32_t status_ = no_create_call;
};

}  // namespace splitrun
