#pragma once
// The stored settings as the host reads them: each member's name and value
// text, made once per answer, held in one buffer and found by name through a
// keyed hash table. No JSON tree of the settings is kept, so the settings
// cost about the size of their text in memory, and a read copies text instead
// of serialising JSON. A value text is what the host receives: the value as
// compact JSON, non-ASCII characters as UTF-8.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/name_hash.hpp"
#include "settings/name_table.hpp"

namespace splitrun {

class settings_values {
    struct content;

public:
    // What the service sent as "settings": an object of named values (the
    // usual case), an array, a single value, or null.
    enum class shape : std::uint8_t { null, object, array, single };

    // No settings: null.
    settings_values() = default;

    // The members of a parsed value, made from its compact text as the
    // readers make them from an answer or a storage file.
    explicit settings_values(const nlohmann::json& settings);

    shape kind() const noexcept;
    std::size_t size() const noexcept;

    // The name and value text of the member at `position`: an object's names
    // in ascending byte order, an array's positions "0", "1", ..., a single
    // value's empty name. The texts stay valid as long as this object or a
    // copy of it lives, and each is followed by a zero byte: data() is a C
    // string.
    std::string_view name(std::size_t position) const noexcept;
    std::string_view text(std::size_t position) const noexcept;

    // The value text of a setting of that name; only an object has names.
    // A probe of the table, mostly of one group, or a sorted search when the
    // table was given up because the names collided too much. Inline: a
    // cached read is little more than this.
    std::optional<std::string_view> find(std::string_view name) const noexcept;

    // The settings as compact JSON, byte for byte what the JSON library writes
    // for the value they were made from, handed to out(std::string_view) in
    // pieces straight from where they are held (a large document need not be
    // made whole first); json_size() is its length, json_text() the whole.
    template <typename Out>
    void write_json(Out& out) const {
        write_json_to(&out, [](void* to, std::string_view piece) { (*static_cast<Out*>(to))(piece); });
    }
    std::size_t json_size() const;
    std::string json_text() const;

    // Copies share the members, which never change once made: a copy costs a
    // reference count, not the settings.
    friend bool operator==(const settings_values& a, const settings_values& b) noexcept;

    // Makes the members one at a time, as a streaming reader meets them.
    // Until finish() only the texts are held, each followed by a zero byte,
    // and their lengths, a byte or two each: a reading that is given up (a
    // limit reached, a syntax error) has cost about the size of what it read.
    class builder {
    public:
        // `expected_bytes` sizes the text buffer up front; it grows when the
        // texts turn out longer. `key` places the names in the lookup table.
        builder(shape kind, std::size_t expected_bytes, const name_hash_key& key = process_name_hash_key());
        ~builder();
        builder(const builder&) = delete;
        builder& operator=(const builder&) = delete;

        // The buffer that the next member's value text is appended to, as
        // the JSON library writes the value in compact form; end_member takes
        // what was appended since as that text. An object member has the name
        // given, which holds no zero byte (names are handed out as C
        // strings); an array's member is named by its position.
        std::string& begin_member();
        void end_member(std::string_view object_name = {});

        // Duplicate names keep their last value, as the JSON library's tree
        // does, and an object's members are put in the order of their names.
        settings_values finish() &&;

    private:
        void place_members();
        void name_array_members();

        std::unique_ptr<content> content_;
        name_hash_key key_;
        std::size_t member_start_ = 0;
        std::size_t member_count_ = 0;
        std::string lengths_;  // of each member's padding, text and name, in order
    };

private:
    void write_json_to(void* to, void (*write)(void*, std::string_view)) const;

    // A member's name and value text as places in the text buffer. The buffer
    // is bounded by the largest file and answer the readers take, far below
    // 4 GiB.
    struct member_place {
        std::uint32_t name_offset;
        std::uint32_t name_length;
        std::uint32_t text_offset;
        std::uint32_t text_length;
    };
    // Here rather than in the source file so that the accessors below are
    // inline: a visit of every member calls them once per member.
    struct content {
        shape kind = shape::null;
        std::string texts;
        std::vector<member_place> members;
        // An object's members by name; empty when the names collided too
        // much, and `members` (sorted by name) is searched instead.
        name_table table;

        std::string_view name_of(const member_place& m) const noexcept {
            return std::string_view(texts.data() + m.name_offset, m.name_length);
        }
        std::string_view text_of(const member_place& m) const noexcept {
            return std::string_view(texts.data() + m.text_offset, m.text_length);
        }

        // A lookup of a name of any length, in the table or, where there is
        // none, among the sorted members.
        std::optional<std::string_view> find_any(std::string_view name) const noexcept;
        std::optional<std::string_view> find_sorted(std::string_view name) const noexcept;
    };

    std::shared_ptr<const content> content_;
};

inline settings_values::shape settings_values::kind() const noexcept {
    return content_ ? content_->kind : shape::null;
}

inline std::size_t settings_values::size() const noexcept {
    return content_ ? content_->members.size() : 0;
}

inline std::string_view settings_values::name(std::size_t position) const noexcept {
    return content_->name_of(content_->members[position]);
}

inline std::string_view settings_values::text(std::size_t position) const noexcept {
    return content_->text_of(content_->members[position]);
}

inline std::optional<std::string_view> settings_values::find(std::string_view name) const noexcept {
    if (!content_) return std::nullopt;
    const content& c = *content_;
    const std::size_t length = name.size();
    if (c.table.empty() || length < 8 || length > 16) return c.find_any(name);
    // A name of 8 to 16 bytes, a common length, is hashed and compared from
    // its first and last eight bytes, all inline; others take the general
    // path out of line.
    using name_hash_detail::read_64;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    const std::uint64_t first = read_64(bytes);
    const std::uint64_t last = read_64(bytes + length - 8);
    const std::uint64_t hash = name_hash_of_words(c.table.key(), length, first, last);
    const std::uint32_t position =
        c.table.find_hashed(hash, [&c, length, first, last](std::uint32_t candidate) {
            const member_place& m = c.members[candidate];
            const auto* stored = reinterpret_cast<const unsigned char*>(c.texts.data()) + m.name_offset;
            return m.name_length == length &&
                   ((read_64(stored) ^ first) | (read_64(stored + length - 8) ^ last)) == 0;
        });
    if (position == name_table::not_found) return std::nullopt;
    return c.text_of(c.members[position]);
}

}  // namespace splitrun
