#pragma once
// Single values as compact JSON text, byte for byte what the JSON library's
// dump() writes for them, appended to a buffer. The value texts of the
// settings are written this way straight from the parser's events, without a
// tree to dump and without the library's internal writer.
#include <cstdint>
#include <string>
#include <string_view>

namespace splitrun {

// Quoted, with the quote, the backslash and every byte below 0x20 escaped
// (\b \f \n \r \t by their letters, the others as \u00xx in lower-case hex) and
// every other byte as it is. `text` must be valid UTF-8, as every string the
// parser hands over is: the library's writer would refuse anything else.
void append_json_string(std::string& out, std::string_view text);

void append_json_integer(std::string& out, std::int64_t value);
void append_json_unsigned(std::string& out, std::uint64_t value);

// Taken from the library's own dump of the one number: its shortest
// round-trip digits, exponent form and ".0" for integral values are its own
// choices, which the storage file and every read depend on.
void append_json_float(std::string& out, double value);

}  // namespace splitrun
