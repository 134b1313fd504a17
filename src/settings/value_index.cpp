#include "settings/value_index.hpp"

#include <algorithm>

#include "settings/stored_settings.hpp"

namespace splitrun {

value_index::value_index(const nlohmann::json& settings) : by_name_(settings.is_object()) {
    members_.reserve(settings.is_structured() ? settings.size() : 1);
    for_each_member(settings, [&](const std::string& name, const nlohmann::json& value) {
        members_.push_back({name, value_text(value)});
    });
}

const std::string* value_index::find(std::string_view name) const noexcept {
    if (!by_name_) return nullptr;
    const auto found = std::lower_bound(members_.begin(), members_.end(), name,
                                        [](const member& m, std::string_view n) { return m.name < n; });
    return found != members_.end() && found->name == name ? &found->text : nullptr;
}

}  // namespace splitrun
