// Reading the storage document in one pass over its text. The parser's events
// are taken apart as they come: the settings become value texts, the ids and
// the fields go into buffers of their bytes, and of every other member the
// steps look at only a scalar or the kind of a container is kept. No tree of
// the document is built, so a document costs about the size of its text to
// read, also one that is refused halfway.
//
// The steps then run over what was kept, in their order, and fail as they
// would over the document's tree: each error is the JSON library's own,
// raised by the same operation on a value of the same kind.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "diagnostics/log.hpp"
#include "platform/system/clock.hpp"
#include "settings/count_limits.hpp"
#include "settings/json_reading.hpp"
#include "settings/json_scan.hpp"
#include "settings/settings_capture.hpp"
#include "settings/storage_file.hpp"
#include "settings/string_pool.hpp"

namespace splitrun {

namespace {

using json = nlohmann::json;
using value_kind = json::value_t;

// Seconds whose tick count still fits the signed 64-bit time point.
constexpr std::int64_t max_stored_seconds = std::numeric_limits<std::int64_t>::max() / ticks_per_second;

// The library's error for `key` looked up in a value of `kind`: a value that
// is not an object, or an object without it.
[[noreturn]] void throw_missing(value_kind kind, const char* key) {
    const json sample(kind);
    static_cast<void>(sample.at(key));
    throw json_content_error("a lookup that cannot fail did");  // at() of an empty value always throws
}

[[noreturn]] void throw_not_string(value_kind kind) {
    static_cast<void>(json(kind).get<std::string>());
    throw json_content_error("a conversion that cannot succeed did");  // called for other kinds only
}

// Where a string sits in the buffer of the fields.
struct text_place {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// "name" or "value" of a field element: absent (discarded), a string, or a
// value of another kind.
struct field_member {
    value_kind kind = value_kind::discarded;
    text_place text;
};

struct field_element {
    text_place key;  // the name it has when "fields" is an object
    value_kind kind = value_kind::object;
    field_member name;
    field_member value;
};

// The elements of "fields" as the steps iterate them: an array's in order, an
// object's in the order of their names (the last of a repeated name), a
// scalar's one element, the scalar itself.
class fields_capture {
public:
    void reset(bool object) {
        object_ = object;
        elements_.clear();
        texts_.clear();
        stopped_ = false;
    }
    void begin_element(value_kind kind) {
        current_ = field_element{};
        current_.kind = kind;
        current_.key = pending_key_;
    }
    void key(std::string_view name) { pending_key_ = put(name); }
    void member(bool name, value_kind kind, const std::string* text) {
        field_member& slot = name ? current_.name : current_.value;
        slot.kind = kind;
        slot.text = text ? put(*text) : text_place{};
    }
    void end_element() {
        if (stopped_) return;
        elements_.push_back(current_);
        // The steps end at an array's first element that fails; nothing
        // after it need be kept. An object's come in the order of their
        // names, so all of them are kept.
        if (!object_ && !usable(current_)) stopped_ = true;
    }

    // The elements in the order the steps take them.
    const std::vector<field_element>& in_order() {
        if (object_) {
            std::stable_sort(
                elements_.begin(), elements_.end(),
                [this](const field_element& a, const field_element& b) { return text(a.key) < text(b.key); });
            std::vector<field_element> kept;
            for (std::size_t i = 0; i < elements_.size(); ++i)
                if (i + 1 == elements_.size() || text(elements_[i].key) != text(elements_[i + 1].key))
                    kept.push_back(elements_[i]);
            elements_.swap(kept);
            object_ = false;
        }
        return elements_;
    }

    std::string_view text(text_place place) const {
        return std::string_view(texts_).substr(place.offset, place.length);
    }

private:
    static bool usable(const field_element& e) {
        return e.kind == value_kind::object && e.name.kind == value_kind::string &&
               e.value.kind == value_kind::string;
    }
    text_place put(std::string_view text) {
        const text_place place{static_cast<std::uint32_t>(texts_.size()),
                               static_cast<std::uint32_t>(text.size())};
        texts_ += text;
        return place;
    }

