#include "settings/settings_values.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "settings/json_text.hpp"
#include "settings/settings_capture.hpp"

namespace splitrun {

namespace {

using json = nlohmann::json;

// Whether `stored` begins with the bytes of `name`.
bool same_bytes(const char* stored, std::string_view name) noexcept {
    return std::memcmp(stored, name.data(), name.size()) == 0;
}

// A name the JSON library writes as it is, between quotes: no byte it escapes.
bool is_plain_name(std::string_view name) noexcept {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
}

std::size_t name_json_size(std::string_view name) {
    if (is_plain_name(name)) return name.size() + 2;
    std::string text;
    append_json_string(text, name);
    return text.size();
}

std::uint32_t to_place(std::size_t value) {
    if (value > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("settings text too large");
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::string_view> settings_values::content::find_any(std::string_view name) const noexcept {
    if (kind != shape::object) return std::nullopt;
    if (table.empty()) return find_sorted(name);
    const std::uint32_t position = table.find(name, [this, name](std::uint32_t candidate) {
        const member_place& m = members[candidate];
        return m.name_length == name.size() && same_bytes(texts.data() + m.name_offset, name);
    });
    if (position == name_table::not_found) return std::nullopt;
    return text_of(members[position]);
}

std::optional<std::string_view> settings_values::content::find_sorted(std::string_view name) const noexcept {
    const auto found =
        std::lower_bound(members.begin(), members.end(), name,
                         [this](const member_place& m, std::string_view n) { return name_of(m) < n; });
    if (found == members.end() || name_of(*found) != name) return std::nullopt;
    return text_of(*found);
}

settings_values::builder::builder(shape kind, std::size_t expected_bytes, const name_hash_key& key)
    : content_(std::make_unique<content>()) {
    content_->kind = kind;
    key_ = key;
    // Room for the padding of long texts too (below), so that the buffer
    // does not have to grow for it.
    content_->texts.reserve(expected_bytes + expected_bytes / 64);
    lengths_.reserve(expected_bytes / 32);  // members of a few dozen bytes and more: the usual ones
}

settings_values::builder::~builder() = default;

std::string& settings_values::builder::begin_member() {
    member_start_ = content_->texts.size();
    return content_->texts;
}

namespace {

// A text of this length or more is moved to a cache-line boundary: copying
// it out to the host runs measurably faster from there (about a sixth for
// 100 KB), for at most 63 bytes of padding.
constexpr std::size_t long_text = 4096;
constexpr std::size_t cache_line = 64;

// The lengths the builder records: seven bits a byte, low bits first, so
// that most take one byte.
void append_length(std::string& out, std::size_t length) {
    for (; length >= 0x80; length >>= 7) out += static_cast<char>(0x80 | (length & 0x7F));
    out += static_cast<char>(length);
}

std::uint32_t read_length(const char*& p) noexcept {
    std::uint32_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*p++);
        length |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
        if (byte < 0x80) return length;
    }
}

}  // namespace

void settings_values::builder::end_member(std::string_view object_name) {
    std::string& texts = content_->texts;
    const std::size_t start = member_start_;
    const std::size_t lengths_before = lengths_.size();
    try {
        const std::size_t text_length = texts.size() - start;
        append_length(lengths_, text_length);
        if (text_length >= long_text) {
            const auto address = reinterpret_cast<std::uintptr_t>(texts.data()) + start;
            const std::size_t pad = (cache_line - address % cache_line) % cache_line;
            append_length(lengths_, pad);
            texts.insert(start, pad, '\0');
        }
        texts += '\0';
        if (content_->kind != shape::array) {
            append_length(lengths_, object_name.size());
            texts += object_name;
            texts += '\0';
        }
        ++member_count_;
    } catch (...) {
        texts.resize(start);  // no half member stays behind
        lengths_.resize(lengths_before);
        throw;
    }
}

// The members found again from the lengths recorded: the padding of a long
// text, the value text and its zero byte, then (but for an array) the name
// and its zero byte.
void settings_values::builder::place_members() {
    content& made = *content_;
    to_place(made.texts.size());  // every offset below fits when the end does
    made.members.resize(member_count_);
    const char* length = lengths_.data();
    std::uint32_t at = 0;
    for (member_place& place : made.members) {
        place.text_length = read_length(length);
        if (place.text_length >= long_text) at += read_length(length);
        place.text_offset = at;
        at += place.text_length + 1;
        if (made.kind == shape::array) continue;
        place.name_length = read_length(length);
        place.name_offset = at;
        at += place.name_length + 1;
    }
    std::string().swap(lengths_);
}

// An array's members are named by their positions, written after all texts.
void settings_values::builder::name_array_members() {
    content& made = *content_;
    std::string& texts = made.texts;
    const std::size_t count = made.members.size();
    std::size_t name_bytes = count;  // the zero bytes
    for (std::size_t low = 0, high = 10, digits = 1; low < count; low = high, high *= 10, ++digits)
        name_bytes += (std::min(count, high) - low) * digits;
    texts.reserve(texts.size() + name_bytes);
    for (std::size_t position = 0; position < count; ++position) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, position).ptr;
        made.members[position].name_offset = to_place(texts.size());
        made.members[position].name_length = to_place(static_cast<std::size_t>(end - digits));
        texts.append(digits, end);
        texts += '\0';
    }
}

