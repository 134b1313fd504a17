#pragma once
// A fast pass over JSON text that hands its values to a handler as the JSON
// library's event parser (sax_parse) would, in the same order and with the
// same values, but reads strings sixteen bytes at a time and hands them over
// where they lie in the text instead of copying each into a string first.
//
// It only takes text apart that is well formed. At the first fault of any
// kind it stops and says so, and the caller runs the library's own parser
// over the text with a fresh handler: every error text a reader logs is the
// library's, and which of two faults counts first is decided by the library
// alone. Well-formed text never needs that second pass.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace splitrun::json_scan {

// A string or key of the text. `value` is its content with escapes decoded;
// when `plain` it had none, so its compact JSON text is `value` between
// quotes exactly as it stands in the source, and needs no writing out again.
// The view is valid only during the handler's call.
struct text {
    std::string_view value;
    bool plain;
};

enum class outcome : std::uint8_t {
    complete,   // the text was one JSON value, every event handed over
    stopped,    // a handler's call returned false
    malformed,  // not JSON, or a number the library refuses: parse again with the library
};

namespace detail {

// Where the first byte at or after `p` lies that a string cannot simply
// copy: a quote, a backslash, a control byte, or a byte of a multi-byte
// sequence (checked one sequence at a time). `end` when there is none.
const char* next_special(const char* p, const char* end) noexcept;

// The length of the well-formed UTF-8 sequence at `p` (below `end`), whose
// first byte is 0x80 or above, or 0 when it is not one.
std::size_t utf8_sequence(const char* p, const char* end) noexcept;

// Decodes one escape after its backslash onto `out`; `p` moves past it.
// False when it is not an escape the library accepts.
bool decode_escape(const char*& p, const char* end, std::string& out);

struct number {
    enum class kind : std::uint8_t { integer, unsigned_integer, floating } type;
    std::int64_t integer;
    std::uint64_t unsigned_integer;
    double floating;
};

// The number at `p` as the library's lexer classifies and converts it;
// `p` moves past it. False when it is not a number the library accepts (a
// malformed one, or one whose value is not finite).
bool read_number(const char*& p, const char* end, number& out);

}  // namespace detail

template <typename Handler>
class scanner {
public:
    scanner(std::string_view text, Handler& handler) noexcept
        : p_(text.data()), end_(text.data() + text.size()), handler_(handler) {}

    // `whole_text`: only white space may follow the value; otherwise the scan
    // ends with the first complete value, whatever comes after it.
    outcome run(bool whole_text) {
        if (!skip_byte_order_mark()) return outcome::malformed;
        const outcome result = values();
        if (result != outcome::complete || !whole_text) return result;
        skip_space();
        return p_ == end_ ? outcome::complete : outcome::malformed;
    }

private:
    // What the text asks for after a step: a value next (a container was
    // opened, or a separator read), or what follows a complete value.
    enum class step : std::uint8_t { value_next, after_value, stop, fault };