    bool object_ = false;
    bool stopped_ = false;
    std::vector<field_element> elements_;
    std::string texts_;
    text_place pending_key_;
    field_element current_;
};

// What the steps need of the document.
struct storage_capture {
    value_kind root = value_kind::object;
    std::optional<json> version;  // a scalar, or an empty container of the kind found
    std::optional<json> app_version;

    bool cache_present = false;
    value_kind cache = value_kind::object;
    std::optional<json> last_update;
    bool ids_present = false;
    value_kind ids = value_kind::array;
    std::optional<value_kind> id_fault;  // the first id that is not a string
    string_pool id_texts;
    std::optional<settings_values> settings;
    std::vector<std::string> dropped_names;

    bool fields_present = false;
    fields_capture fields;
};

// The parser's events, sorted into a storage_capture. Frames are the
// containers on the way to what the steps read; everything else is skipped
// whole, but counted and its depth checked like the rest.
class storage_handler {
public:
    storage_handler(storage_capture& read, std::size_t max_depth, const count_limits& limits,
                    std::size_t text_bytes)
        : read_(read), max_depth_(max_depth), counter_(limits), text_bytes_(text_bytes) {}

    bool null() {
        return scalar(
            value_kind::null, [] { return json(nullptr); }, [](settings_capture& c) { c.null(); });
    }
    bool boolean(bool v) {
        return scalar(
            value_kind::boolean, [v] { return json(v); }, [v](settings_capture& c) { c.boolean(v); });
    }
    bool number_integer(json::number_integer_t v) {
        return scalar(
            value_kind::number_integer, [v] { return json(v); }, [v](settings_capture& c) { c.integer(v); });
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return scalar(
            value_kind::number_unsigned, [v] { return json(v); },
            [v](settings_capture& c) { c.unsigned_integer(v); });
    }
    bool number_float(json::number_float_t v, const json::string_t&) {
        return scalar(
            value_kind::number_float, [v] { return json(v); }, [v](settings_capture& c) { c.floating(v); });
    }
    bool string(json::string_t& v) {
        if (in_ids()) return id(v);
        return scalar(
            value_kind::string, [&v] { return json(std::move(v)); },
            [&v](settings_capture& c) { c.string(v); });
    }
    bool string(json_scan::text v) {
        if (in_ids()) return id(v.value);
        return scalar(
            value_kind::string, [v] { return json(std::string(v.value)); },
            [v](settings_capture& c) { c.string(v.value, v.plain); });
    }
    bool binary(json::binary_t&) { return false; }  // JSON text holds none
    bool key(json::string_t& name) { return on_key(name, false); }
    bool key(json_scan::text name) { return on_key(name.value, name.plain); }
    bool start_object(std::size_t) { return start(true); }
    bool start_array(std::size_t) { return start(false); }
    bool end_object() { return end(true); }
    bool end_array() { return end(false); }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;  // the library's own exception, of its own type
    }

    bool too_deep() const noexcept { return too_deep_; }
    const input_counter& counter() const noexcept { return counter_; }

private:
    // The containers the steps look into.
    enum class frame : std::uint8_t { root, cache, fields, element };
    // What the value after the current key is to the steps.
    enum class slot : std::uint8_t {
        other,
        version,
        app_version,
        cache,
        fields,
        last_update,
        ids,
        settings,
        field_name,
        field_value
    };
    enum class mode : std::uint8_t { structure, skip, settings, ids };

