#pragma once
// Reading a storage document into a record as the provider does: what the
// read supplied is put in place, also the steps before an error.
#include <string_view>

#include "settings/storage_file.hpp"

namespace splitrun::testing {

inline int read_into(std::string_view text, module_data& target) {
    storage_update update;
    const int result = read_storage_document(text, update);
    apply_storage_update(std::move(update), target);
    return result;
}

}  // namespace splitrun::testing
