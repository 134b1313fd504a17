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
    // for the value they were made from; json_size() is its length.
    void append_json(std::string& out) const;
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
    std::shared_ptr<const content> content_;
};

}  // namespace splitrun
