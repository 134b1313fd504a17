#pragma once
// The value texts of the stored settings, made once per answer instead of once
// per read: reads then copy text instead of serialising JSON.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace splitrun {

class value_index {
public:
    struct member {
        std::string name;
        std::string text;
    };

    // Every member of `settings` in its own order, with its value text.
    explicit value_index(const nlohmann::json& settings);

    // The value text of a setting of that name; only an object has names.
    const std::string* find(std::string_view name) const noexcept;

    const std::vector<member>& members() const noexcept { return members_; }

private:
    std::vector<member> members_;
    // An object's members by name: an open-addressed table of positions in
    // members_ plus one (0 marks a free slot), probed linearly. Its size is a
    // power of two at least twice the member count, so probes stay short.
    std::vector<std::uint32_t> slots_;
};

}  // namespace splitrun