    // A string of the ids array, which needs no event of its own.
    bool in_ids() const noexcept { return mode_ == mode::ids && depth_ == mode_depth_ + 1; }
    bool id(std::string_view text) {
        if (!counter_.value() || !counter_.id()) return false;
        if (!read_.id_fault) read_.id_texts.add(text);
        return true;
    }
    bool on_key(std::string_view name, bool plain);
    // `make` gives the value, when the structure keeps it.
    template <typename MakeValue, typename ToCapture>
    bool scalar(value_kind kind, MakeValue&& make, ToCapture&& to_capture);
    bool start(bool object);
    bool end(bool object);
    void begin_value(json&& value, bool container, bool object);
    template <typename ToCapture>
    void capture_settings(ToCapture&& first_event);
    void take_settings();
    void skip_container(bool container) {
        if (container) enter(mode::skip);
    }
    void enter(mode m) noexcept {
        mode_ = m;
        mode_depth_ = depth_;
    }
    frame innermost() const noexcept { return frames_.back(); }

    storage_capture& read_;
    std::size_t max_depth_;
    input_counter counter_;
    std::size_t text_bytes_;
    std::size_t depth_ = 0;  // open containers
    bool too_deep_ = false;
    mode mode_ = mode::structure;
    std::size_t mode_depth_ = 0;  // depth_ outside the container the mode reads
    std::vector<frame> frames_;   // open containers of the structure, outermost first
    slot next_ = slot::other;
    std::optional<settings_capture> capture_;
};

bool storage_handler::on_key(std::string_view name, bool plain) {
    if (mode_ == mode::settings) {
        capture_->key(name, plain);
        return true;
    }
    if (mode_ != mode::structure) return true;
    switch (innermost()) {
        case frame::root:
            next_ = name == "version"       ? slot::version
                    : name == "app_version" ? slot::app_version
                    : name == "cache"       ? slot::cache
                    : name == "fields"      ? slot::fields
                                            : slot::other;
            break;
        case frame::cache:
            next_ = name == "last_update" ? slot::last_update
                    : name == "ids"       ? slot::ids
                    : name == "settings"  ? slot::settings
                                          : slot::other;
            break;
        case frame::fields:
            read_.fields.key(name);
            break;
        case frame::element:
            next_ = name == "name" ? slot::field_name : name == "value" ? slot::field_value : slot::other;
            break;
    }
    return true;
}

template <typename MakeValue, typename ToCapture>
bool storage_handler::scalar(value_kind kind, MakeValue&& make, ToCapture&& to_capture) {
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
                if (!read_.id_fault) read_.id_fault = kind;
                read_.id_texts.clear();  // of no use now, unless another "ids" comes
            }
            return true;
        case mode::structure:
            break;
    }
    if (!frames_.empty() && innermost() == frame::cache && next_ == slot::settings) {
        if (kind != value_kind::null && !counter_.setting()) return false;
        capture_settings(std::forward<ToCapture>(to_capture));
        return true;
    }
    begin_value(make(), false, false);
    return true;
}

bool storage_handler::start(bool object) {
    if (++depth_ > max_depth_) {
        too_deep_ = true;
        return false;  // ends the parse here
    }
    if (!counter_.value()) return false;
    const std::size_t at = depth_ - 1;  // where the container's value begins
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
                if (!read_.id_fault) read_.id_fault = object ? value_kind::object : value_kind::array;
                read_.id_texts.clear();
            }
            return true;
        case mode::structure:
            break;
    }
    if (!frames_.empty() && innermost() == frame::cache && next_ == slot::settings) {
        --depth_;  // the capture's mode begins outside its container
        capture_settings([object](settings_capture& c) { object ? c.start_object() : c.start_array(); });
        ++depth_;
        return true;
    }
    --depth_;
    begin_value(json(object ? value_kind::object : value_kind::array), true, object);
    ++depth_;
    return true;
}

