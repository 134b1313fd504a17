// Any storage file: the reader must return 0 or 1, whatever it applied must be
// writable again, and a document read completely must survive a write and a
// second read unchanged. The same bytes as a host-supplied field must be
// written exactly when they are valid UTF-8, and never throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/json_reading.hpp"
#include "settings/storage_file.hpp"
#include "settings/utf8.hpp"
#include "support/storage_documents.hpp"

namespace {

splitrun::module_data previous_data() {
    return splitrun::module_data{
        "1.0",
        splitrun::stored_settings{10000000, splitrun::settings_values(nlohmann::json{{"old", 1}}), {"old"}},
        {{"f", "1"}}};
}

void check_round_trip(const splitrun::module_data& data) {
    const auto document = splitrun::testing::write_storage_document(data);
    if (!document) std::abort();  // everything the reader produces came from valid JSON text
    splitrun::module_data reread;
    if (splitrun::testing::read_into(*document, reread) != 0) std::abort();
    if (!(reread == data)) std::abort();
}

void check_host_field(std::string_view bytes) {
    splitrun::module_data data;
    data.fields.emplace(std::string(bytes), std::string(bytes));
    const bool written = splitrun::testing::write_storage_document(data).has_value();
    if (written != splitrun::is_valid_utf8(bytes)) std::abort();
}

// The settings read while parsing are those of the whole tree.
void check_against_tree(std::string_view text, const splitrun::module_data& loaded) {
    nlohmann::json document = splitrun::parse_first_json_value(text);
    const splitrun::dismantle_on_exit dismantle(document);
    if (!document.contains("cache")) return;
    const splitrun::settings_values from_tree(document.at("cache").at("settings"));
    if (!loaded.stored || !(loaded.stored->settings == from_tree)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    splitrun::module_data loaded = previous_data();
    const int result = splitrun::testing::read_into(text, loaded);
    if (result != 0 && result != 1) std::abort();
    if (result == 0) check_against_tree(text, loaded);
    // Whole seconds are all the file keeps, so a loaded record is already in
    // the form that a write and a read give back.
    check_round_trip(loaded);
    check_host_field(text);
    return 0;
}
