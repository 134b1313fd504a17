// Any answer text, as the cloud library hands it over (a JSON-RPC envelope):
// the one-pass reader must decide exactly as a parse of the whole tree
// followed by a look at its members does (same outcome, same error text, same
// settings texts and ids), and whatever it accepts must be listable, found by
// its listed names, stored and read back unchanged. The fast scan beneath the
// readers must hand over the library's own events for any text the library
// parses, and leave every other text to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cloud/response.hpp"
#include "reference_counts.hpp"
#include "settings/answer_reader.hpp"
#include "settings/server_response.hpp"
#include "settings/storage_file.hpp"
#include "settings/stored_settings.hpp"
#include "support/json_events.hpp"
#include "support/storage_documents.hpp"

namespace {

using json = nlohmann::json;
using outcome = splitrun::answer_reading::outcome;
using shape = splitrun::settings_values::shape;

constexpr std::int64_t now = 17000000005000000;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "answer fuzzer: %s\n", what);
    std::abort();
}

// What the reader must find, worked out on the library's tree.
struct reference {
    outcome result = outcome::accepted;
    std::string error;
    shape kind = shape::null;
    std::vector<std::pair<std::string, std::string>> members;  // name, value text
    std::vector<std::string> dropped;
    std::unordered_set<std::string> ids;
};

json parse_with_limit(std::string_view text, std::size_t max_depth, bool& too_deep) {
    const json::parser_callback_t limit = [&](int depth, json::parse_event_t event, json&) {
        const bool opens =
            event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && static_cast<std::size_t>(depth) >= max_depth) {
            too_deep = true;
            throw std::runtime_error("too deep");
        }
        return true;
    };
    return json::parse(text.begin(), text.end(), limit);
}

void take_members(const json& settings, reference& expected) {
    if (settings.is_object()) {
        expected.kind = shape::object;
        for (const auto& [name, value] : settings.items()) {
            if (name.find('\0') != std::string::npos)
                expected.dropped.push_back(json(name).dump());
            else
                expected.members.emplace_back(name, value.dump());
        }
    } else if (settings.is_array()) {
        expected.kind = shape::array;
        for (std::size_t i = 0; i < settings.size(); ++i)
            expected.members.emplace_back(std::to_string(i), settings[i].dump());
    } else if (!settings.is_null()) {
        expected.kind = shape::single;
        expected.members.emplace_back("", settings.dump());
    }
}

reference read_as_tree(std::string_view text, std::size_t max_depth, const splitrun::count_limits& limits) {
    reference expected;
    const auto first = splitrun::fuzzing::first_breach(text, "result", limits, max_depth, true);
    if (first.what == splitrun::fuzzing::breach::kind::too_many) {
        expected.result = outcome::too_many;
        expected.error =
            splitrun::count_excess_text(first.count, splitrun::input_counter(limits).limit_of(first.count));
        return expected;
    }
    json document;
    bool too_deep = false;
    try {
        document = parse_with_limit(text, max_depth, too_deep);
    } catch (const json::exception& e) {
        expected.result = outcome::not_json;
        expected.error = e.what();
        return expected;
    } catch (const std::runtime_error&) {
        if (!too_deep) throw;
        expected.result = outcome::too_deep;
        return expected;
    }
    if (!document.is_object() || !document.contains("result")) {
        expected.result = outcome::result_missing;
        return expected;
    }
    const json* content = &document.at("result");
    if (!content->is_object() || !content->contains("settings")) {
        expected.result = outcome::settings_missing;
    } else if (!content->contains("ids")) {
        expected.result = outcome::ids_missing;
    } else {
        try {
            expected.ids = content->at("ids").get<std::unordered_set<std::string>>();
            take_members(content->at("settings"), expected);
        } catch (const json::exception& e) {
            expected.result = outcome::bad_ids;
            expected.error = e.what();
        }
    }
    return expected;
}

