#pragma once
// Storage documents as the provider reads and writes them: a read puts in
// place what it supplied, also the steps before an error; a written document
// is the text a save hands to the file, made whole.
#include <optional>
#include <string>
#include <string_view>

#include "settings/storage_file.hpp"

namespace splitrun::testing {

inline int read_into(std::string_view text, module_data& target,
                     const count_limits& limits = storage_count_limits) {
    storage_update update;
    const int result = read_storage_document(text, update, limits);
    apply_storage_update(std::move(update), target);
    return result;
}

// Nothing where the provider would write nothing (logged as it logs it).
inline std::optional<std::string> write_storage_document(const module_data& data) {
    const auto pieces = storage_document_of(data);
    if (!pieces) return std::nullopt;
    std::string text;
    text.reserve(pieces->size());
    auto append = [&text](std::string_view piece) { text += piece; };
    pieces->write(append);
    return text;
}

}  // namespace splitrun::testing
