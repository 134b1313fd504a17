// The names of the temporary files of a crash-safe write, on every platform.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/files/file_io.hpp"

namespace splitrun {

namespace {

constexpr std::wstring_view temporary_suffix = L".tmp";
constexpr std::size_t unique_digits = 16;

// splitmix64's finaliser: every input bit reaches every output bit, so
// neighbouring counts and clock readings give unrelated names.
std::uint64_t mix(std::uint64_t value) noexcept {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

bool is_hex_digit(wchar_t c) noexcept {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
}

bool is_decimal(std::wstring_view text) noexcept {
    if (text.empty()) return false;
    for (const wchar_t c : text)
        if (c < L'0' || c > L'9') return false;
    return true;
}

}  // namespace

std::wstring default_temporary_name(const std::wstring& target, unsigned attempt) {
    static std::atomic<std::uint64_t> calls{0};
    // The clocks and this process's address space differ between processes,
    // the count between calls of one process; a clash is retried anyway.
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto wall = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::uint64_t unique = mix(now ^ mix(wall ^ mix(calls.fetch_add(1) ^ mix(attempt))));
    unique ^= mix(reinterpret_cast<std::uintptr_t>(&calls));

    std::wstring name = target;
    name += L'.';
    constexpr wchar_t digits[] = L"0123456789abcdef";
    for (std::size_t i = 0; i < unique_digits; ++i) name += digits[(unique >> (60 - 4 * i)) & 0xF];
    name += temporary_suffix;
    return name;
}

bool is_temporary_of(std::wstring_view file_name, std::wstring_view target_name) noexcept {
    if (file_name.size() <= target_name.size() + 1 + temporary_suffix.size()) return false;
    if (file_name.substr(0, target_name.size()) != target_name || file_name[target_name.size()] != L'.')
        return false;
    if (file_name.substr(file_name.size() - temporary_suffix.size()) != temporary_suffix) return false;
    const std::wstring_view middle = file_name.substr(
        target_name.size() + 1, file_name.size() - target_name.size() - 1 - temporary_suffix.size());

    if (middle.size() == unique_digits) {
        bool hex = true;
        for (const wchar_t c : middle) hex = hex && is_hex_digit(c);
        if (hex) return true;
    }
    // Earlier versions named them after the process id and a count.
    const auto dot = middle.find(L'.');
    return dot != std::wstring_view::npos && is_decimal(middle.substr(0, dot)) &&
           is_decimal(middle.substr(dot + 1));
}

}  // namespace splitrun
