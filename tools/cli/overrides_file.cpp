#include "overrides_file.hpp"

#include <nlohmann/json.hpp>
#include <variant>

namespace splitrun::cli {

namespace {
using nlohmann::json;
using ordered_json = nlohmann::ordered_json;
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
}  // namespace

overrides_read read_overrides(std::string_view text) {
    if (std::string limit = overrides_limit_error(text); !limit.empty())
        return {std::nullopt, std::move(limit)};
    if (text.substr(0, byte_order_mark.size()) == byte_order_mark) text.remove_prefix(byte_order_mark.size());
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& error) {
        return {std::nullopt, std::string("it is not valid JSON: ") + error.what()};
    }
    auto read = read_overrides_document(document);
    if (auto* reason = std::get_if<std::string>(&read)) return {std::nullopt, std::move(*reason)};
    return {std::get<overrides>(std::move(read)), {}};
}

nlohmann::ordered_json overrides_document(const overrides& given) {
    ordered_json document = {{"version", 1}, {"mode", mode_name(given.mode)}};
    ordered_json settings = ordered_json::object();
    for (const auto& [name, value] : given.settings) settings[name] = ordered_json::parse(value);
    document["settings"] = std::move(settings);
    if (given.testcase_ids) document["testcase_ids"] = *given.testcase_ids;
    return document;
}

std::string write_overrides(const overrides& given, std::string& error) {
    std::string text = overrides_document(given).dump(2) + "\n";
    error = overrides_limit_error(text);
    if (!error.empty()) return {};
    return text;
}

std::optional<std::string> compact_json_value(std::string_view text) {
    if (!overrides_limit_error(text).empty()) return std::nullopt;
    const json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value.dump();
}

}  // namespace splitrun::cli
