// Any answer text: the parser either fails or yields a record whose values can
// be listed, looked up by the listed names, stored and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/server_response.hpp"
#include "settings/storage_file.hpp"
#include "settings/stored_settings.hpp"
#include "settings/value_index.hpp"

namespace {

void check_lookup(const nlohmann::json& settings) {
    const splitrun::value_index index(settings);
    for (const auto& member : index.members()) {
        // Handed out as a NUL-terminated string.
        if (member.text.find('\0') != std::string::npos) std::abort();
        const std::string* found = index.find(member.name);
        if (settings.is_object() != (found != nullptr && *found == member.text)) std::abort();
    }
}

void check_storable(const splitrun::stored_settings& record) {
    const splitrun::module_data data{"1", record, {}};
    const auto document = splitrun::write_storage_document(splitrun::module_data_view(data));
    if (!document) std::abort();
    splitrun::module_data reread;
    if (splitrun::read_storage_document(*document, splitrun::module_data_ref(reread)) != 0) std::abort();
    if (!reread.stored || reread.stored->settings != record.settings || reread.stored->ids != record.ids)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = splitrun::read_server_response(text, 17000000005000000);
    if (!record) return 0;
    if (splitrun::testcase_ids_changed(record->ids, record->ids)) std::abort();
    check_lookup(record->settings);
    check_storable(*record);
    return 0;
}