    // False for a broken mark, which the library refuses.
    bool skip_byte_order_mark() noexcept {
        if (p_ == end_ || static_cast<unsigned char>(*p_) != 0xEF) return true;
        if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB ||
            static_cast<unsigned char>(p_[2]) != 0xBF)
            return false;
        p_ += 3;
        return true;
    }

    void skip_space() noexcept {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    static step of(bool handled) noexcept { return handled ? step::after_value : step::stop; }

    // The values of the text, with the open containers kept on a stack
    // rather than in recursion, so that no nesting a handler allows can
    // exhaust the machine's stack.
    outcome values() {
        step s = step::value_next;
        for (;;) {
            if (s == step::value_next) s = value();
            if (s == step::after_value) {
                if (open_.empty()) return outcome::complete;
                s = after_value();
            }
            if (s == step::stop) return outcome::stopped;
            if (s == step::fault) return outcome::malformed;
        }
    }

    step value() {
        skip_space();
        if (p_ == end_) return step::fault;
        switch (*p_) {
            case '{':
                ++p_;
                return open_object();
            case '[':
                ++p_;
                return open_array();
            case '"': {
                text t;
                if (!string(t)) return step::fault;
                return of(handler_.string(t));
            }
            case 't':
                return literal("true", 4) ? of(handler_.boolean(true)) : step::fault;
            case 'f':
                return literal("false", 5) ? of(handler_.boolean(false)) : step::fault;
            case 'n':
                return literal("null", 4) ? of(handler_.null()) : step::fault;
            default:
                return scalar_number();
        }
    }

    // What follows a value inside the innermost open container: a comma and
    // the next member or element, or the container's end.
    step after_value() {
        skip_space();
        if (p_ == end_) return step::fault;
        const char c = *p_++;
        const bool object = open_.back() != 0;
        if (c == ',') return object ? member_key() : step::value_next;
        if (c != (object ? '}' : ']')) return step::fault;
        open_.pop_back();
        return of(object ? handler_.end_object() : handler_.end_array());
    }

    step open_object() {
        if (!handler_.start_object(static_cast<std::size_t>(-1))) return step::stop;
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return of(handler_.end_object());
        }
        open_.push_back(1);
        return member_key();
    }

    step open_array() {
        if (!handler_.start_array(static_cast<std::size_t>(-1))) return step::stop;
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return of(handler_.end_array());
        }
        open_.push_back(0);
        return step::value_next;
    }

    // The key of an object member and its colon; the member's value is next.
    step member_key() {
        skip_space();
        if (p_ == end_ || *p_ != '"') return step::fault;
        text name;
        if (!string(name)) return step::fault;
        if (!handler_.key(name)) return step::stop;
        skip_space();
        if (p_ == end_ || *p_ != ':') return step::fault;
        ++p_;
        return step::value_next;
    }

    bool literal(const char* word, std::size_t length) noexcept {
        if (static_cast<std::size_t>(end_ - p_) < length) return false;
        for (std::size_t i = 0; i < length; ++i)
            if (p_[i] != word[i]) return false;
        p_ += length;
        return true;
    }

    step scalar_number() {
        detail::number n{};
        if (!detail::read_number(p_, end_, n)) return step::fault;
        switch (n.type) {
            case detail::number::kind::integer:
                return of(handler_.number_integer(n.integer));
            case detail::number::kind::unsigned_integer:
                return of(handler_.number_unsigned(n.unsigned_integer));
            case detail::number::kind::floating:
                break;
        }
        return of(handler_.number_float(n.floating, no_number_text()));
    }

    // The handlers take the library's token text beside a float and ignore
    // it; none is kept.
    static const std::string& no_number_text() noexcept {
        static const std::string none;
        return none;
    }

    // The string at p_ (its opening quote); p_ moves past its closing quote.
    bool string(text& out) {
        const char* const begin = ++p_;
        for (;;) {
            p_ = detail::next_special(p_, end_);
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out = {std::string_view(begin, static_cast<std::size_t>(p_ - begin)), true};
                ++p_;
                return true;
            }
            if (c == '\\') return escaped_string(begin, out);
            if (c < 0x20) return false;
            const std::size_t length = detail::utf8_sequence(p_, end_);
            if (length == 0) return false;
            p_ += length;
        }
    }

    // The rest of a string from its first backslash on, decoded into the
    // scanner's own buffer.
    bool escaped_string(const char* begin, text& out) {
        decoded_.assign(begin, p_);
        for (;;) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out = {decoded_, false};
                ++p_;
                return true;
            }
            if (c == '\\') {
                ++p_;
                if (!detail::decode_escape(p_, end_, decoded_)) return false;
            } else if (c < 0x20) {
                return false;
            } else {
                const std::size_t length = detail::utf8_sequence(p_, end_);
                if (length == 0) return false;
                decoded_.append(p_, length);
                p_ += length;
            }
            const char* const run = p_;
            p_ = detail::next_special(p_, end_);
            decoded_.append(run, p_);
            if (p_ == end_) return false;
        }
    }

    const char* p_;
    const char* const end_;
    Handler& handler_;
    std::vector<unsigned char> open_;  // 1 for an object, 0 for an array
    std::string decoded_;
};

// Scans `text` into `handler`, as json::sax_parse(..., whole_text) would.
template <typename Handler>
outcome scan(std::string_view text, Handler& handler, bool whole_text) {
    return scanner<Handler>(text, handler).run(whole_text);
}

}  // namespace splitrun::json_scan
