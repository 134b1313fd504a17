#include "settings/answer_reader.hpp"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "settings/json_scan.hpp"
#include "settings/settings_capture.hpp"
#include "settings/string_pool.hpp"

namespace splitrun {

namespace {

using json = nlohmann::json;
using value_kind = json::value_t;

// The JSON library's own type error for ids of the wrong kind, as its text.
std::string ids_type_error(value_kind kind, bool element) {
    try {
        throw_ids_type_error(kind, element);
    } catch (const std::exception& e) {
        return e.what();
    }
}

class answer_handler {
public:
    answer_handler(std::size_t max_depth, const count_limits& limits, std::size_t text_bytes) noexcept
        : max_depth_(max_depth), counter_(limits), text_bytes_(text_bytes) {}

    bool null() {
        return scalar(value_kind::null, [](settings_capture& c) { c.null(); });
    }
    bool boolean(bool v) {
        return scalar(value_kind::boolean, [v](settings_capture& c) { c.boolean(v); });
    }
    bool number_integer(json::number_integer_t v) {
        return scalar(value_kind::number_integer, [v](settings_capture& c) { c.integer(v); });
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return scalar(value_kind::number_unsigned, [v](settings_capture& c) { c.unsigned_integer(v); });
    }
    bool number_float(json::number_float_t v, const json::string_t&) {
        return scalar(value_kind::number_float, [v](settings_capture& c) { c.floating(v); });
    }
    bool string(json::string_t& v) {
        if (is_id()) return id(v);
        return scalar(value_kind::string, [&v](settings_capture& c) { c.string(v); });
    }
    bool string(json_scan::text v) {
        if (is_id()) return id(v.value);
        return scalar(value_kind::string, [v](settings_capture& c) { c.string(v.value, v.plain); });
    }
    bool binary(json::binary_t&) { return false; }  // JSON text holds none

    bool key(json::string_t& name) { return on_key(name, false); }
    bool key(json_scan::text name) { return on_key(name.value, name.plain); }

    bool start_object(std::size_t) { return start(value_kind::object); }
    bool start_array(std::size_t) { return start(value_kind::array); }
    bool end_object() { return end(true); }
    bool end_array() { return end(false); }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        error_ = error.what();
        return false;
    }

    answer_reading reading_of(bool complete, std::int64_t now_ticks) {
        answer_reading reading;
        using outcome = answer_reading::outcome;
        if (!complete && counter_.exceeded()) {
            reading.result = outcome::too_many;
            reading.error = count_excess_text(*counter_.exceeded(), counter_.limit_of(*counter_.exceeded()));
        } else if (!complete) {
            reading.result = too_deep_ ? outcome::too_deep : outcome::not_json;
            reading.error = error_.empty() ? "JSON parse ended early" : std::move(error_);
        } else if (!result_seen_) {
            reading.result = outcome::result_missing;
        } else if (!result_is_object_ || !capture_) {
            reading.result = outcome::settings_missing;
        } else if (!ids_seen_) {
            reading.result = outcome::ids_missing;
        } else if (ids_fault_) {
            reading.result = outcome::bad_ids;
            reading.error = ids_type_error(ids_fault_->kind, ids_fault_->element);
        } else {
            reading.result = outcome::accepted;
            reading.record = stored_settings{now_ticks, capture_->finish(), ids_.to_set()};
            reading.dropped_names = capture_->dropped_names();
        }
        return reading;
    }

private:
    // Where events go: the answer's own structure, a value skipped whole,
    // the settings, or the ids.
    enum class mode : std::uint8_t { structure, skip, settings, ids };
    // What the value after the current key of the envelope or content is.
    enum class slot : std::uint8_t { other, result, settings, ids };
    struct ids_fault {
        value_kind kind;
        bool element;  // an element of the array, not the ids themselves
    };

    // A string of the ids array, which needs no event of its own.
    bool is_id() const noexcept { return mode_ == mode::ids && depth_ == mode_depth_ + 1 && !ids_fault_; }
    bool id(std::string_view text) {
        if (!counter_.value() || !counter_.id()) return false;
        ids_.add(text);
        return true;
    }

    bool on_key(std::string_view name, bool plain) {
        if (mode_ == mode::settings) {
            capture_->key(name, plain);
        } else if (mode_ == mode::structure) {
            if (depth_ == 1)
                next_ = name == "result" ? slot::result : slot::other;
            else if (depth_ == content_depth)
                next_ = name == "settings" ? slot::settings : name == "ids" ? slot::ids : slot::other;
        }
        return true;
    }

    // What a value that starts in the answer's structure at `depth` is.
    slot structure_slot(std::size_t depth) const noexcept {
        if (depth == 1) return next_ == slot::result ? slot::result : slot::other;
        if (depth == content_depth) return next_;
        return slot::other;
    }

