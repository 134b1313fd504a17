#include "settings/provider_config.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "diagnostics/log.hpp"
#include "platform/system/clock.hpp"
#include "settings/config_keys.hpp"
#include "settings/json_reading.hpp"

namespace splitrun {

namespace {

// Null counts as absent, so a null member neither sets nor clears the value.
const nlohmann::json* present_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// A count the file gives in range: a negative one is refused (the value
// keeps what it had) and one above `maximum` is lowered to it, each with a
// log line. Taken as it was, -1 would wrap to 49.7 days of waiting.
std::optional<std::int32_t> in_range(const nlohmann::json& value, const char* key, std::int32_t maximum,
                                     const char* unit) {
    const std::int32_t number = json_to_int32(value, key);
    if (number < 0) {
        diagnostics::log_failure(load_config_tag, "Config value \"{}\" {} refused: it must not be negative",
                                 key, number);
        return std::nullopt;
    }
    if (number > maximum) {
        diagnostics::log_message(load_config_tag, "Config value \"{}\" {} lowered to the maximum of {} {}",
                                 key, number, maximum, unit);
        return maximum;
    }
    return number;
}

void apply_config_object(const nlohmann::json& object, provider_config& config) {
    namespace keys = config_keys;
    static_assert(std::size(keys::in_order) == 5, "a key without a place in the record below");
    // The order is fixed, whatever the file's order: a type error stops here
    // and leaves the keys after it untouched.
    if (const auto* v = present_member(object, keys::app_id.name)) config.app_id = v->get<std::string>();
    if (const auto* v = present_member(object, keys::update_interval.name)) {
        // Every positive 32-bit count of milliseconds is a sound interval.
        if (const auto ms =
                in_range(*v, keys::update_interval.name, std::numeric_limits<std::int32_t>::max(), "ms"))
            config.update_interval = std::int64_t{*ms} * ticks_per_millisecond;
    }
    if (const auto* v = present_member(object, keys::request_timeout.name)) {
        if (const auto ms = in_range(*v, keys::request_timeout.name, max_request_timeout_ms, "ms"))
            config.request_timeout = static_cast<std::uint32_t>(*ms);
    }
    if (const auto* v = present_member(object, keys::request_min_delay.name)) {
        if (const auto seconds = in_range(*v, keys::request_min_delay.name, max_request_delay_seconds, "s"))
            config.request_min_delay = static_cast<std::uint32_t>(*seconds);
    }
    if (const auto* v = present_member(object, keys::request_max_delay.name)) {
        if (const auto seconds = in_range(*v, keys::request_max_delay.name, max_request_delay_seconds, "s"))
            config.request_max_delay = static_cast<std::uint32_t>(*seconds);
    }
}

}  // namespace

int read_config_document(std::string_view text, provider_config& config) {
    try {
        nlohmann::json document = parse_first_json_value(text);
        const dismantle_on_exit dismantle(document);
        if (document.is_object()) apply_config_object(document, config);
        return 0;
    } catch (const nlohmann::json::exception& e) {
        diagnostics::log_message(load_config_tag, "{}", e.what());
    } catch (const json_content_error& e) {
        diagnostics::log_message(load_config_tag, "{}", e.what());
    }
    return 1;
}

void apply_present_values(const provider_config& from, provider_config& into) {
    if (from.app_id) into.app_id = from.app_id;
    if (from.update_interval) into.update_interval = from.update_interval;
    if (from.request_timeout) into.request_timeout = from.request_timeout;
    if (from.request_min_delay) into.request_min_delay = from.request_min_delay;
    if (from.request_max_delay) into.request_max_delay = from.request_max_delay;
}

std::optional<std::int32_t> draw_random_request_delay(const provider_config& config, std::int64_t now_ticks) {
    if (!config.request_max_delay) return std::nullopt;
    const std::uint32_t upper = *config.request_max_delay;
    const std::uint32_t minimum = config.request_min_delay.value_or(0);
    const std::uint32_t lower = (minimum != 0 && minimum < upper) ? minimum : 0;
    // The delay is a signed 32-bit count of seconds. The file's reader keeps
    // both bounds within a day, but the record holds any unsigned count, and a
    // bound above the signed range would turn negative here: the lower bound
    // could then exceed the upper one, which the distribution does not allow.
    constexpr std::uint32_t cap = std::numeric_limits<std::int32_t>::max();
    std::mt19937 generator(static_cast<std::uint32_t>(static_cast<std::uint64_t>(now_ticks)));
    std::uniform_int_distribution<std::int32_t> distribution(static_cast<std::int32_t>(std::min(lower, cap)),
                                                             static_cast<std::int32_t>(std::min(upper, cap)));
    return distribution(generator);
}

}  // namespace splitrun