void compare(const splitrun::answer_reading& read, const reference& expected) {
    if (read.result != expected.result) fail("outcome differs");
    if (expected.result == outcome::not_json || expected.result == outcome::bad_ids ||
        expected.result == outcome::too_many) {
        if (read.error != expected.error) fail("error text differs");
    }
    if (expected.result != outcome::accepted) {
        if (read.record) fail("a record for a refused answer");
        return;
    }
    if (!read.record) fail("no record for an accepted answer");
    const splitrun::stored_settings& record = *read.record;
    if (record.last_update != now || record.ids != expected.ids) fail("ids or time differ");
    if (read.dropped_names != expected.dropped) fail("left-out names differ");
    const splitrun::settings_values& settings = record.settings;
    if (settings.kind() != expected.kind || settings.size() != expected.members.size())
        fail("settings differ");
    for (std::size_t i = 0; i < settings.size(); ++i)
        if (settings.name(i) != expected.members[i].first || settings.text(i) != expected.members[i].second)
            fail("a member differs");
}

void check_lookup(const splitrun::settings_values& settings) {
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const std::string_view text = settings.text(i);
        // Handed out as NUL-terminated strings, names and texts alike.
        if (text.find('\0') != std::string_view::npos || text.data()[text.size()] != '\0')
            fail("text not a C string");
        if (settings.name(i).find('\0') != std::string_view::npos) fail("name not a C string");
        const auto found = settings.find(settings.name(i));
        const bool object = settings.kind() == shape::object;
        if (object != (found.has_value() && *found == text)) fail("lookup differs");
    }
}

void check_storable(const splitrun::stored_settings& record) {
    const splitrun::module_data data{"1", record, {}};
    const auto document = splitrun::testing::write_storage_document(data);
    if (!document) fail("not writable");
    splitrun::module_data reread;
    if (splitrun::testing::read_into(*document, reread) != 0) fail("not readable");
    if (!reread.stored || reread.stored->settings != record.settings || reread.stored->ids != record.ids)
        fail("not read back unchanged");
}

// The step the cloud binding runs, on a NUL-terminated copy as the library
// hands it over: the same decision and record as a read with the library's
// limits, and the response back once.
void check_binding_step(std::string_view text, const splitrun::answer_reading& read) {
    const std::string copy(text);
    int releases = 0;
    const auto record = splitrun::cloud::process_response(copy.c_str(), [&] { ++releases; });
    if (releases != 1) fail("response not handed back exactly once");
    if (record.has_value() != read.record.has_value()) fail("the binding step decides otherwise");
    if (record && (record->settings != read.record->settings || record->ids != read.record->ids))
        fail("the binding step reads otherwise");
}

void check_scan(std::string_view text) {
    for (const bool whole_text : {true, false}) {
        bool completed = false;
        const auto expected = splitrun::testing::library_events(text, whole_text, completed);
        splitrun::testing::json_event_log log;
        const auto scanned = splitrun::json_scan::scan(text, log, whole_text);
        if (scanned == splitrun::json_scan::outcome::stopped) fail("the scan stopped by itself");
        if (completed != (scanned == splitrun::json_scan::outcome::complete))
            fail("the scan decides otherwise");
        if (completed && log.events() != expected.events()) fail("the scan's events differ");
        if (log.wrong_plain()) fail("a string called plain needs escapes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));  // the library's text ends at its first zero byte

    // Limits small enough that inputs of a few hundred bytes reach them.
    constexpr splitrun::count_limits limits{8, 4, 64};
    constexpr std::size_t limit = splitrun::cloud::max_answer_depth;
    check_scan(text);
    const auto read = splitrun::read_answer(text, limit, limits, now);
    compare(read, read_as_tree(text, limit, limits));
    check_binding_step(text, splitrun::read_answer(text, limit, splitrun::answer_count_limits, now));
    if (read.record) {
        if (splitrun::testcase_ids_changed(read.record->ids, read.record->ids))
            fail("ids differ from themselves");
        check_lookup(read.record->settings);
        check_storable(*read.record);
    }
    return 0;
}
