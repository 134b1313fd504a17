// Any answer text: the parser either fails or yields a record whose values can
// be listed, looked up by the listed names, stored and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/json_reading.hpp"
#include "settings/server_response.hpp"
#include "settings/storage_file.hpp"
#include "settings/stored_settings.hpp"
#include "support/storage_reading.hpp"

namespace {

// The settings read while parsing are those of the whole tree: same members,
// texts, order and last-of-duplicates.
void check_against_tree(std::string_view text, const splitrun::settings_values& settings) {
    nlohmann::json document = splitrun::parse_json_document(text, splitrun::max_response_depth);
    const splitrun::dismantle_on_exit dismantle(document);
    if (!(splitrun::settings_values(document.at("settings")) == settings)) std::abort();
}

void check_lookup(const splitrun::settings_values& settings) {
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const std::string_view text = settings.text(i);
        // Handed out as a NUL-terminated string.
        if (text.find('\0') != std::string_view::npos || text.data()[text.size()] != '\0') std::abort();
        const auto found = settings.find(settings.name(i));
        const bool object = settings.kind() == splitrun::settings_values::shape::object;
        if (object != (found.has_value() && *found == text)) std::abort();
    }
}

void check_storable(const splitrun::stored_settings& record) {
    const splitrun::module_data data{"1", record, {}};
    const auto document = splitrun::write_storage_document(data);
    if (!document) std::abort();
    splitrun::module_data reread;
    if (splitrun::testing::read_into(*document, reread) != 0) std::abort();
    if (!reread.stored || reread.stored->settings != record.settings || reread.stored->ids != record.ids)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = splitrun::read_server_response(text, 17000000005000000);
    if (!record) return 0;
    if (splitrun::testcase_ids_changed(record->ids, record->ids)) std::abort();
    check_against_tree(text, record->settings);
    check_lookup(record->settings);
    check_storable(*record);
    return 0;
}
