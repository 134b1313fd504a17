/*
 * Builds the text of the storage document around the stored settings, and moves what a read
 * supplied into the provider's record. The two small helpers write the JSON that surrounds the
 * settings, which stay behind a pointer until the pieces are written out.
 */
#include "settings/storage_file.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "diagnostics/log.hpp"
#include "platform/system/clock.hpp"
#include "settings/json_reading.hpp"

namespace splitrun {

namespace {

// The "cache" member up to its settings, which the caller appends, then "}".
std::string cache_text_before_settings(const stored_settings& stored) {
    std::string text = R"({"ids":[)";
    bool first = true;
    for (const auto& id : stored.ids) {
        if (!std::exchange(first, false)) text += ',';
        text += json_string_text(id);
    }
    text += R"(],"last_update":)";
    // Ticks become whole seconds, so a part of a second is lost: 1.9 seconds' worth is written as
    // 1, and the reader multiplies that back.
    text += std::to_string(stored.last_update / ticks_per_second);
    text += R"(,"settings":)";
    return text;
}

std::string fields_text(const field_map& fields) {
    std::string text = "[";
    for (const auto& [name, value] : fields) {
        // A length of 1 means only "[" is there, so the first element gets no comma.
        if (text.size() > 1) text += ',';
        text += R"({"name":)";
        text += json_string_text(name);
        text += R"(,"value":)";
        text += json_string_text(value);
        text += '}';
    }
    text += ']';
    return text;
}

}  // namespace

std::optional<storage_document_pieces> storage_document_of(const module_data& data) {
    // The members in the order the JSON library sorts them: "app_version",
    // "cache", "fields", "version"; the same bytes as a compact dump.
    try {
        storage_document_pieces pieces;
        pieces.head = "{";
        if (data.app_version) {
            pieces.head += R"("app_version":)";
            pieces.head += json_string_text(*data.app_version);
            pieces.head += ',';
        }
        if (data.stored) {
            pieces.head += R"("cache":)";
            pieces.head += cache_text_before_settings(*data.stored);
            // Points into `data`, which must outlive the pieces.
            pieces.settings = &data.stored->settings;
            // Closes "cache". With nothing stored the tail starts at "fields", right after "{" or
            // the comma of "app_version".
            pieces.tail = "},";
        }
        pieces.tail += R"("fields":)";
        pieces.tail += fields_text(data.fields);
        pieces.tail += R"(,"version":1})";
        return pieces;
    } catch (const std::exception& e) {
        diagnostics::log_failure(save_storage_tag, "Failed to serialize cache file: {}", e.what());
        return std::nullopt;
    }
}

storage_update::~storage_update() = default;

void apply_storage_update(storage_update&& update, module_data& target) noexcept {
    if (update.app_version) target.app_version = std::move(update.app_version);
    if (update.stored) target.stored = std::move(update.stored);
    // Present but empty fields still replace the target's, clearing them; only absent ones leave
    // it alone.
    if (update.fields) target.fields = std::move(*update.fields);
}

}  // namespace splitrun
