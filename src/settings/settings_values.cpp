#include "settings/value_index.hpp"

#include <functional>

#include "settings/stored_settings.hpp"

namespace splitrun {

namespace {

std::size_t name_hash(std::string_view name) noexcept {
    return std::hash<std::string_view>{}(name);
}

}  // namespace

value_index::value_index(const nlohmann::json& settings) {
    members_.reserve(settings.is_structured() ? settings.size() : 1);
    for_each_member(settings, [&](const std::string& name, const nlohmann::json& value) {
        members_.push_back({name, value_text(value)});
    });
    if (!settings.is_object() || members_.empty()) return;

    std::size_t size = 2;
    while (size < 2 * members_.size()) size *= 2;
    slots_.assign(size, 0);
    const std::size_t mask = size - 1;
    // An object's names are unique, so each goes into the first free slot.
    for (std::size_t position = 0; position < members_.size(); ++position) {
        std::size_t slot = name_hash(members_[position].name) & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(position + 1);
    }
}

const std::string* value_index::find(std::string_view name) const noexcept {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = name_hash(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
        const member& candidate = members_[slots_[slot] - 1];
        if (candidate.name == name) return &candidate.text;
    }
    return nullptr;
}

}  // namespace splitrun
