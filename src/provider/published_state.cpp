#include "provider/published_state.hpp"

#include <algorithm>

namespace splitrun {

published_state::pointer published_state::current() const {
    std::lock_guard lock(current_mutex_);
    return current_;
}

bool published_state::bring_up_to_date(slot& own) const noexcept {
    const std::uint64_t version = version_.load(std::memory_order_acquire);
    try {
        own.state = current();
        own.version = version;
        return true;
    } catch (...) {
        own.busy.store(false, std::memory_order_release);
        return false;
    }
}

void published_state::publish(pointer next) {
    const pointer committed = next;
    {
        std::lock_guard lock(current_mutex_);
        current_.swap(next);  // `next` now holds the state replaced, freed on leaving
    }
    const std::uint64_t version = version_.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Slots no reader holds drop the old state now, so that it does not
    // outlive its successor; a slot in use is brought up to date by its next
    // read.
    for (slot& each : slots_) {
        if (each.busy.exchange(true, std::memory_order_acquire)) continue;
        if (each.version != version) {
            each.state = committed;
            each.version = version;
        }
        each.busy.store(false, std::memory_order_release);
    }
}

namespace {

// The stored settings with the forced values over them (or under them).
// Forced values apply to settings that are an object of names; a stored
// value of another shape stays as it is under forced values that must not
// win, and gives way to them otherwise.
settings_values with_forced(const settings_values& stored, const overrides& forced) {
    using shape = settings_values::shape;
    const bool forced_wins = forced.mode != override_mode::remote_over_local;
    if (forced.settings.empty() ||
        (!forced_wins && stored.kind() != shape::object && stored.kind() != shape::null))
        return stored;
    const bool keep_stored = stored.kind() == shape::object;
    std::size_t bytes = 0;
    for (const auto& [name, text] : forced.settings) bytes += name.size() + text.size() + 2;
    if (keep_stored) bytes += stored.json_size();
    settings_values::builder made(shape::object, bytes);
    const auto add = [&made](std::string_view name, std::string_view text) {
        made.begin_member().append(text);
        made.end_member(name);
    };
    // Of two members of one name the later one stays: the winner comes last.
    if (forced_wins && keep_stored)
        for (std::size_t i = 0; i < stored.size(); ++i) add(stored.name(i), stored.text(i));
    for (const auto& [name, text] : forced.settings) add(name, text);
    if (!forced_wins && keep_stored)
        for (std::size_t i = 0; i < stored.size(); ++i) add(stored.name(i), stored.text(i));
    return std::move(made).finish();
}

// The forced settings that serve in `served`: the override's text is
// there, and it won over the stored one or there was none.
std::vector<std::string> names_served_forced(const settings_values& stored, const overrides& forced,
                                             const settings_values& served) {
    std::vector<std::string> names;
    const bool forced_wins = forced.mode != override_mode::remote_over_local;
    for (const auto& [name, text] : forced.settings) {
        const auto seen = served.find(name);
        if (!seen || *seen != text || (!forced_wins && stored.find(name))) continue;
        names.push_back(name);
    }
    return names;
}

}  // namespace

bool published_view::is_forced(std::string_view name) const noexcept {
    return std::binary_search(forced_names.begin(), forced_names.end(), name,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

published_state::pointer view_of(const stored_settings* stored, const overrides* forced) {
    if (forced == nullptr) {
        if (stored == nullptr) return nullptr;
        return std::make_shared<const published_view>(published_view{
            stored->settings, std::vector<std::string>(stored->ids.begin(), stored->ids.end()), {}});
    }
    const bool forced_ids = forced_ids_serve(*forced, stored != nullptr);
    if (stored == nullptr && forced->settings.empty() && !forced_ids) return nullptr;
    const settings_values nothing;
    const settings_values& under = stored != nullptr ? stored->settings : nothing;
    published_view view{with_forced(under, *forced), {}, {}};
    view.forced_names = names_served_forced(under, *forced, view.settings);
    if (forced_ids)
        view.ids = *forced->testcase_ids;
    else if (stored != nullptr)
        view.ids.assign(stored->ids.begin(), stored->ids.end());
    return std::make_shared<const published_view>(std::move(view));
}

}  // namespace splitrun
