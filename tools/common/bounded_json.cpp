#include "bounded_json.hpp"

#include <sstream>

#include "settings/json_nesting.hpp"

namespace splitrun::tools {

json_too_deep::json_too_deep()
    : std::runtime_error("arrays and objects nest deeper than " + std::to_string(max_json_depth) +
                         " levels") {}

nlohmann::json parse_bounded_json(std::string_view text, bool whole_text) {
    if (first_value_depth(text) > max_json_depth) throw json_too_deep();
    if (whole_text) return nlohmann::json::parse(text);
    std::istringstream stream{std::string(text)};
    nlohmann::json value;
    stream >> value;
    return value;
}

}  // namespace splitrun::tools
