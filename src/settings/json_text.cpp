#include "settings/json_text.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

namespace splitrun {

namespace {

bool needs_escape(unsigned char byte) noexcept {
    return byte < 0x20 || byte == '"' || byte == '\\';
}

void append_escape(std::string& out, unsigned char byte) {
    char named = 0;
    switch (byte) {
        case '"':
            named = '"';
            break;
        case '\\':
            named = '\\';
            break;
        case '\b':
            named = 'b';
            break;
        case '\f':
            named = 'f';
            break;
        case '\n':
            named = 'n';
            break;
        case '\r':
            named = 'r';
            break;
        case '\t':
            named = 't';
            break;
        default:
            break;
    }
    if (named != 0) {
        const char escape[2] = {'\\', named};
        out.append(escape, 2);
        return;
    }
    constexpr char hex[] = "0123456789abcdef";
    const char escape[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0x0f]};
    out.append(escape, 6);
}

template <typename Integer>
void append_decimal(std::string& out, Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    for (const char* p = run; p != end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (!needs_escape(byte)) continue;
        out.append(run, p);
        append_escape(out, byte);
        run = p + 1;
    }
    out.append(run, end);
    out += '"';
}

void append_json_integer(std::string& out, std::int64_t value) {
    append_decimal(out, value);
}

void append_json_unsigned(std::string& out, std::uint64_t value) {
    append_decimal(out, value);
}

void append_json_float(std::string& out, double value) {
    out += nlohmann::json(value).dump();
}

}  // namespace splitrun
