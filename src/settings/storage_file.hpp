#pragma once
// The document of the storage file: what the provider keeps across restarts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "settings/count_limits.hpp"
#include "settings/stored_settings.hpp"

namespace splitrun {

inline constexpr char storage_file_name[] = "splitrun_storage.json";
// The established log's tags of the storage file's save and read, kept
// byte for byte although no function here is called save_module_data_to_file;
// its texts call the storage file the "cache file" for the same reason.
inline constexpr char save_storage_tag[] =
    "[SPLITRUN] :: settings_provider_impl::save_module_data_to_file() - ";
inline constexpr char load_storage_tag[] =
    "[SPLITRUN] :: settings_provider_impl::load_module_data_from_file() - ";

using field_map = std::unordered_map<std::string, std::string>;

// Larger storage files are refused unread, and larger documents are not
// written, so that every file the provider writes can be read back. Room for
// the largest answer the cloud client accepts, with its fields.
inline constexpr std::uint64_t max_storage_file_bytes = 64 * 1024 * 1024;

// What the storage file holds, as one owning record.
struct module_data {
    std::optional<std::string> app_version;
    std::optional<stored_settings> stored;
    field_map fields;

    friend bool operator==(const module_data&, const module_data&) = default;
};

// The complete storage document in its compact one-line form, as pieces:
// what comes before the stored settings, the settings (written straight from
// where they are held, none when nothing is stored), what comes after them.
// Made without the settings' texts, so that a large document is never held
// whole beside them. Nothing when it cannot be serialised (a field that is not
// valid UTF-8, out of memory): the reason is logged under save_storage_tag,
// and the caller must then keep the file it has rather than write a partial
// one.
struct storage_document_pieces {
    std::string head;
    const settings_values* settings = nullptr;  // the data's own: valid while it lives, unchanged
    std::string tail;

    std::size_t size() const { return head.size() + (settings ? settings->json_size() : 0) + tail.size(); }
    template <typename Out>
    void write(Out& out) const {
        out(std::string_view(head));
        if (settings) settings->write_json(out);
        out(std::string_view(tail));
    }
};
std::optional<storage_document_pieces> storage_document_of(const module_data& data);

// What a storage document supplies, read without touching the provider: each
// member is present when the document gave it (the fields once the reader
// reached them, emptied there), so a read can be committed as a whole or not
// at all.
struct storage_update {
    storage_update() = default;
    ~storage_update();
    storage_update(const storage_update&) = delete;
    storage_update& operator=(const storage_update&) = delete;

    std::optional<std::string> app_version;
    std::optional<stored_settings> stored;
    std::optional<field_map> fields;
};

// Reads the storage document in `text` into `update`: 0 when it was read
// completely, 1 otherwise. A "version" other than 1 supplies nothing, nor does
// a document that nests deeper than max_json_depth or holds more than
// storage_count_limits allow; a parse or format error supplies what the steps
// before it read. All are logged under load_storage_tag. Anything else that
// fails (out of memory) is thrown, and `update` must then be dropped.
[[nodiscard]] int read_storage_document(std::string_view text, storage_update& update,
                                        const count_limits& limits = storage_count_limits);

// Puts what a read supplied in place; what the document lacked keeps its value.
void apply_storage_update(storage_update&& update, module_data& target) noexcept;

}  // namespace splitrun
