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
    // A few probes of the table, or a sorted search when the table was given
    // up because the names collided too much.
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
        std::unique_ptr<content> content_;
        std::size_t member_start_ = 0;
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
    // A slot of the name table: a member's position plus one (0: free), and
    // the high half of its name's hash, so that a probe of another name
    // mostly stops at the slot instead of reading that member's name.
    struct table_slot {
        std::uint32_t position;
        std::uint32_t tag;
    };
    // Here rather than in the source file so that the accessors below are
    // inline: a visit of every member calls them once per member.
    struct content {
        shape kind = shape::null;
        std::string texts;
        std::vector<member_place> members;
        // An object's members by name: an open-addressed table of positions
        // in `members` plus one (0 marks a free slot), probed linearly. Its
        // size is a power of two at least twice the member count, so probes
        // stay short. Empty when the names collided too much: `members` is
        // sorted by name.
        name_hash_key key;
        std::vector<table_slot> slots;
        std::size_t longest_probe = 0;  // no member lies further from its home slot

        std::string_view name_of(const member_place& m) const noexcept {
            return std::string_view(texts.data() + m.name_offset, m.name_length);
        }
        std::string_view text_of(const member_place& m) const noexcept {
            return std::string_view(texts.data() + m.text_offset, m.text_length);
        }

        void build_table();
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

}  // namespace splitrun
