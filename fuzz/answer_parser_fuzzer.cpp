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

namespace {

void check_lookup(const nlohmann::json& settings) {
    splitrun::for_each_member(settings, [&](const std::string& name, const nlohmann::json& value) {
        const std::string text = splitrun::value_text(value);
        if (text.find('\0') != std::string::npos) std::abort();  // handed out as a NUL-terminated string
        const nlohmann::json* found = splitrun::find_setting(settings, name);
        if (settings.is_object() != (found == &value)) std::abort();
    });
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
