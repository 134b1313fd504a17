// Any storage file: the one-pass reader must decide exactly as the steps do
// over the document's tree (same result, same lines logged, same values
// applied, the steps before an error included), whatever it applied must be
// writable again, and a document read completely must survive a write and a
// second read unchanged. The same bytes as a host-supplied field must be
// written exactly when they are valid UTF-8, and never throw.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_log_sink.hpp"
#include "platform/system/clock.hpp"
#include "reference_counts.hpp"
#include "settings/json_reading.hpp"
#include "settings/storage_file.hpp"
#include "settings/utf8.hpp"
#include "support/storage_documents.hpp"

namespace {

using json = nlohmann::json;
using splitrun::module_data;

// Small enough that inputs of a few hundred bytes reach them.
constexpr splitrun::count_limits limits{8, 4, 64};
const std::string tag = splitrun::load_storage_tag;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "storage fuzzer: %s\n", what);
    std::abort();
}

module_data previous_data() {
    return module_data{
        "1.0",
        splitrun::stored_settings{10000000, splitrun::settings_values(nlohmann::json{{"old", 1}}), {"old"}},
        {{"f", "1"}}};
}

// What a read must give: the data after it, its result and its lines.
struct expectation {
    module_data data = previous_data();
    int result = 1;
    std::vector<std::string> lines;
};

// The steps over the document's tree, applying each as it succeeds.
int steps_over_tree(const json& document, expectation& expected) {
    constexpr std::int64_t max_seconds =
        std::numeric_limits<std::int64_t>::max() / splitrun::ticks_per_second;
    const json& version = document.at("version");
    if (!version.is_number() && !version.is_boolean()) version.get<std::int32_t>();
    std::int32_t number = 0;
    try {
        number = splitrun::json_to_int32(version, "version");
    } catch (const splitrun::json_content_error&) {
        number = 0;
    }
    if (number != 1) {
        expected.lines.push_back(tag + "Storage file version " + version.dump() +
                                 " is not supported: nothing read from it, and the next save replaces it");
        return 1;
    }
    if (document.contains("app_version"))
        expected.data.app_version = document.at("app_version").get<std::string>();
    if (document.contains("cache")) {
        const json& cache = document.at("cache");
        splitrun::stored_settings record;
        record.last_update =
            splitrun::json_to_int64(cache.at("last_update"), "last_update", -max_seconds, max_seconds) *
            splitrun::ticks_per_second;
        record.ids = cache.at("ids").get<std::unordered_set<std::string>>();
        const json& settings = cache.at("settings");
        record.settings = splitrun::settings_values(settings);
        expected.data.stored = std::move(record);
        if (settings.is_object())
            for (const auto& [name, value] : settings.items())
                if (name.find('\0') != std::string::npos)
                    expected.lines.push_back(tag + "Setting " + json(name).dump() +
                                             " left out: its name holds a zero byte");
    }
    expected.data.fields.clear();
    if (document.contains("fields"))
        for (const auto& element : document.at("fields"))
            expected.data.fields.insert_or_assign(element.at("name").get<std::string>(),
                                                  element.at("value").get<std::string>());
    return 0;
}

expectation read_as_tree(std::string_view text) {
    expectation expected;
    const auto first =
        splitrun::fuzzing::first_breach(text, "cache", limits, splitrun::max_json_depth, false);
    using kind = splitrun::fuzzing::breach::kind;
    if (first.what == kind::too_many) {
        expected.lines.push_back(
            tag + "Cache file not read: it holds " +
            splitrun::count_excess_text(first.count, splitrun::input_counter(limits).limit_of(first.count)) +
            "; the next save replaces it");
        return expected;
    }
    if (first.what == kind::too_deep) {
        expected.lines.push_back(tag + "JSON nesting deeper than 256 levels");
        return expected;
    }
    try {
        json document = splitrun::parse_first_json_value(text);
        const splitrun::dismantle_on_exit dismantle(document);
        expected.result = steps_over_tree(document, expected);
    } catch (const json::exception& e) {
        expected.result = 1;
        expected.lines.push_back(tag + e.what());
    } catch (const splitrun::json_content_error& e) {
        expected.result = 1;
        expected.lines.push_back(tag + e.what());
    }
    return expected;
}

void check_round_trip(const module_data& data) {
    const auto document = splitrun::testing::write_storage_document(data);
    if (!document) fail("not writable");  // everything the reader produces came from valid JSON text
    module_data reread;
    if (splitrun::testing::read_into(*document, reread) != 0) fail("not read back");
    if (!(reread == data)) fail("read back otherwise");
}

void check_host_field(std::string_view bytes) {
    module_data data;
    data.fields.emplace(std::string(bytes), std::string(bytes));
    const bool written = splitrun::testing::write_storage_document(data).has_value();
    if (written != splitrun::is_valid_utf8(bytes)) fail("a field written unlike its bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    module_data loaded = previous_data();
    splitrun::fuzzing::keep_log_lines();
    const int result = splitrun::testing::read_into(text, loaded, limits);
    const std::vector<std::string> lines = splitrun::fuzzing::take_log_lines();
    const expectation expected = read_as_tree(text);
    if (result != expected.result) fail("result differs");
    if (!(loaded == expected.data)) fail("data differs");
    if (lines != expected.lines) {
        for (const auto& line : lines) std::fprintf(stderr, "read: %s\n", line.c_str());
        for (const auto& line : expected.lines) std::fprintf(stderr, "tree: %s\n", line.c_str());
        fail("log differs");
    }
    // Whole seconds are all the file keeps, so a loaded record is already in
    // the form that a write and a read give back.
    check_round_trip(loaded);
    check_host_field(text);
    return 0;
}
