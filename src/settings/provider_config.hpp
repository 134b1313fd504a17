#pragma once
// The configuration record and the reader of the configuration file's text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace splitrun {

inline constexpr char config_file_name[] = "splitrun_config.json";
inline constexpr char load_config_tag[] = "[SPLITRUN] :: settings_provider_impl::load_config_from_file() - ";

// Larger configuration files are refused unread: the file holds four numbers
// and an application id, and a host's installer never writes anything near
// this size.
inline constexpr std::uint64_t max_config_file_bytes = 1024 * 1024;

// The longest request time-out and first-request delay the file may give:
// larger values are lowered to these, negative ones refused (both logged).
inline constexpr std::int32_t max_request_timeout_ms = 5 * 60 * 1000;
inline constexpr std::int32_t max_request_delay_seconds = 24 * 60 * 60;

// Every value is absent until the file (or the host) supplies it; nothing makes
// a present value absent again.
struct provider_config {
    std::optional<std::string> app_id;
    std::optional<std::int64_t> update_interval;     // 100-nanosecond ticks
    std::optional<std::uint32_t> request_timeout;    // milliseconds
    std::optional<std::uint32_t> request_min_delay;  // seconds
    std::optional<std::uint32_t> request_max_delay;  // seconds

    friend bool operator==(const provider_config&, const provider_config&) = default;
};

// Applies the configuration document in `text` to `config`: 0 when it was read
// without error (also when its top-level value is not an object), 1 after a
// parse or type error, which is logged under load_config_tag. Keys are applied
// in a fixed order and an error stops at the failing key, so the keys before it
// stay applied; a null or missing key leaves its value as it was. Anything else
// that fails (out of memory) is thrown with some keys applied: apply to a copy
// when that must not be seen.
int read_config_document(std::string_view text, provider_config& config);

// Puts the values present in `from` (a document read into a record of its
// own) in place in `into`; what `from` lacks keeps its value.
void apply_present_values(const provider_config& from, provider_config& into);

// The random delay before the first request, in whole seconds, or nothing when
// no maximum is configured. Drawn uniformly from [lower, max], where lower is
// the configured minimum when it is nonzero and below the maximum, else 0.
// `now_ticks` seeds the generator (its low 32 bits), so the draw differs from
// one start to the next.
std::optional<std::int32_t> draw_random_request_delay(const provider_config& config, std::int64_t now_ticks);

}  // namespace splitrun
