// The overrides file of the storage folder: values and test-case ids a QA
// engineer forces on one machine. They change what reads and listeners see,
// never what is stored or reported: the storage file keeps the cloud's
// settings and ids, and the change event compares the cloud's ids. Nothing
// of the file is read until the host allows overrides through the status
// interface: whoever can write the storage folder must not be able to force
// a shipped product's settings.
#include <cstring>
#include <variant>

#include "diagnostics/log.hpp"
#include "platform/system/wide_text.hpp"
#include "provider/overrides_switch.hpp"
#include "provider/settings_provider_impl.hpp"
#include "settings/json_reading.hpp"

namespace splitrun {

namespace {

constexpr char overrides_tag[] = "[SPLITRUN] :: settings_provider_impl::read_overrides() - ";

std::wstring overrides_path(const std::wstring& folder) {
    return join_path(
        folder, std::wstring(overrides_file_name, overrides_file_name + std::strlen(overrides_file_name)));
}

// The overrides a file's text gives, or why it is invalid.
std::variant<overrides, std::string> overrides_of(const std::string& text) {
    // Counted before the tree is built: a file over a count builds nothing.
    if (std::string limit = overrides_limit_error(text); !limit.empty()) return limit;
    try {
        nlohmann::json document = parse_json_document(text, max_overrides_depth);
        const dismantle_on_exit dismantle(document);
        return read_overrides_document(document);
    } catch (const nlohmann::json::exception& error) {
        return std::string("it is not valid JSON: ") + error.what();
    } catch (const json_content_error& error) {
        return std::string(error.what());
    }
}

// The overrides the file gives, or none (absent, or invalid as a whole: the
// reason is logged with the file).
std::optional<overrides> read_overrides_file(const std::wstring& path) {
    const std::string name = to_utf8(path);
    file_contents file = read_whole_file(path, max_overrides_file_bytes);
    switch (file.result) {
        case read_status::read:
            break;
        case read_status::not_found:
            return std::nullopt;
        case read_status::too_large:
            diagnostics::log_failure(overrides_tag,
                                     "Overrides file ignored: {}: {} bytes, more than the limit of {}", name,
                                     file.size, max_overrides_file_bytes);
            return std::nullopt;
        case read_status::open_failed:
        case read_status::read_failed:
            diagnostics::log_failure(overrides_tag, "Overrides file ignored: {}", describe(file.error));
            return std::nullopt;
    }
    std::variant<overrides, std::string> read = overrides_of(file.bytes);
    if (auto* reason = std::get_if<std::string>(&read)) {
        diagnostics::log_failure(overrides_tag, "Overrides file ignored: {}: {}", name, *reason);
        return std::nullopt;
    }
    overrides active = std::get<overrides>(std::move(read));
    diagnostics::log_message(overrides_tag, "Overrides active from {}: {}", name, overrides_summary(active));
    return active;
}

}  // namespace

overrides_file_state settings_provider_impl::read_overrides_in(const std::wstring& folder,
                                                               bool allowed) const {
    const std::wstring path = overrides_path(folder);
    overrides_file_state read{stamp_of(path), std::nullopt};
    if (!read.stamp) return read;
    if (!overrides_are_taken()) {
        diagnostics::log_message(
            overrides_tag, "Overrides file ignored: {}: this build does not take overrides", to_utf8(path));
        return read;
    }
    if (!allowed) {
        diagnostics::log_message(
            overrides_tag, "Overrides file ignored: {}: the host has not allowed overrides", to_utf8(path));
        return read;
    }
    read.active = read_overrides_file(path);
    return read;
}

bool settings_provider_impl::overrides_changed_unsafe() {
    if (!storage_path) return false;
    if (stamp_of(overrides_path(*storage_path)) == forced.stamp) return false;
    overrides_file_state now = read_overrides_in(*storage_path, overrides_allowed);
    if (!now.active && forced.active)
        diagnostics::log_message(overrides_tag, "Overrides no longer active: {}",
                                 to_utf8(overrides_path(*storage_path)));
    const bool changed = now.active != forced.active;
    // What readers see is made first: until it is published nothing has changed.
    if (changed)
        publish_forced_unsafe(
            view_of(data.stored ? &*data.stored : nullptr, now.active ? &*now.active : nullptr), now.active);
    forced = std::move(now);
    return changed;
}

bool settings_provider_impl::watching_overrides_unsafe() const {
    return storage_path && overrides_allowed && overrides_are_taken();
}

bool settings_provider_impl::serving_locally_unsafe() const {
    return forced.active && forced.active->mode == override_mode::local_only;
}

void settings_provider_impl::publish_forced_unsafe(published_state::pointer view,
                                                   const std::optional<overrides>& next) {
    // Raised before the view that forces is published and lowered after the
    // one that no longer does: a read that finds the flag down has not seen a
    // forced value.
    const bool forcing = next && !next->settings.empty();
    if (forcing) overrides_forcing.store(true);
    published.publish(std::move(view));
    overrides_forcing.store(forcing);
}

published_state::pointer settings_provider_impl::view_with_overrides_unsafe(
    const stored_settings* stored) const {
    return view_of(stored, forced.active ? &*forced.active : nullptr);
}

}  // namespace splitrun
