#pragma once
// One JSON value's compact text, written from the parser's events as they
// come: byte for byte what the JSON library's dump() writes for the tree those
// events would build. An object's members come out in ascending byte order of
// their names, and of a repeated name only the last value, as the library's
// object keeps them. Members that already come in that order (the usual case)
// are written once and never moved; an object that does not is put in order
// when the value is complete, in one more pass over its text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace splitrun {

class value_text_writer {
public:
    // Starts a value at the end of `out`, which must stay alive and be
    // written only by this writer until the value is complete.
    void begin(std::string& out);

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void floating(double value);
    // `plain`: the text holds nothing that the library escapes (as a string
    // that had no escape in valid JSON text), so it is copied between quotes
    // as it is.
    void string(std::string_view value, bool plain = false);
    void key(std::string_view name, bool plain = false);
    void start_object();
    void start_array();
    void end_object();
    void end_array();

    // True once the value begun is complete: a single value, or its
    // outermost container closed. It is then in its final order.
    bool complete() const noexcept { return complete_; }

private:
    struct open_container {
        bool object;
        bool empty = true;     // no element or member yet
        bool in_order = true;  // an object's names so far ascending, none repeated
        std::size_t begin;     // where its bracket is in the text
        std::size_t first_member;
    };
    // A member of an object: its name, colon and value, without the comma.
    struct member_span {
        std::size_t begin;
        std::size_t end;
    };
    // An object whose members must be written in another order: its span in
    // the text and its members as they must come out.
    struct reordered_object {
        std::size_t begin;
        std::size_t end;
        std::size_t first_member;
        std::size_t member_count;
    };

    void append_string(std::string_view text, bool plain);
    void before_value();
    void after_value();
    void close(char bracket);
    void record_order(const open_container& object);
    void put_in_order();
    void write_range(std::size_t begin, std::size_t end, std::string& to) const;
    void write_object(const reordered_object& object, std::string& to) const;

    std::string* out_ = nullptr;
    std::size_t value_begin_ = 0;
    bool complete_ = false;
    std::vector<open_container> open_;
    std::vector<std::string> last_names_;  // per open container, kept for their buffers
    std::vector<member_span> members_;     // of the open objects, innermost last
    std::vector<reordered_object> reordered_;
    std::vector<member_span> reordered_members_;
    std::string scratch_;
};

}  // namespace splitrun
