#pragma once
// Reading helpers shared by the readers of the configuration file, the
// storage file and the settings answer.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace splitrun {

// Deepest nesting of arrays and objects that a reader accepts. The JSON
// library parses without recursion but copies, compares, writes and destroys
// values recursively, so a few hundred kilobytes of brackets would otherwise
// overflow the stack long after the parse succeeded. Real settings nest a few
// levels. The limit is applied while parsing: refusing a document costs no
// more than reading up to its first level too many.
inline constexpr std::size_t max_json_depth = 256;

// Text whose content, not its size or the memory at hand, makes it unusable:
// nesting beyond the limit, or a number outside the range its key holds. The
// readers report these like the JSON library's own errors; anything else that
// is thrown while reading (out of memory) is a failure of the reader itself.
class json_content_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the first JSON value of a document. A UTF-8 byte-order mark before it
// is skipped and whatever follows the value is not read, so a file with a
// second value or trailing bytes reads like the same file without them.
// Throws nlohmann::json::parse_error, or json_content_error when the value
// nests deeper than `max_depth`.
nlohmann::json parse_first_json_value(std::string_view text, std::size_t max_depth = max_json_depth);

// Parses a document that must be exactly one JSON value (only white space may
// follow it), with the same depth limit.
nlohmann::json parse_json_document(std::string_view text, std::size_t max_depth = max_json_depth);

// The tree that a plain parse gives, built from the parser's events through
// the JSON library's public interface: a repeated key keeps its last value.
// Each event puts its value where the document has reached; the caller counts
// depth and reports errors.
class json_tree_builder {
public:
    explicit json_tree_builder(nlohmann::json& root) noexcept : root_(root) {}

    void value(nlohmann::json&& value) { place() = std::move(value); }
    void key(const std::string& name);
    void start_object() { open(nlohmann::json::object()); }
    void start_array() { open(nlohmann::json::array()); }
    void end_container() noexcept { open_.pop_back(); }

private:
    nlohmann::json& place();
    void open(nlohmann::json&& container);

    nlohmann::json& root_;
    std::vector<nlohmann::json*> open_;
    nlohmann::json* member_ = nullptr;  // the slot of the open object's current key
};

// Empties a tree from the leaves up without allocating. The JSON library's
// own destructor first moves every child of a container onto a stack it
// allocates, and an allocation that fails there, inside a destructor, ends the
// process; a tree taken apart this way leaves it nothing to move. Recursion
// goes as deep as the tree, which the readers above bound.
void dismantle_json(nlohmann::json& value) noexcept;

// Dismantles a tree when the scope ends, however it ends.
class dismantle_on_exit {
public:
    explicit dismantle_on_exit(nlohmann::json& value) noexcept : value_(value) {}
    ~dismantle_on_exit() { dismantle_json(value_); }
    dismantle_on_exit(const dismantle_on_exit&) = delete;
    dismantle_on_exit& operator=(const dismantle_on_exit&) = delete;

private:
    nlohmann::json& value_;
};

// A string as the JSON library writes it in compact form: quoted, escaped,
// UTF-8 kept as is. Throws the library's type error for text that is not
// UTF-8. Writing documents from such pieces builds no tree to take apart.
std::string json_string_text(const std::string& text);

// The JSON library's own type error for test-case ids of the wrong kind: the
// conversion of a parsed document's ids to a set of strings, applied to a
// small value of `kind` (or, for `element`, an array holding one), so that a
// reader that keeps no tree fails with the same text whatever the library's
// wording.
[[noreturn]] void throw_ids_type_error(nlohmann::json::value_t kind, bool element);

// The files hold their counts as 32-bit signed integers: a fraction is
// truncated toward zero and true/false count as 1/0. A value that is not a
// number or a boolean throws the JSON library's type error; a number outside
// the 32-bit range throws json_content_error naming the key (the files never
// hold one, and converting it would be undefined or silently wrap).
std::int32_t json_to_int32(const nlohmann::json& value, std::string_view key);

// As json_to_int32, for a 64-bit range given by the caller.
std::int64_t json_to_int64(const nlohmann::json& value, std::string_view key, std::int64_t min_value,
                           std::int64_t max_value);

}  // namespace splitrun