    template <typename ToCapture>
    bool scalar(value_kind kind, ToCapture&& to_capture) {
        if (!counter_.value()) return false;
        switch (mode_) {
            case mode::skip:
                return true;
            case mode::settings:
                if (depth_ == mode_depth_ + 1 && !counter_.setting()) return false;
                to_capture(*capture_);
                return true;
            case mode::ids:
                if (depth_ == mode_depth_ + 1) {
                    if (!counter_.id()) return false;
                    fault(kind, true);
                }
                return true;
            case mode::structure:
                break;
        }
        switch (structure_slot(depth_)) {
            case slot::result:
                begin_result();
                break;
            case slot::settings:
                if (kind != value_kind::null && !counter_.setting()) return false;
                capture_.reset();
                capture_.emplace(text_bytes_);
                to_capture(*capture_);
                break;
            case slot::ids:
                begin_ids();
                fault(kind, false);
                break;
            case slot::other:
                break;
        }
        return true;
    }

    bool start(value_kind kind) {
        const std::size_t at = depth_;
        if (++depth_ > max_depth_) {
            too_deep_ = true;
            return false;  // ends the parse here
        }
        if (!counter_.value()) return false;
        const bool object = kind == value_kind::object;
        switch (mode_) {
            case mode::skip:
                return true;
            case mode::settings:
                if (at == mode_depth_ + 1 && !counter_.setting()) return false;
                object ? capture_->start_object() : capture_->start_array();
                return true;
            case mode::ids:
                if (at == mode_depth_ + 1) {
                    if (!counter_.id()) return false;
                    fault(kind, true);
                }
                return true;
            case mode::structure:
                break;
        }
        switch (structure_slot(at)) {
            case slot::result:
                begin_result();
                result_is_object_ = object;
                if (!object) enter(mode::skip, at);
                break;
            case slot::settings:
                // A second "settings" replaces the first, whose texts go first.
                capture_.reset();
                capture_.emplace(text_bytes_);
                object ? capture_->start_object() : capture_->start_array();
                enter(mode::settings, at);
                break;
            case slot::ids:
                begin_ids();
                if (object) fault(kind, false);
                enter(object ? mode::skip : mode::ids, at);
                break;
            case slot::other:
                // The envelope's own object is structure; anything else off
                // the way to the content is skipped whole.
                if (!(at == 0 && object)) enter(mode::skip, at);
                break;
        }
        return true;
    }

    bool end(bool object) {
        --depth_;
        if (mode_ == mode::settings) object ? capture_->end_object() : capture_->end_array();
        if (mode_ != mode::structure && depth_ == mode_depth_) mode_ = mode::structure;
        return true;
    }

    void enter(mode m, std::size_t at) noexcept {
        mode_ = m;
        mode_depth_ = at;
    }

    void begin_result() {
        result_seen_ = true;
        result_is_object_ = false;
        capture_.reset();
        ids_seen_ = false;
        ids_.clear();
        ids_fault_.reset();
    }

    void begin_ids() {
        ids_seen_ = true;
        ids_.clear();
        ids_fault_.reset();
    }

    void fault(value_kind kind, bool element) {
        if (ids_fault_) return;
        ids_fault_ = ids_fault{kind, element};
        ids_.clear();  // of no use now, unless another "ids" comes
    }

    static constexpr std::size_t content_depth = 2;  // inside the answer and its "result"
    std::size_t max_depth_;
    input_counter counter_;
    std::size_t text_bytes_;
    std::size_t depth_ = 0;  // open containers of the whole answer
    mode mode_ = mode::structure;
    std::size_t mode_depth_ = 0;  // depth_ outside the value the mode reads
    slot next_ = slot::other;
    bool too_deep_ = false;
    std::string error_;

    bool result_seen_ = false;
    bool result_is_object_ = false;
    std::optional<settings_capture> capture_;  // the last "settings" of the content
    bool ids_seen_ = false;
    string_pool ids_;  // made the id set only when the answer is accepted
    std::optional<ids_fault> ids_fault_;
};

}  // namespace

answer_reading read_answer(std::string_view text, std::size_t max_depth, const count_limits& limits,
                           std::int64_t now_ticks) {
    {
        answer_handler handler(max_depth, limits, text.size());
        const json_scan::outcome scanned = json_scan::scan(text, handler, true);
        if (scanned != json_scan::outcome::malformed)
            return handler.reading_of(scanned == json_scan::outcome::complete, now_ticks);
    }
    // Not JSON: the library's parser finds the fault and words it.
    answer_handler handler(max_depth, limits, text.size());
    const bool complete = json::sax_parse(text.data(), text.data() + text.size(), &handler);
    return handler.reading_of(complete, now_ticks);
}

}  // namespace splitrun
