#pragma once
// Windows failure codes as standard error codes of one category, "win_error".
#include <cstdint>
#include <string>
#include <system_error>

namespace winapi::details {

class win_error_category final : public std::error_category {
public:
    constexpr win_error_category() noexcept = default;
    const char* name() const noexcept override;
    // The system's text for the code, as FormatMessage writes it (trailing
    // line break included) in UTF-8, in English where the system has it,
    // else in the user's language; or "unknown error <code as unsigned>".
    std::string message(int code) const override;
};

}  // namespace winapi::details

namespace splitrun {

const std::error_category& win_error_category() noexcept;

inline std::error_code win_error(std::uint32_t code) noexcept {
    return {static_cast<int>(code), win_error_category()};
}

// The standard system error for a failed Windows call: "<text>: <system message>".
inline std::system_error win_system_error(std::uint32_t code, const char* text) {
    return std::system_error(win_error(code), text);
}

}  // namespace splitrun
