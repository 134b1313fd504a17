#include "settings/value_text_writer.hpp"

#include <algorithm>

#include "settings/json_text.hpp"

namespace splitrun {

namespace {

int hex_digit(char c) noexcept {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// The next byte of a name as append_json_string wrote it, or -1 at its
// closing quote; `p` moves past what was read.
int next_name_byte(const char*& p) noexcept {
    const char c = *p++;
    if (c == '"') return -1;
    if (c != '\\') return static_cast<unsigned char>(c);
    const char escaped = *p++;
    switch (escaped) {
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'u': {
            // Only bytes below 0x20 are written as \u00xx.
            const int byte = hex_digit(p[2]) * 16 + hex_digit(p[3]);
            p += 4;
            return byte;
        }
        default:
            return static_cast<unsigned char>(escaped);  // the quote or the backslash
    }
}

// Compares two written names by the bytes they stand for, as the library's
// object orders its keys; each points at its opening quote.
bool name_less(const char* a, const char* b) noexcept {
    ++a;
    ++b;
    for (;;) {
        const int x = next_name_byte(a);
        const int y = next_name_byte(b);
        if (x != y) return x < y;  // a name that ended (-1) comes first
        if (x < 0) return false;
    }
}

}  // namespace

void value_text_writer::begin(std::string& out) {
    out_ = &out;
    value_begin_ = out.size();
    complete_ = false;
    open_.clear();
    members_.clear();
}

void value_text_writer::null() {
    before_value();
    *out_ += "null";
    after_value();
}

void value_text_writer::boolean(bool value) {
    before_value();
    *out_ += value ? "true" : "false";
    after_value();
}

void value_text_writer::integer(std::int64_t value) {
    before_value();
    append_json_integer(*out_, value);
    after_value();
}

void value_text_writer::unsigned_integer(std::uint64_t value) {
    before_value();
    append_json_unsigned(*out_, value);
    after_value();
}

void value_text_writer::floating(double value) {
    before_value();
    append_json_float(*out_, value);
    after_value();
}

void value_text_writer::string(std::string_view value, bool plain) {
    before_value();
    append_string(value, plain);
    after_value();
}

void value_text_writer::append_string(std::string_view text, bool plain) {
    if (!plain) {
        append_json_string(*out_, text);
        return;
    }
    std::string& out = *out_;
    out += '"';
    out.append(text);
    out += '"';
}

void value_text_writer::key(std::string_view name, bool plain) {
    open_container& object = open_.back();
    std::string& last = last_names_[open_.size() - 1];
    if (!object.empty) {
        *out_ += ',';
        if (object.in_order && !(last < name)) object.in_order = false;
    }
    object.empty = false;
    if (object.in_order) last.assign(name);
    members_.push_back({out_->size(), 0});
    append_string(name, plain);
    *out_ += ':';
}

void value_text_writer::start_object() {
    before_value();
    open_.push_back({true, true, true, out_->size(), members_.size()});
    if (last_names_.size() < open_.size()) last_names_.emplace_back();
    *out_ += '{';
}

void value_text_writer::start_array() {
    before_value();
    open_.push_back({false, true, true, out_->size(), members_.size()});
    if (last_names_.size() < open_.size()) last_names_.emplace_back();
    *out_ += '[';
}

void value_text_writer::end_object() {
    close('}');
}

void value_text_writer::end_array() {
    close(']');
}

void value_text_writer::before_value() {
    if (open_.empty()) return;
    open_container& container = open_.back();
    if (container.object) return;  // key() wrote the comma and the name
    if (!container.empty) *out_ += ',';
    container.empty = false;
}

void value_text_writer::after_value() {
    if (open_.empty()) {
        complete_ = true;
        put_in_order();
        return;
    }
    if (open_.back().object) members_.back().end = out_->size();
}

void value_text_writer::close(char bracket) {
    *out_ += bracket;
    const open_container container = open_.back();
    if (!container.in_order) record_order(container);
    members_.resize(container.first_member);
    open_.pop_back();
    after_value();
}

void value_text_writer::record_order(const open_container& object) {
    const std::size_t first = reordered_members_.size();
    reordered_members_.insert(reordered_members_.end(), members_.begin() + object.first_member,
                              members_.end());
    const auto begin = reordered_members_.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = reordered_members_.end();
    const char* text = out_->data();
    // Stable, so that of equal names the last one written is still the last.
    std::stable_sort(begin, end, [text](const member_span& a, const member_span& b) {
        return name_less(text + a.begin, text + b.begin);
    });
    auto kept = begin;
    for (auto it = begin; it != end; ++it) {
        const auto next = it + 1;
        if (next != end && !name_less(text + it->begin, text + next->begin)) continue;
        *kept++ = *it;
    }
    const auto count = static_cast<std::size_t>(kept - begin);
    reordered_members_.erase(kept, end);
    reordered_.push_back({object.begin, out_->size(), first, count});
}

void value_text_writer::put_in_order() {
    if (reordered_.empty()) return;
    std::sort(reordered_.begin(), reordered_.end(),
              [](const reordered_object& a, const reordered_object& b) { return a.begin < b.begin; });
    scratch_.clear();
    scratch_.reserve(out_->size() - value_begin_);
    write_range(value_begin_, out_->size(), scratch_);
    out_->resize(value_begin_);
    out_->append(scratch_);
    reordered_.clear();
    reordered_members_.clear();
    // A rare large value need not keep its scratch copy for the values after it.
    if (scratch_.capacity() > (std::size_t{1} << 20)) std::string().swap(scratch_);
}

// The text between `begin` and `end`, with every reordered object inside it
// written in its order; each byte is copied once, however deep the objects nest.
void value_text_writer::write_range(std::size_t begin, std::size_t end, std::string& to) const {
    const auto starting_at_or_after = [this](std::size_t position) {
        return std::lower_bound(reordered_.begin(), reordered_.end(), position,
                                [](const reordered_object& o, std::size_t p) { return o.begin < p; });
    };
    std::size_t position = begin;
    for (auto next = starting_at_or_after(begin); next != reordered_.end() && next->begin < end;
         next = starting_at_or_after(position)) {
        to.append(*out_, position, next->begin - position);
        write_object(*next, to);
        position = next->end;
    }
    to.append(*out_, position, end - position);
}

void value_text_writer::write_object(const reordered_object& object, std::string& to) const {
    to += '{';
    for (std::size_t i = 0; i < object.member_count; ++i) {
        if (i != 0) to += ',';
        const member_span& member = reordered_members_[object.first_member + i];
        write_range(member.begin, member.end, to);
    }
    to += '}';
}

}  // namespace splitrun
