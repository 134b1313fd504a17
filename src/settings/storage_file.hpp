#pragma once
// The document of the storage file: what the provider keeps across restarts.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "settings/stored_settings.hpp"

namespace splitrun {

inline constexpr char storage_file_name[] = "splitrun_storage.json";
inline constexpr char save_storage_tag[] =
    "[SPLITRUN] :: settings_provider_impl::save_module_data_to_file() - ";
inline constexpr char load_storage_tag[] =
    "[SPLITRUN] :: settings_provider_impl::load_module_data_from_file() - ";

using field_map = std::unordered_map<std::string, std::string>;

// What the storage file holds, as one owning record.
struct module_data {
    std::optional<std::string> app_version;
    std::optional<stored_settings> stored;
    field_map fields;

    friend bool operator==(const module_data&, const module_data&) = default;
};

// The writer's view of the three values, wherever their owner keeps them.
struct module_data_view {
    module_data_view(const std::optional<std::string>& app_version_,
                     const std::optional<stored_settings>& stored_, const field_map& fields_)
        : app_version(app_version_), stored(stored_), fields(fields_) {}
    explicit module_data_view(const module_data& data)
        : module_data_view(data.app_version, data.stored, data.fields) {}

    const std::optional<std::string>& app_version;
    const std::optional<stored_settings>& stored;
    const field_map& fields;
};

// The three values the reader updates in place; a failed read leaves the
// steps before the failure applied.
struct module_data_ref {
    module_data_ref(std::optional<std::string>& app_version_, std::optional<stored_settings>& stored_,
                    field_map& fields_)
        : app_version(app_version_), stored(stored_), fields(fields_) {}
    explicit module_data_ref(module_data& data)
        : module_data_ref(data.app_version, data.stored, data.fields) {}

    std::optional<std::string>& app_version;
    std::optional<stored_settings>& stored;
    field_map& fields;
};

// The complete storage document in its compact one-line form, or nothing when
// it cannot be serialised (a field that is not valid UTF-8, out of memory): the
// reason is logged under save_storage_tag, and the caller must then keep the
// file it has rather than write a partial one.
std::optional<std::string> write_storage_document(const module_data_view& data);

// Applies the storage document in `text`: 0 when it was read completely, 1
// otherwise. A "version" other than 1 changes nothing and logs nothing; a parse
// or format error is logged under load_storage_tag and leaves the steps before
// it applied. What the document lacks keeps its current value, except the
// fields, which hold exactly the document's once they are reached.
int read_storage_document(std::string_view text, const module_data_ref& target);

}  // namespace splitrun