settings_values settings_values::builder::finish() && {
    content& made = *content_;
    place_members();
    if (made.kind == shape::array) name_array_members();
    if (made.kind == shape::object && !made.members.empty()) {
        const auto by_name = [&](const member_place& a, const member_place& b) {
            return made.name_of(a) < made.name_of(b);
        };
        // A service writes its members in some order, often the sorted one;
        // a stable sort keeps duplicates in the order they came.
        if (!std::is_sorted(made.members.begin(), made.members.end(), by_name))
            std::stable_sort(made.members.begin(), made.members.end(), by_name);
        // Of equal names the last one stays, as a tree keeps the last value.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < made.members.size(); ++i) {
            const bool last_of_name = i + 1 == made.members.size() ||
                                      made.name_of(made.members[i]) != made.name_of(made.members[i + 1]);
            if (last_of_name) made.members[kept++] = made.members[i];
        }
        made.members.resize(kept);
        made.table.build(key_, made.members.size(),
                         [&made](std::size_t position) { return made.name_of(made.members[position]); });
    }
    // A buffer sized for a whole document of which the settings were a small
    // part gives the rest back; one about the right size is kept as it is.
    if (made.texts.capacity() > 2 * made.texts.size() + 4096) made.texts.shrink_to_fit();
    if (made.members.capacity() > made.members.size() + made.members.size() / 2 + 16)
        made.members.shrink_to_fit();
    settings_values values;
    values.content_ = std::move(content_);
    return values;
}

settings_values::settings_values(const json& settings) {
    if (settings.is_discarded()) return;
    *this = read_settings_text(settings.dump());
}

std::size_t settings_values::json_size() const {
    const std::size_t count = size();
    switch (kind()) {
        case shape::null:
            return 4;
        case shape::single:
            return text(0).size();
        case shape::array:
        case shape::object:
            break;
    }
    std::size_t total = 2 + (count > 0 ? count - 1 : 0);
    for (std::size_t i = 0; i < count; ++i) {
        total += text(i).size();
        if (kind() == shape::object) total += name_json_size(name(i)) + 1;
    }
    return total;
}

void settings_values::write_json_to(void* to, void (*write)(void*, std::string_view)) const {
    const auto out = [&](std::string_view piece) { write(to, piece); };
    const std::size_t count = size();
    switch (kind()) {
        case shape::null:
            out("null");
            return;
        case shape::single:
            out(text(0));
            return;
        case shape::array:
        case shape::object:
            break;
    }
    const bool object = kind() == shape::object;
    std::string escaped;  // a name with bytes to escape, written out first
    out(object ? "{" : "[");
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out(",");
        if (object) {
            const std::string_view member = name(i);
            if (is_plain_name(member)) {
                out("\"");
                out(member);
                out("\":");
            } else {
                escaped.clear();
                append_json_string(escaped, member);
                out(escaped);
                out(":");
            }
        }
        out(text(i));
    }
    out(object ? "}" : "]");
}

std::string settings_values::json_text() const {
    std::string text;
    text.reserve(json_size());
    auto append = [&text](std::string_view piece) { text += piece; };
    write_json(append);
    return text;
}

bool operator==(const settings_values& a, const settings_values& b) noexcept {
    if (a.content_ == b.content_) return true;
    if (a.kind() != b.kind() || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a.name(i) != b.name(i) || a.text(i) != b.text(i)) return false;
    return true;
}

}  // namespace splitrun
