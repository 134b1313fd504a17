#include "settings/overrides.hpp"

#include <algorithm>
#include <cstdint>

#include "settings/count_limits.hpp"
#include "settings/json_nesting.hpp"

namespace splitrun {

namespace {

using nlohmann::json;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

constexpr std::pair<override_mode, const char*> mode_names[] = {
    {override_mode::local_over_remote, "local_over_remote"},
    {override_mode::remote_over_local, "remote_over_local"},
    {override_mode::local_only, "local_only"},
};

// Counts the file's settings (members of "settings"), ids (elements of
// "testcase_ids") and values before it is parsed into a tree, so that a file
// over a count builds nothing. A syntax error ends the count quietly: the
// parse that follows reports it.
class overrides_counter {
public:
    overrides_counter() : counter_(overrides_count_limits) {}

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(); }
    bool string(json::string_t&) { return value(); }
    bool binary(json::binary_t&) { return false; }  // JSON text holds none
    bool key(json::string_t& name) {
        if (depth_ == 1)
            top_key_ = name == "settings"       ? member::settings
                       : name == "testcase_ids" ? member::ids
                                                : member::other;
        return true;
    }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

    const input_counter& counts() const noexcept { return counter_; }

private:
    enum class member : std::uint8_t { other, settings, ids };

    bool value() {
        if (!counter_.value()) return false;
        if (depth_ != 2) return true;  // a member of a member of the document
        if (top_key_ == member::settings) return counter_.setting();
        if (top_key_ == member::ids) return counter_.id();
        return true;
    }
    bool open() {
        const bool counted = value();
        ++depth_;
        return counted;
    }
    bool close() {
        --depth_;
        return true;
    }

    input_counter counter_;
    std::size_t depth_ = 0;
    member top_key_ = member::other;
};

std::optional<std::string> count_error(std::string_view text) {
    overrides_counter counter;
    json::sax_parse(text.data(), text.data() + text.size(), &counter);
    const auto excess = counter.counts().exceeded();
    if (!excess) return std::nullopt;
    return "it holds " + count_excess_text(*excess, counter.counts().limit_of(*excess));
}

struct invalid {
    std::string reason;
};

override_mode read_mode(const json& value) {
    if (!value.is_string()) throw invalid{"\"mode\" is not a string"};
    const auto mode = mode_from_name(value.get_ref<const std::string&>());
    if (!mode)
        throw invalid{"\"mode\" is \"" + value.get<std::string>() +
                      "\", not local_over_remote, remote_over_local or local_only"};
    return *mode;
}

void read_settings(const json& value, overrides& into) {
    if (!value.is_object()) throw invalid{"\"settings\" is not an object of names and values"};
    for (const auto& [name, setting] : value.items()) {
        if (name.find('\0') != std::string::npos) throw invalid{"a setting name holds a NUL character"};
        into.settings.emplace_back(name, setting.dump());
    }
}

std::vector<std::string> read_ids(const json& value) {
    if (!value.is_array()) throw invalid{"\"testcase_ids\" is not an array of strings"};
    std::vector<std::string> ids;
    for (const json& id : value) {
        if (!id.is_string()) throw invalid{"\"testcase_ids\" holds " + id.dump() + ", not a string"};
        ids.push_back(id.get<std::string>());
    }
    return ids;
}

overrides read_document(const json& document) {
    if (!document.is_object()) throw invalid{"the document is not a JSON object"};
    const auto version = document.find("version");
    if (version == document.end()) throw invalid{"\"version\" is missing"};
    if (!version->is_number_integer() || version->get<std::int64_t>() != 1)
        throw invalid{"\"version\" is " + version->dump() + ", not 1"};
    overrides read;
    for (const auto& [key, value] : document.items()) {
        if (key == "version" || (!key.empty() && key.front() == '_')) continue;
        if (key == "mode")
            read.mode = read_mode(value);
        else if (key == "settings")
            read_settings(value, read);
        else if (key == "testcase_ids")
            read.testcase_ids = read_ids(value);
        else
            throw invalid{"unknown member \"" + key + "\""};
    }
    return read;  // settings come sorted: the parsed object keeps its names in order
}

}  // namespace

const char* mode_name(override_mode mode) {
    for (const auto& [known, name] : mode_names)
        if (known == mode) return name;
    return "local_over_remote";
}

std::optional<override_mode> mode_from_name(std::string_view name) {
    for (const auto& [mode, known] : mode_names)
        if (name == known) return mode;
    return std::nullopt;
}

const std::string* overrides::find(std::string_view name) const {
    const auto at =
        std::lower_bound(settings.begin(), settings.end(), name,
                         [](const auto& setting, std::string_view key) { return setting.first < key; });
    return at != settings.end() && at->first == name ? &at->second : nullptr;
}

bool overrides::set(const std::string& name, std::string value_text) {
    const auto at =
        std::lower_bound(settings.begin(), settings.end(), name,
                         [](const auto& setting, const std::string& key) { return setting.first < key; });
    if (at != settings.end() && at->first == name) {
        at->second = std::move(value_text);
        return true;
    }
    settings.emplace(at, name, std::move(value_text));
    return false;
}

bool overrides::remove(std::string_view name) {
    const auto before = settings.size();
    std::erase_if(settings, [name](const auto& setting) { return setting.first == name; });
    return settings.size() != before;
}

std::string overrides_limit_error(std::string_view text) {
    if (text.substr(0, byte_order_mark.size()) == byte_order_mark) text.remove_prefix(byte_order_mark.size());
    if (text.size() > max_overrides_file_bytes)
        return "it is " + std::to_string(text.size()) + " bytes, more than the " +
               std::to_string(max_overrides_file_bytes) + " allowed";
    if (first_value_depth(text) > max_overrides_depth)
        return "arrays and objects nest deeper than " + std::to_string(max_overrides_depth) + " levels";
    if (auto counts = count_error(text)) return std::move(*counts);
    return {};
}

std::variant<overrides, std::string> read_overrides_document(const json& document) {
    try {
        return read_document(document);
    } catch (const invalid& error) {
        return error.reason;
    }
}

std::string overrides_summary(const overrides& given) {
    const std::size_t count = given.settings.size();
    return std::to_string(count) + (count == 1 ? " setting" : " settings") + ", ids " +
           (given.testcase_ids ? "forced" : "not forced") + ", mode " + mode_name(given.mode);
}

bool forced_ids_serve(const overrides& given, bool cloud_ids_present) {
    if (!given.testcase_ids) return false;
    return given.mode != override_mode::remote_over_local || !cloud_ids_present;
}

}  // namespace splitrun
