#pragma once
// The nesting of a JSON text counted before it is parsed, so that a hostile document is refused without
// ever reaching a parser. Header-only and portable: the host tools count their files the same way.
#include <cstddef>
#include <string_view>

namespace splitrun {

// The deepest nesting of arrays and objects in the first JSON value of the text (0 for a scalar), a
// UTF-8 byte-order mark before it skipped. Brackets inside strings do not count, and nothing after the
// first value is looked at: a reader that takes the whole text as one value fails at what follows it
// before building any of it.
constexpr std::size_t first_value_depth(std::string_view text) noexcept {
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (text.substr(0, byte_order_mark.size()) == byte_order_mark) text.remove_prefix(byte_order_mark.size());
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
        } else if (c == ']' || c == '}') {
            if (depth <= 1) return deepest;  // the first value ends here (or the text is no JSON)
            --depth;
        } else if (depth == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return 0;  // a scalar: nothing of it nests
        } else if (c == '"') {
            in_string = true;
        }
    }
    return deepest;
}

}  // namespace splitrun
