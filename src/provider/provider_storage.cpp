// The files of the storage folder: the configuration file and the storage
// file are read when the folder is set, and the storage file rewritten after
// every change of what it holds, each without the provider lock. A storage
// file that could not be read (held by another process without sharing,
// access denied, the network gone) is not taken for an empty one: nothing is
// saved over it until it has been read, and the read is tried again before
// each save.
#include <chrono>
#include <cstring>
#include <thread>

#include "diagnostics/log.hpp"
#include "platform/files/file_io.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/wide_text.hpp"
#include "provider/operation_guard.hpp"
#include "provider/settings_provider_impl.hpp"

namespace splitrun {

namespace {

// Temporaries younger than this may belong to a write that is still going on
// in another process sharing the folder.
constexpr std::int64_t stale_temporary_age_seconds = 60;

// A configuration file that could not be read, or did not parse, may be in
// the middle of being replaced or rewritten in place: it is read again after
// each pause until the window has passed and it has been read ten times.
constexpr auto config_retry_pause = std::chrono::milliseconds(50);
constexpr auto config_retry_window = std::chrono::milliseconds(500);
constexpr int config_reads_at_least = 10;

std::wstring file_in(const std::wstring& folder, const char* name) {
    return join_path(folder, std::wstring(name, name + std::strlen(name)));
}

// How a reader names its file in the log: the established texts, followed
// by the file and the system's reason.
struct file_texts {
    const char* tag;
    const char* absent;
    const char* open_failed;
    const char* too_large;  // followed by the sizes
    const char* too_large_consequence;
    const char* read_failed;
};

constexpr file_texts config_texts{load_config_tag,
                                  "No config file",
                                  "Failed to open config file",
                                  "Config file not read",
                                  "",
                                  "Failed to read config file"};
constexpr file_texts storage_texts{
    load_storage_tag,      "Failed to open cache file",   "Failed to open cache file",
    "Cache file not read", "; the next save replaces it", "Failed to read cache file"};

struct folder_file {
    file_load outcome;
    std::string text;  // when read
    file_error error;  // why not, when the system said
};

// The whole file, when it could be read within its limit; otherwise the
// reason is logged with the file and the system's message. A file over the
// limit counts as read and empty: what it holds is beyond use, and the next
// save may replace it.
folder_file read_folder_file(const std::wstring& path, std::uint64_t max_bytes, const file_texts& texts) {
    using load = file_load;
    file_contents file = read_whole_file(path, max_bytes);
    switch (file.result) {
        case read_status::read:
            return {load::read, std::move(file.bytes), {}};
        case read_status::not_found:
            diagnostics::log_message(texts.tag, "{}: {}", texts.absent, describe(file.error));
            return {load::absent, {}, std::move(file.error)};
        case read_status::open_failed:
            diagnostics::log_failure(texts.tag, "{}: {}", texts.open_failed, describe(file.error));
            return {load::failed, {}, std::move(file.error)};
        case read_status::too_large:
            diagnostics::log_failure(texts.tag, "{}: {}: {} bytes, more than the limit of {}{}",
                                     texts.too_large, to_utf8(path), file.size, max_bytes,
                                     texts.too_large_consequence);
            return {load::partly, {}, {}};
        case read_status::read_failed:
            diagnostics::log_failure(texts.tag, "{}: {}", texts.read_failed, describe(file.error));
            return {load::failed, {}, std::move(file.error)};
    }
    return {load::failed, {}, {}};
}

std::int32_t outcome_of(file_load load) noexcept {
    switch (load) {
        case file_load::read:
            return file_outcome::done;
        case file_load::absent:
            return file_outcome::absent;
        case file_load::partly:
            return file_outcome::partly;
        case file_load::failed:
            return file_outcome::failed;
    }
    return file_outcome::failed;
}

storage_file_report report_of(file_load load, const file_error& error, const char* otherwise) {
    storage_file_report report;
    report.outcome = outcome_of(load);
    report.system_error = error.code;
    if (load != file_load::read) report.reason = error.message.empty() ? otherwise : describe(error);
    return report;
}

storage_file_report failed_save_report(const file_error& error) {
    return {file_outcome::failed, error.code, describe(error), 0};
}

storage_file_report failed_save_report(std::string reason) {
    return {file_outcome::failed, 0, std::move(reason), 0};
}

}  // namespace

file_load settings_provider_impl::load_config_from_file(const std::wstring& folder,
                                                        provider_config& target) const {
    const std::wstring path = file_in(folder, config_file_name);
    const provider_config before = target;
    const auto give_up = std::chrono::steady_clock::now() + config_retry_window;
    for (int reads = 1;; ++reads) {
        const folder_file file = read_folder_file(path, max_config_file_bytes, config_texts);
        if (file.outcome == file_load::absent) return file.outcome;
        // Both the time and the count: on a loaded machine a pause can take
        // far longer than asked, and a few late reads may all meet the file
        // cut short again.
        const bool last =
            reads >= config_reads_at_least && std::chrono::steady_clock::now() + config_retry_pause > give_up;
        if (file.outcome == file_load::read) {
            if (read_config_document(file.text, target) == 0) return file_load::read;
            if (last) return file_load::partly;
        } else if (file.outcome == file_load::failed) {
            if (last) return file_load::failed;
        } else {
            return file.outcome;
        }
        // A file caught while it is being replaced reads as locked, or as cut
        // short: another read, from the values held before the first.
        target = before;
        diagnostics::log_message(load_config_tag, "Reading the config file again in {} ms: {}",
                                 config_retry_pause.count(), to_utf8(path));
        std::this_thread::sleep_for(config_retry_pause);
    }
}

file_load settings_provider_impl::load_module_data_from_file(const std::wstring& folder,
                                                             storage_update& target,
                                                             storage_file_report* report) const {
    const folder_file file =
        read_folder_file(file_in(folder, storage_file_name), max_storage_file_bytes, storage_texts);
    file_load load = file.outcome;
    if (load == file_load::read && read_storage_document(file.text, target) != 0) load = file_load::partly;
    if (report != nullptr)
        *report = report_of(load, file.error,
                            file.outcome == file_load::read ? "a value in it was refused (see the log)"
                                                            : "more than the size limit");
    return load;
}

bool settings_provider_impl::read_unread_storage_unsafe(checked_lock& lock) {
    if (!storage_unread) return true;
    const std::wstring folder = *storage_path;
    storage_update from_file;
    storage_file_report report;
    file_load read = file_load::failed;
    {
        const unlocked_scope unlocked(lock);
        read = load_module_data_from_file(folder, from_file, &report);
    }
    // Read by another meanwhile, or another folder set: nothing to merge.
    if (!storage_unread || !storage_path || *storage_path != folder) return !storage_unread;
    note_storage_loaded_unsafe(std::move(report));
    if (read == file_load::failed) return false;
    merge_unread_storage_unsafe(std::move(from_file));
    return true;
}

void settings_provider_impl::merge_unread_storage_unsafe(storage_update&& from_file) {
    // What the file holds comes first, and what changed since the folder was
    // set stays over it: the host's version and fields, and an answer the
    // cloud gave meanwhile.
    module_data merged = data;
    apply_storage_update(std::move(from_file), merged);
    if (storage_unread->app_version_changed) merged.app_version = data.app_version;
    if (storage_unread->settings_replaced) merged.stored = data.stored;
    for (const std::string& name : storage_unread->fields_changed) {
        const auto held = data.fields.find(name);
        if (held != data.fields.end())
            merged.fields.insert_or_assign(name, held->second);
        else
            merged.fields.erase(name);
    }
    if (!storage_unread->settings_replaced && merged.stored) {
        published.publish(view_with_overrides_unsafe(&*merged.stored));
        stored_from_answer = false;
    }
    data = std::move(merged);
    storage_unread.reset();
    request_parameters_changed_unsafe();
    diagnostics::log_message(load_storage_tag, "Cache file read at last: {}",
                             to_utf8(file_in(*storage_path, storage_file_name)));
}

void settings_provider_impl::note_app_version_changed_unsafe() {
    if (storage_unread) storage_unread->app_version_changed = true;
}

void settings_provider_impl::note_field_changed_unsafe(const std::string& name) {
    if (storage_unread) storage_unread->fields_changed.insert(name);
}

void settings_provider_impl::note_settings_replaced_unsafe() {
    if (storage_unread) storage_unread->settings_replaced = true;
}

void settings_provider_impl::save_changes_unsafe(checked_lock& lock) noexcept {
    save_wanted = true;
    save_if_wanted_unsafe(lock);
}

void settings_provider_impl::save_if_wanted_unsafe(checked_lock& lock) noexcept {
    if (!save_wanted) return;
    // Without a folder a save does nothing; the next save after one is set writes it all.
    if (!storage_path) {
        save_wanted = false;
        return;
    }
    // A refresh in flight saves what is wanted when it ends.
    if (refresh_in_flight) return;
    try {
        if (request_thread.is_current_unsafe()) {
            // The request thread waits for a host's write to end, writes, and
            // keeps the lock only while it goes straight on to another update.
            take_save_lock_unsafe(lock);
            (void)write_once_unsafe(lock);
            if (save_lock_waiters > 0 || !update_due_now_unsafe()) release_save_lock_unsafe();
            return;
        }
        if (saving != save_holder::none) return;  // its holder writes it
        take_save_lock_unsafe(lock);
    } catch (const std::exception& error) {
        diagnostics::log_failure(save_storage_tag, "Cache file not written: {}", error.what());
        return;
    }
    // A host thread writes its own change, and what came meanwhile only while
    // nobody else will: a thread waiting for the lock, a refresh in flight or
    // the request thread takes the rest, so that no host call goes on writing
    // for others.
    while (write_once_unsafe(lock) && save_wanted && save_lock_waiters == 0 && !refresh_in_flight) {
        // A request thread that is not stopping writes at its next pass or wait.
        if (request_thread.running_unsafe() && !stop_requested) {
            wake_condition.notify_one();
            break;
        }
    }
    release_save_lock_unsafe();
}

void settings_provider_impl::take_save_lock_unsafe(checked_lock& lock) {
    const bool on_request_thread = request_thread.is_current_unsafe();
    // A listener's call on the request thread, which holds the lock already.
    if (on_request_thread && saving == save_holder::request_thread) return;
    if (saving != save_holder::none) {
        ++save_lock_waiters;
        struct waited {
            int& waiters;
            ~waited() { --waiters; }
        } counted{save_lock_waiters};
        // The predicate reads state the lock guards; the analysis cannot see the lock there.
        lock.wait(save_lock_released,
                  [this]() SPLITRUN_NO_THREAD_SAFETY_ANALYSIS { return saving == save_holder::none; });
    }
    saving = on_request_thread ? save_holder::request_thread : save_holder::host;
}

void settings_provider_impl::release_save_lock_unsafe() noexcept {
    saving = save_holder::none;
    save_lock_released.notify_all();
}

void settings_provider_impl::save_at_pass_start_unsafe() noexcept {
    // What it holds meanwhile goes with its next update's save, or is written
    // before it waits.
    if (saving == save_holder::request_thread && save_lock_waiters > 0) release_save_lock_unsafe();
}

bool settings_provider_impl::settle_saves_unsafe(checked_lock& lock) noexcept {
    if (saving == save_holder::host || refresh_in_flight) return false;
    if (saving == save_holder::none && !save_wanted) return false;
    saving = save_holder::request_thread;
    bool wrote = false;
    while (save_wanted && save_lock_waiters == 0 && write_once_unsafe(lock)) wrote = true;
    release_save_lock_unsafe();
    return wrote;
}

void settings_provider_impl::flush_saves_unsafe(checked_lock& lock) {
    take_save_lock_unsafe(lock);
    // One snapshot holds every change made so far; one made during its write
    // races the change of folder and goes with the next save.
    (void)write_once_unsafe(lock);
    release_save_lock_unsafe();
}

bool settings_provider_impl::write_once_unsafe(checked_lock& lock) noexcept {
    if (!save_wanted || !storage_path) return false;
    save_wanted = false;
    save_result result;
    result.report.outcome = file_outcome::failed;
    try {
        if (read_unread_storage_unsafe(lock)) {
            result = write_snapshot_unsafe(lock);
        } else {
            result.failure.step = save_step::unread;
            result.logged = save_failures.worth_logging(result.failure, now_ticks());
            if (result.logged)
                diagnostics::log_failure(
                    save_storage_tag,
                    "Cache file not written: {} could not be read, and a save would replace "
                    "what it holds; kept in memory until it can be",
                    to_utf8(file_in(*storage_path, storage_file_name)));
            result.report = failed_save_report(
                "not written: the file there could not be read, and a save would replace what it holds");
        }
    } catch (const std::exception& error) {
        if (result.failure.step == save_step::none) result.failure.step = save_step::snapshot;
        result.logged = save_failures.worth_logging(result.failure, now_ticks());
        if (result.logged)
            diagnostics::log_failure(save_storage_tag, "Failed to write cache file: {}", error.what());
    }
    record_save_unsafe(result);
    note_storage_saved_unsafe(std::move(result.report));
    return true;
}

settings_provider_impl::save_result settings_provider_impl::write_snapshot_unsafe(checked_lock& lock) {
    // Copies: the settings are shared, the fields and ids copied.
    const storage_snapshot snapshot{*storage_path, data, save_failures};
    const unlocked_scope unlocked(lock);
    return write_storage_file(snapshot);
}

void settings_provider_impl::record_save_unsafe(const save_result& result) noexcept {
    if (result.failure.step == save_step::none) {
        if (const unsigned failed = save_failures.written(); failed > 0)
            diagnostics::log_message(
                save_storage_tag, "Cache file written after {} failed saves: what was held is saved", failed);
        return;
    }
    const bool first = !save_failures.pending();
    const unsigned unlogged = save_failures.unlogged();
    const std::int64_t now = now_ticks();
    save_failures.failed(result.failure, now, result.logged);
    if (saves_closing) {
        diagnostics::log_failure(save_storage_tag,
                                 "Cache file not written before the provider was destroyed: the changes "
                                 "since the last save are lost");
        return;
    }
    const std::int64_t pause_seconds = (save_failures.next_retry(now) - now) / ticks_per_second;
    if (result.logged && first)
        diagnostics::log_message(
            save_storage_tag, "Kept in memory: saved again in {} s, or with the next change", pause_seconds);
    else if (result.logged)
        diagnostics::log_failure(save_storage_tag,
                                 "Cache file still not written after {} failed saves ({} not logged): saved "
                                 "again in {} s, or with the next change",
                                 save_failures.failures(), unlogged, pause_seconds);
    wake_save_retries_unsafe();
}

bool settings_provider_impl::request_thread_retries_saves_unsafe() const {
    return request_thread.running_unsafe() && !stop_requested;
}

void settings_provider_impl::wake_save_retries_unsafe() noexcept {
    if (request_thread_retries_saves_unsafe()) {
        wake_condition.notify_one();  // it waits for the retry from now on
        return;
    }
    if (saves_closing) return;
    try {
        save_retry_thread.start_unsafe([this] { save_retry_main(); });
    } catch (const std::exception& error) {
        diagnostics::log_failure(save_storage_tag,
                                 "No thread to save the cache file again ({}): the next save does",
                                 error.what());
        return;
    }
    save_retry_wake.notify_one();
}

bool settings_provider_impl::want_due_retry_unsafe() noexcept {
    if (save_wanted || !save_failures.retry_due(now_ticks())) return false;
    save_wanted = true;
    return true;
}

void settings_provider_impl::save_retry_main() noexcept {
    // The lock is held throughout but for the waits and the writes; the
    // analysis cannot follow it into the guard's call of the lambda.
    run_guarded(save_storage_tag, "Exception", [this]() SPLITRUN_NO_THREAD_SAFETY_ANALYSIS {
        checked_lock lock(state_mutex);
        while (!saves_closing) {
            const bool mine = !request_thread_retries_saves_unsafe();
            if (mine && want_due_retry_unsafe()) {
                save_if_wanted_unsafe(lock);
                continue;
            }
            // Whatever changes what is to be done here wakes it: a failure
            // recorded, the request thread ending, destruction.
            const std::int64_t now = now_ticks();
            const bool retry_ahead = mine && !save_wanted && save_failures.pending();
            const std::int64_t until =
                retry_ahead ? save_failures.next_retry(now) : saturating_add(now, one_day_ticks);
            lock.wait_until(save_retry_wake, to_time_point(until));
        }
        save_retry_thread.finished_unsafe();
    });
}

void settings_provider_impl::stop_save_retries() {
    {
        checked_lock lock(state_mutex);
        saves_closing = true;
    }
    save_retry_wake.notify_all();
    save_retry_thread.join(save_storage_tag);
}

void settings_provider_impl::save_before_destruction() noexcept {
    run_guarded(save_storage_tag, "Exception", [this]() SPLITRUN_NO_THREAD_SAFETY_ANALYSIS {
        checked_lock lock(state_mutex);
        if (!save_failures.pending() && !save_wanted) return;
        save_wanted = true;
        flush_saves_unsafe(lock);
    });
}

settings_provider_impl::save_result settings_provider_impl::write_storage_file(
    const storage_snapshot& snapshot) const noexcept {
    save_result result;
    result.report.outcome = file_outcome::failed;  // until written
    // A failure like the last one logged is logged again only after a while.
    const auto failed = [&](save_step step, std::uint32_t code = 0) {
        result.failure = {step, code};
        result.logged = snapshot.history.worth_logging(result.failure, now_ticks());
        return result.logged;
    };
    try {
        const std::wstring path = file_in(snapshot.folder, storage_file_name);
        // Written in pieces, the settings' texts straight from where they are
        // held: a large document is never held whole beside them.
        const auto document = storage_document_of(snapshot.data);
        if (!document) {
            // Logged by the writer; the file on disk stays as it was.
            result.failure = {save_step::document, 0};
            result.logged = true;
            result.report = failed_save_report("the storage document could not be made (see the log)");
            return result;
        }
        // A file that could not be read back would lose everything at the next start.
        if (document->size() > max_storage_file_bytes) {
            if (failed(save_step::document, 1))
                diagnostics::log_failure(save_storage_tag,
                                         "Cache file not written: {} bytes, more than the limit of {}",
                                         document->size(), max_storage_file_bytes);
            result.report = failed_save_report(fmt::format("not written: {} bytes, more than the limit of {}",
                                                           document->size(), max_storage_file_bytes));
            return result;
        }
        // Temporaries are swept where they are made, so that a start does
        // not pay for listing the folder.
        replace_options options;
        options.sweep_older_than_seconds = stale_temporary_age_seconds;
        const auto write = [&] {
            return replace_file_contents(
                path,
                [&document](content_sink& sink) {
                    auto out = [&sink](std::string_view piece) { sink.append(piece); };
                    document->write(out);
                    return true;
                },
                options);
        };
        write_outcome outcome = write();
        // A folder named but never made (a first start, an installer that
        // left it out) is made, every level of it, rather than losing every
        // save until someone notices.
        if (outcome.result == write_result::open_failed && is_missing_folder(outcome.error)) {
            if (auto failure = make_folders(snapshot.folder)) {
                if (failed(save_step::open, failure->code))
                    diagnostics::log_failure(save_storage_tag, "Storage folder could not be made: {}",
                                             describe(*failure));
                result.report = failed_save_report(*failure);
                return result;
            }
            diagnostics::log_message(save_storage_tag, "Storage folder made: {}", to_utf8(snapshot.folder));
            outcome = write();
        }
        if (outcome.stale_removed > 0)
            diagnostics::log_message(save_storage_tag, "Removed {} temporary files left by interrupted saves",
                                     outcome.stale_removed);
        if (outcome.result == write_result::written) {
            if (outcome.rename_attempts > 1)
                diagnostics::log_message(
                    save_storage_tag, "Cache file written after {} attempts: {} was held by another program",
                    outcome.rename_attempts, to_utf8(path));
            result.report = {file_outcome::done, 0, {}, 0};
            return result;
        }
        const bool open_failed = outcome.result == write_result::open_failed;
        if (failed(open_failed ? save_step::open : save_step::write, outcome.error.code)) {
            if (outcome.rename_attempts > 1)
                diagnostics::log_failure(
                    save_storage_tag,
                    "Cache file not written after {} attempts: {} was held by another program",
                    outcome.rename_attempts, to_utf8(path));
            diagnostics::log_failure(save_storage_tag, "{}: {}",
                                     open_failed ? "Failed to open cache file" : "Failed to write cache file",
                                     describe(outcome.error));
        }
        result.report = failed_save_report(outcome.error);
    } catch (const std::exception& error) {
        // Without memory even for the reason: the outcome alone.
        result.report = storage_file_report{};
        result.report.outcome = file_outcome::failed;
        if (result.failure.step == save_step::none) result.failure.step = save_step::unexpected;
        if (failed(result.failure.step, result.failure.code))
            diagnostics::log_failure(save_storage_tag, "Failed to write cache file: {}", error.what());
    }
    return result;
}

}  // namespace splitrun