// A value that begins in the structure (depth_ is where it begins): the root,
// a member the steps read, or an element of "fields".
void storage_handler::begin_value(json&& value, bool container, bool object) {
    if (frames_.empty()) {
        read_.root = value.type();
        if (object) {
            frames_.push_back(frame::root);
        } else {
            skip_container(container);
        }
        return;
    }
    const slot at = next_;
    next_ = slot::other;
    switch (innermost()) {
        case frame::root:
            switch (at) {
                case slot::version:
                    read_.version = std::move(value);
                    break;
                case slot::app_version:
                    read_.app_version = std::move(value);
                    break;
                case slot::cache:
                    // A repeated "cache" replaces all the first one held.
                    read_.cache_present = true;
                    read_.cache = value.type();
                    read_.last_update.reset();
                    read_.ids_present = false;
                    read_.id_fault.reset();
                    read_.id_texts.clear();
                    read_.settings.reset();
                    read_.dropped_names.clear();
                    if (object) {
                        frames_.push_back(frame::cache);
                        return;
                    }
                    break;
                case slot::fields:
                    read_.fields_present = true;
                    read_.fields.reset(object);
                    if (container) {
                        frames_.push_back(frame::fields);
                        return;
                    }
                    if (!value.is_null()) {  // a scalar iterates as itself
                        read_.fields.begin_element(value.type());
                        read_.fields.end_element();
                    }
                    break;
                default:
                    break;
            }
            break;
        case frame::cache:
            switch (at) {
                case slot::last_update:
                    read_.last_update = std::move(value);
                    break;
                case slot::ids:
                    read_.ids_present = true;
                    read_.ids = value.type();
                    read_.id_fault.reset();
                    read_.id_texts.clear();
                    if (container && !object) {
                        enter(mode::ids);
                        return;
                    }
                    break;
                default:
                    break;
            }
            break;
        case frame::fields:
            read_.fields.begin_element(value.type());
            if (object) {
                frames_.push_back(frame::element);
                return;
            }
            read_.fields.end_element();
            break;
        case frame::element:
            if (at == slot::field_name || at == slot::field_value)
                read_.fields.member(at == slot::field_name, value.type(),
                                    value.is_string() ? value.get_ptr<const std::string*>() : nullptr);
            break;
    }
    skip_container(container);
}

template <typename ToCapture>
void storage_handler::capture_settings(ToCapture&& first_event) {
    next_ = slot::other;
    // A repeated "settings" replaces the first.
    read_.settings.reset();
    read_.dropped_names.clear();
    capture_.emplace(text_bytes_);
    enter(mode::settings);
    first_event(*capture_);
    take_settings();
}

void storage_handler::take_settings() {
    if (!capture_->complete()) return;
    read_.settings = capture_->finish();
    read_.dropped_names = capture_->dropped_names();
    capture_.reset();
    mode_ = mode::structure;
}

bool storage_handler::end(bool object) {
    --depth_;
    switch (mode_) {
        case mode::settings:
            object ? capture_->end_object() : capture_->end_array();
            take_settings();
            return true;
        case mode::skip:
        case mode::ids:
            if (depth_ == mode_depth_) mode_ = mode::structure;
            return true;
        case mode::structure:
            break;
    }
    if (innermost() == frame::element) read_.fields.end_element();
    frames_.pop_back();
    next_ = slot::other;
    return true;
}

// ---- the steps, over what was kept -----------------------------------------

// The format version as a number, or the library's type error when it is not
// one. A version outside the 32-bit range is no version this reader knows.
std::optional<std::int32_t> format_version(const json& version) {
    if (!version.is_number() && !version.is_boolean())
        version.get<std::int32_t>();  // the library's type error
    try {
        return json_to_int32(version, "version");
    } catch (const json_content_error&) {
        return std::nullopt;
    }
}

std::unordered_set<std::string> read_ids(const storage_capture& read) {
    if (!read.ids_present) throw_missing(value_kind::object, "ids");
    if (read.ids != value_kind::array) throw_ids_type_error(read.ids, false);
    if (read.id_fault) throw_ids_type_error(*read.id_fault, true);
    return read.id_texts.to_set();
}

