// The files of the storage folder: the configuration file and the storage
// file are read when the folder is set, and the storage file rewritten after
// every change of what it holds.
#include <cstring>

#include "diagnostics/log.hpp"
#include "platform/file_io.hpp"
#include "provider/settings_provider_impl.hpp"

namespace splitrun {

namespace {

// Temporaries younger than this may belong to a write that is still going on
// in another process sharing the folder.
constexpr std::int64_t stale_temporary_age_seconds = 60;

std::wstring file_in(const std::wstring& folder, const char* name) {
    return join_path(folder, std::wstring(name, name + std::strlen(name)));
}

// How a reader names its file in the log.
struct file_texts {
    const char* tag;
    const char* open_failed;  // the established text of each file
    const char* too_large;    // followed by the sizes
    const char* too_large_consequence;
    const char* read_failed;
};

constexpr file_texts config_texts{load_config_tag, "Failed to open config file", "Config file not read", "",
                                  "Failed to read config file"};
constexpr file_texts storage_texts{load_storage_tag, "Failed to open cache file", "Cache file not read",
                                   "; the next save replaces it", "Failed to read cache file"};

// The whole file when it could be read within its limit; otherwise the reason
// is logged and nothing is read.
std::optional<std::string> read_provider_file(const std::wstring& path, std::uint64_t max_bytes,
                                              const file_texts& texts) {
    file_contents file = read_whole_file(path, max_bytes);
    switch (file.result) {
        case read_result::read:
            return std::move(file.bytes);
        case read_result::not_found:
        case read_result::open_failed:
            diagnostics::log_message(texts.tag, "{}", texts.open_failed);
            break;
        case read_result::too_large:
            diagnostics::log_message(texts.tag, "{}: {} bytes, more than the limit of {}{}", texts.too_large,
                                     file.size, max_bytes, texts.too_large_consequence);
            break;
        case read_result::read_failed:
            diagnostics::log_message(texts.tag, "{}", texts.read_failed);
            break;
    }
    return std::nullopt;
}

}  // namespace

int settings_provider_impl::load_config_from_file(const std::wstring& folder, provider_config& target) const {
    const auto text =
        read_provider_file(file_in(folder, config_file_name), max_config_file_bytes, config_texts);
    return text ? read_config_document(*text, target) : 1;
}

int settings_provider_impl::load_module_data_from_file(const std::wstring& folder,
                                                       storage_update& target) const {
    const auto text =
        read_provider_file(file_in(folder, storage_file_name), max_storage_file_bytes, storage_texts);
    return text ? read_storage_document(*text, target) : 1;
}

int settings_provider_impl::save_module_data_to_file() noexcept {
    if (!storage_path) return 0;
    try {
        const auto document = write_storage_document(data);
        if (!document) return 1;  // logged by the writer; the file on disk stays as it was
        // A file that could not be read back would lose everything at the next start.
        if (document->size() > max_storage_file_bytes) {
            diagnostics::log_message(save_storage_tag,
                                     "Cache file not written: {} bytes, more than the limit of {}",
                                     document->size(), max_storage_file_bytes);
            return 1;
        }
        // Temporaries are swept where they are made, so that a start does
        // not pay for listing the folder.
        replace_options options;
        options.sweep_older_than_seconds = stale_temporary_age_seconds;
        const write_outcome outcome =
            replace_file_contents(file_in(*storage_path, storage_file_name), *document, options);
        if (outcome.stale_removed > 0)
            diagnostics::log_message(save_storage_tag, "Removed {} temporary files left by interrupted saves",
                                     outcome.stale_removed);
        switch (outcome.result) {
            case write_result::written:
                return 0;
            case write_result::open_failed:
                diagnostics::log_message(save_storage_tag, "Failed to open cache file");
                return 1;
            case write_result::write_failed:
            case write_result::abandoned:
                diagnostics::log_message(save_storage_tag, "Failed to write cache file");
                return 1;
        }
    } catch (const std::exception& error) {
        diagnostics::log_message(save_storage_tag, "Failed to write cache file: {}", error.what());
    }
    return 1;
}

}  // namespace splitrun