stored_settings read_cache(storage_capture& read) {
    if (read.cache != value_kind::object) throw_missing(read.cache, "last_update");
    if (!read.last_update) throw_missing(value_kind::object, "last_update");
    stored_settings record;
    const std::int64_t seconds =
        json_to_int64(*read.last_update, "last_update", -max_stored_seconds, max_stored_seconds);
    record.last_update = seconds * ticks_per_second;
    record.ids = read_ids(read);
    if (!read.settings) throw_missing(value_kind::object, "settings");
    record.settings = std::move(*read.settings);
    return record;
}

std::string text_of(const fields_capture& fields, const field_member& member, const char* key) {
    if (member.kind == value_kind::discarded) throw_missing(value_kind::object, key);
    if (member.kind != value_kind::string) throw_not_string(member.kind);
    return std::string(fields.text(member.text));
}

void read_fields(fields_capture& fields, field_map& target) {
    for (const field_element& element : fields.in_order()) {
        if (element.kind != value_kind::object) throw_missing(element.kind, "name");
        std::string name = text_of(fields, element.name, "name");
        std::string value = text_of(fields, element.value, "value");
        target.insert_or_assign(std::move(name), std::move(value));
    }
}

// The steps in order into `update`; 0 after a complete read, 1 for an
// unknown version. Throws on any error, leaving the steps before it read.
int read_steps(storage_capture& read, storage_update& update) {
    if (read.root != value_kind::object) throw_missing(read.root, "version");
    if (!read.version) throw_missing(value_kind::object, "version");
    const auto version = format_version(*read.version);
    if (version != 1) {
        diagnostics::log_failure(load_storage_tag,
                                 "Storage file version {} is not supported: nothing read from it, and the "
                                 "next save replaces it",
                                 read.version->dump());
        return 1;
    }
    if (read.app_version) {
        if (!read.app_version->is_string()) throw_not_string(read.app_version->type());
        update.app_version = std::move(read.app_version->get_ref<std::string&>());
    }
    if (read.cache_present) {
        update.stored = read_cache(read);
        log_dropped_names(load_storage_tag, read.dropped_names);
    }
    update.fields.emplace();
    if (read.fields_present) read_fields(read.fields, *update.fields);
    return 0;
}

// What a pass over the whole text comes to: a refusal for its depth or a
// count (nothing read), or the steps over what it kept.
int finish_reading(const storage_handler& handler, bool complete, storage_capture& read,
                   storage_update& update) {
    if (handler.too_deep())
        throw json_content_error(fmt::format("JSON nesting deeper than {} levels", max_json_depth));
    if (const auto excess = handler.counter().exceeded()) {
        diagnostics::log_failure(load_storage_tag,
                                 "Cache file not read: it holds {}; the next save replaces it",
                                 count_excess_text(*excess, handler.counter().limit_of(*excess)));
        return 1;
    }
    if (!complete) throw json_content_error("JSON parse ended early");
    return read_steps(read, update);
}

}  // namespace

int read_storage_document(std::string_view text, storage_update& update, const count_limits& limits) {
    try {
        {
            storage_capture read;
            storage_handler handler(read, max_json_depth, limits, text.size());
            const json_scan::outcome scanned = json_scan::scan(text, handler, false);
            if (scanned != json_scan::outcome::malformed)
                return finish_reading(handler, scanned == json_scan::outcome::complete, read, update);
        }
        // Not JSON: the library's parser finds the fault and words it.
        storage_capture read;
        storage_handler handler(read, max_json_depth, limits, text.size());
        const bool complete = json::sax_parse(text.data(), text.data() + text.size(), &handler,
                                              json::input_format_t::json, false);
        return finish_reading(handler, complete, read, update);
    } catch (const nlohmann::json::exception& e) {
        diagnostics::log_failure(load_storage_tag, "{}", e.what());
    } catch (const json_content_error& e) {
        diagnostics::log_failure(load_storage_tag, "{}", e.what());
    }
    return 1;
}

}  // namespace splitrun
