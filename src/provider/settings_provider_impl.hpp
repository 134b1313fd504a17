#pragma once
// The provider the library hands to hosts: its state, the locks that guard it,
// and the private steps behind the nineteen operations, grouped by the file
// that holds them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <splitrun/settings_provider.hpp>
#include <splitrun/settings_status.hpp>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cloud/cirrox_service.hpp"
#include "diagnostics/log_hooks.hpp"
#include "events/tolva_service.hpp"
#include "platform/files/file_io.hpp"
#include "platform/system/checked_mutex.hpp"
#include "provider/background_thread.hpp"
#include "provider/listener_registry.hpp"
#include "provider/published_state.hpp"
#include "provider/refresh_history.hpp"
#include "provider/request_schedule.hpp"
#include "provider/save_retries.hpp"
#include "provider/status_listeners.hpp"
#include "settings/provider_config.hpp"
#include "settings/storage_file.hpp"

namespace splitrun {

// What became of reading one of the storage folder's files.
enum class file_load {
    read,    // read through to its end
    absent,  // neither the file nor its folder exists: nothing is stored there
    partly,  // read, but a value in it was refused: what came before it applies
    failed,  // it may exist but could not be read (locked, denied, gone): nothing of it applies
};

// The overrides file of a storage folder: the stamp it had when it was last
// read (none: absent) and the overrides it gave (none: absent, invalid, or
// not taken by this build).
struct overrides_file_state {
    std::optional<file_stamp> stamp;
    std::optional<overrides> active;
};

// What the host and the cloud changed since a folder was set whose storage
// file could not be read: it stays over the file's content when the file is
// read at last.
// The last read or write of the storage file, for the status snapshot.
struct storage_file_report {
    std::int32_t outcome = file_outcome::none;
    std::uint32_t system_error = 0;
    std::string reason;
    std::int64_t time_ms = 0;
};

// What the status snapshot says, as the provider holds it: the snapshot's
// values with its texts in strings of the library's own.
struct status_facts {
    std::int32_t state = provider_state::starting;
    std::int64_t last_success_time = 0;
    std::int64_t last_failure_time = 0;
    std::int32_t last_failure_status = 0;
    storage_file_report storage_load;
    storage_file_report storage_save;
    std::string storage_folder;
    std::int32_t event_library = library_state::not_loaded;
    std::string event_library_reason;
    std::int32_t overrides = overrides_state::not_in_this_build;
    std::int32_t overrides_mode = 0;
    std::uint32_t overridden_settings = 0;
    std::int32_t testcase_ids_forced = 0;
    std::string last_failure_reason;

    // A change for the status listeners: anything but the times.
    [[nodiscard]] bool same_apart_from_times(const status_facts& other) const;
};

struct unread_storage {
    bool app_version_changed = false;
    bool settings_replaced = false;
    std::unordered_set<std::string> fields_changed;
};

// The one object the library builds. Members are declared in construction
// order; every shared member names the lock that guards it. Steps whose
// names end in _unsafe run with state_mutex held by their caller.
//
// The object has two interfaces: the provider's nineteen operations (its
// primary base, at the object's own address) and the status interface (a
// second base with its own table). The interface operations
// (provider_operations.cpp) only guard the boundary: each runs one private step below and turns whatever that
// step throws into the operation's failure value. No step calls an interface operation, so no failure is
// swallowed by an inner guard.
class settings_provider_impl final : public settings_provider, public settings_status {
public:
    // A provider as the library hands one out: its storage filled with zero
    // bytes before its constructor runs, released again if that throws.
    static settings_provider_impl* create();
    // Destroys and frees a provider made by create(). Called from one of its
    // own listeners (on its request thread), it cannot join that thread: the
    // thread finishes the destruction once the listener's callback has
    // returned, and the publication calls no further listener.
    static void destroy(settings_provider_impl* provider) noexcept;

    settings_provider_impl();
    ~settings_provider_impl();
    settings_provider_impl(const settings_provider_impl&) = delete;
    settings_provider_impl& operator=(const settings_provider_impl&) = delete;

    void* query_interface(interface_id id) override;
    std::int32_t get_values(settings_visitor& visitor, std::uint32_t timeout_ms,
                            std::int32_t cached_only) override;
    std::int32_t get_values(settings_visitor& visitor, std::int32_t cached_only) override;
    std::int32_t get_value(const char* name, string& value, std::uint32_t timeout_ms,
                           std::int32_t cached_only) override;
    std::int32_t get_value(const char* name, string& value, std::int32_t cached_only) override;
    std::int32_t get_testcase_ids(string_list& ids) override;
    void set_storage_path(const wchar_t* path) override;
    std::int32_t set_anon_id(const char* value) override;
    std::int32_t set_app_id(const char* app_id) override;
    std::int32_t set_app_version(const char* version) override;
    std::int32_t set_update_interval(std::uint32_t interval_ms) override;
    void set_field(const char* name, const char* value) override;
    void remove_field(const char* name) override;
    std::int32_t enable_tolva_report(const char* api_key, const char* event_app_id) override;
    void disable_tolva_report() override;
    void add_listener(settings_listener* listener) override;
    void remove_listener(settings_listener* listener) override;
    void start_request_thread() override;
    void stop_request_thread() override;

    std::int32_t get_status(status_snapshot& snapshot) override;
    std::int32_t allow_overrides(std::int32_t allowed) override;
    std::int32_t get_value_source(const char* name, std::int32_t& origin) override;
    std::int32_t add_status_listener(status_listener* listener) override;
    std::int32_t remove_status_listener(status_listener* listener) override;
    std::int32_t set_log_hook(log_hook* hook, std::int32_t level) override;
    std::int32_t overrides_forcing_values(std::int32_t& forcing) override;

private:
    using id_set = std::unordered_set<std::string>;

    // Value reads (provider_reads.cpp). Cached reads answer from the
    // published state and take no provider lock; a read with cached_only
    // zero refreshes first.
    std::int32_t read_values(settings_visitor& visitor, std::optional<std::uint32_t> timeout_ms,
                             std::int32_t cached_only) SPLITRUN_EXCLUDES(state_mutex);
    // The time-out by reference: an optional passed by value is put
    // together in memory a byte at a time and read back as one word, a
    // load that then waits for the stores (a cached read of a missing name,
    // natively: 15.5 ns so, 12 ns by reference).
    std::int32_t read_value(const char* name, string& value, const std::optional<std::uint32_t>& timeout_ms,
                            std::int32_t cached_only) SPLITRUN_EXCLUDES(state_mutex);
    std::int32_t read_testcase_ids(string_list& ids) SPLITRUN_EXCLUDES(state_mutex);
    // 0 when the settings were refreshed (or a refresh in flight asked with
    // the same parameters and succeeded), 5 otherwise.
    std::int32_t refresh_for_read(std::optional<std::uint32_t> timeout_ms) SPLITRUN_EXCLUDES(state_mutex);
    std::int32_t refresh_for_read_unsafe(checked_lock& lock, std::optional<std::uint32_t> timeout_ms)
        SPLITRUN_REQUIRES(state_mutex);

    // Request parameters and reporting (provider_setters.cpp).
    void use_storage_folder(const wchar_t* path) SPLITRUN_EXCLUDES(state_mutex);
    std::int32_t store_anon_id(const char* value) SPLITRUN_EXCLUDES(state_mutex);
    std::int32_t store_app_id(const char* app_id) SPLITRUN_EXCLUDES(state_mutex);
    std::int32_t store_app_version(const char* version) SPLITRUN_EXCLUDES(state_mutex);
    std::int32_t store_update_interval(std::uint32_t interval_ms) SPLITRUN_EXCLUDES(state_mutex);
    void store_field(const char* name, const char* value) SPLITRUN_EXCLUDES(state_mutex);
    void erase_field(const char* name) SPLITRUN_EXCLUDES(state_mutex);
    std::int32_t enable_reporting(const char* api_key, const char* event_app_id)
        SPLITRUN_EXCLUDES(state_mutex);
    void disable_reporting() SPLITRUN_EXCLUDES(state_mutex);
    // One build of the event client, made without the provider lock.
    struct event_client_build {
        std::exception_ptr library_refused;  // this provider could not have the library before
        std::uint64_t app_id_handovers = 0;  // when the build started
        std::unique_ptr<tolva_service> client;
        std::exception_ptr library_failure;  // why the library could not be had now
    };
    void build_event_client(const char* api_key, const char* event_app_id, event_client_build& build) noexcept
        SPLITRUN_EXCLUDES(state_mutex);
    // Hands the configured application id to the event client, if there is one.
    void hand_app_id_to_event_client_unsafe() noexcept SPLITRUN_REQUIRES(state_mutex);

    // The files of the storage folder (provider_storage.cpp). The two readers
    // read the files of `folder` into records of their own, without any lock,
    // which the caller commits as a whole; a file read only in part still
    // supplies what it read, and its reader has logged why it stopped.
    [[nodiscard]] file_load load_config_from_file(const std::wstring& folder, provider_config& target) const;
    [[nodiscard]] file_load load_module_data_from_file(const std::wstring& folder, storage_update& target,
                                                       storage_file_report* report = nullptr) const;

    // Saving the storage file (provider_storage.cpp). A change of what the
    // file holds is made under the provider lock and marks the state as to be
    // saved (save_wanted). The file is written by the holder of the save
    // lock, one writer at a time, from a snapshot taken under the provider
    // lock and written without it: each write holds the state of a later
    // commit than the one before, so the writes follow the commits and the
    // last one holds the last committed state. A host thread that finds a
    // refresh in flight or the save lock held leaves its change to them:
    // they write what is wanted before they let go, so no host call waits
    // for a write of another's. After a save of its own, the request thread
    // keeps the save lock while it goes straight on to its next update (its
    // publication included), so that updates saved back to back are written
    // by it alone, a setter's change with the next of them; otherwise it
    // lets go at once, and a host thread then writes its own change itself.
    //
    // A write that fails leaves the state marked as unsaved (save_failures):
    // the next save of any kind writes it, and so does a retry after a pause
    // that doubles up to a minute, made by the request thread while it runs
    // and is not stopping, else by the save retry thread, which is started at
    // the first such failure and lives until the provider goes. Destruction
    // makes one last attempt.
    enum class save_holder { none, host, request_thread };
    struct storage_snapshot {
        std::wstring folder;
        module_data data;
        failed_saves history;  // what the log has been told of failures before this write
    };
    struct save_result {
        save_failure failure;  // step none: written
        bool logged = false;   // the failure was logged where it happened
        storage_file_report report;
    };
    // Marks the state as to be saved, then saves it unless another will.
    void save_changes_unsafe(checked_lock& lock) noexcept SPLITRUN_REQUIRES(state_mutex);
    // What the thread that changed the state or ended a refresh does: saves
    // what is wanted unless a refresh in flight or the holder of the save
    // lock will. A host thread writes its own change and leaves what comes
    // meanwhile to others where there are any; the request thread waits for a
    // host's write to end and keeps the lock afterwards.
    void save_if_wanted_unsafe(checked_lock& lock) noexcept SPLITRUN_REQUIRES(state_mutex);
    // The request thread at the start of each pass: lets the lock go to a
    // thread that waits for it.
    void save_at_pass_start_unsafe() noexcept SPLITRUN_REQUIRES(state_mutex);
    // The request thread before it waits and when it ends: writes what is
    // wanted and lets the lock go. True when it wrote, letting the provider
    // lock go meanwhile.
    [[nodiscard]] bool settle_saves_unsafe(checked_lock& lock) noexcept SPLITRUN_REQUIRES(state_mutex);
    // Waits for the save lock and writes what is wanted (a folder about to change).
    void flush_saves_unsafe(checked_lock& lock) SPLITRUN_REQUIRES(state_mutex);
    // Takes the save lock for this thread, waiting for another holder to let
    // go: a host writer after its current write, the request thread at its
    // next pass or wait.
    void take_save_lock_unsafe(checked_lock& lock) SPLITRUN_REQUIRES(state_mutex);
    void release_save_lock_unsafe() noexcept SPLITRUN_REQUIRES(state_mutex);
    // As the holder: one snapshot of what is wanted, written without the
    // provider lock. False when nothing was wanted; a failure on the way is
    // logged and leaves the state unsaved, for a retry or the next save.
    bool write_once_unsafe(checked_lock& lock) noexcept SPLITRUN_REQUIRES(state_mutex);
    // Writes the storage document of the snapshot, making its folder when
    // that is missing; a failure is logged unless it repeats one logged
    // lately. No lock: the snapshot is the writer's own.
    [[nodiscard]] save_result write_storage_file(const storage_snapshot& snapshot) const noexcept;
    // The holder's write of what is held now, without the provider lock.
    [[nodiscard]] save_result write_snapshot_unsafe(checked_lock& lock) SPLITRUN_REQUIRES(state_mutex);
    // Counts a write's outcome, logs the end of a run of failures or what
    // follows one, and has the retry made.
    void record_save_unsafe(const save_result& result) noexcept SPLITRUN_REQUIRES(state_mutex);
    // The request thread makes the retries while it runs and is not
    // stopping; otherwise the save retry thread, started here if need be.
    [[nodiscard]] bool request_thread_retries_saves_unsafe() const SPLITRUN_REQUIRES(state_mutex);
    void wake_save_retries_unsafe() noexcept SPLITRUN_REQUIRES(state_mutex);
    // A failed save whose retry is due is wanted again; true when it is.
    bool want_due_retry_unsafe() noexcept SPLITRUN_REQUIRES(state_mutex);
    void save_retry_main() noexcept SPLITRUN_EXCLUDES(state_mutex);
    // At destruction: no retry from now on, the retry thread joined, then one
    // last attempt at what is still unsaved.
    void stop_save_retries() SPLITRUN_EXCLUDES(state_mutex);
    void save_before_destruction() noexcept SPLITRUN_EXCLUDES(state_mutex);
    // A folder whose storage file could not be read is read again before
    // anything is saved into it, without the provider lock: true once it has
    // been (what it holds is merged in), false while it still cannot be (the
    // save must then not replace it).
    [[nodiscard]] bool read_unread_storage_unsafe(checked_lock& lock) SPLITRUN_REQUIRES(state_mutex);
    // Puts what the file holds under what changed since the folder was set.
    void merge_unread_storage_unsafe(storage_update&& from_file) SPLITRUN_REQUIRES(state_mutex);
    // Records what the host changes while the folder's storage file is
    // unread, so that the file's content can be put under it once read.
    void note_app_version_changed_unsafe() SPLITRUN_REQUIRES(state_mutex);
    void note_field_changed_unsafe(const std::string& name) SPLITRUN_REQUIRES(state_mutex);
    void note_settings_replaced_unsafe() SPLITRUN_REQUIRES(state_mutex);

    // The status interface (provider_status.cpp).
    std::int32_t fill_status(status_snapshot& snapshot) SPLITRUN_EXCLUDES(state_mutex);
    std::int32_t permit_overrides(std::int32_t allowed) SPLITRUN_EXCLUDES(state_mutex);
    std::int32_t find_value_origin(const char* name, std::int32_t& origin) SPLITRUN_EXCLUDES(state_mutex);
    void note_refresh_succeeded_unsafe() noexcept SPLITRUN_REQUIRES(state_mutex);
    void note_refresh_failed_unsafe(std::string_view reason) noexcept SPLITRUN_REQUIRES(state_mutex);
    void note_storage_loaded_unsafe(storage_file_report report) noexcept SPLITRUN_REQUIRES(state_mutex);
    void note_storage_saved_unsafe(storage_file_report report) noexcept SPLITRUN_REQUIRES(state_mutex);
    [[nodiscard]] status_facts status_facts_unsafe() const SPLITRUN_REQUIRES(state_mutex);
    std::int32_t register_status_listener(status_listener* listener) SPLITRUN_EXCLUDES(state_mutex);
    std::int32_t unregister_status_listener(status_listener* listener) SPLITRUN_EXCLUDES(state_mutex);
    std::int32_t use_log_hook(log_hook* hook, std::int32_t level) SPLITRUN_EXCLUDES(state_mutex);
    std::int32_t tell_overrides_forcing(std::int32_t& forcing) noexcept;
    // Something the snapshot says may have changed on a host thread: the
    // request thread looks, and tells.
    void status_may_have_changed_unsafe() noexcept SPLITRUN_REQUIRES(state_mutex);
    // The request thread, before it waits: tells the status listeners when
    // what the snapshot says changed since it last told them, letting the
    // provider lock go meanwhile. True when it told.
    [[nodiscard]] bool tell_status_change_unsafe(checked_lock& lock) SPLITRUN_REQUIRES(state_mutex);

    // The overrides file (provider_overrides.cpp), once the host allowed
    // overrides: read when the folder is set or overrides are allowed, and
    // again at each refresh and each pass of the request thread (at least
    // once a second) when its size or last-write time changed.
    // True when what is forced changed (it was edited, removed or made), and
    // the published state has then been made again.
    [[nodiscard]] bool overrides_changed_unsafe() SPLITRUN_REQUIRES(state_mutex);
    // The overrides file of `folder` as it is now (logged when present).
    // Nothing of it is read until the host allows overrides (`allowed`).
    [[nodiscard]] overrides_file_state read_overrides_in(const std::wstring& folder, bool allowed) const;
    // The request thread looks each second whether the file was made, edited
    // or removed.
    [[nodiscard]] bool watching_overrides_unsafe() const SPLITRUN_REQUIRES(state_mutex);
    // No request is made: the forced and stored values serve every read.
    [[nodiscard]] bool serving_locally_unsafe() const SPLITRUN_REQUIRES(state_mutex);
    // What readers are to see of `stored` with what is forced now.
    // Publishes what readers are to see with `next` forced, keeping
    // overrides_forcing in step with it.
    void publish_forced_unsafe(published_state::pointer view, const std::optional<overrides>& next)
        SPLITRUN_REQUIRES(state_mutex);
    [[nodiscard]] published_state::pointer view_with_overrides_unsafe(const stored_settings* stored) const
        SPLITRUN_REQUIRES(state_mutex);

    // The settings update (settings_update.cpp): refreshes run one at a
    // time; the lock is held to prepare the request and to commit the
    // answer, and released while the cloud is waited for, asked and its
    // answer read.
    enum class refresh_outcome {
        committed,   // this refresh's answer is the stored one now
        adopted,     // a refresh in flight asked the same and succeeded
        superseded,  // the request thread's: another refresh ran meanwhile
        local,       // overrides serve locally: no request made, nothing new
        failed,      // nothing changed (logged where it failed)
    };
    enum class refresh_origin { host_read, request_thread };
    [[nodiscard]] refresh_outcome update_settings_unsafe(checked_lock& lock,
                                                         std::optional<std::uint32_t> timeout_ms,
                                                         refresh_origin origin)
        SPLITRUN_REQUIRES(state_mutex);
    // Puts the answer in place and reports a change of the ids; returns what it replaced.
    [[nodiscard]] std::optional<stored_settings> commit_answer_unsafe(stored_settings record)
        SPLITRUN_REQUIRES(state_mutex);
    void end_refresh_unsafe(std::uint64_t number, bool committed, std::uint64_t parameters) noexcept
        SPLITRUN_REQUIRES(state_mutex);
    void report_testcase_change_unsafe(const id_set& old_ids) noexcept SPLITRUN_REQUIRES(state_mutex);
    // What a request sends changed: a refresh in flight no longer answers
    // for a read that starts now.
    void request_parameters_changed_unsafe() noexcept SPLITRUN_REQUIRES(state_mutex);

    // Marks the provider for destruction by its request thread when called
    // on that thread (a listener's call); false otherwise.
    [[nodiscard]] bool defer_destruction_to_own_thread() noexcept SPLITRUN_EXCLUDES(state_mutex);
    // The request thread's last step after such a call: the provider goes.
    void finish_destruction_on_own_thread() noexcept;

    // The background thread's work (provider_schedule.cpp).
    void start_thread() SPLITRUN_EXCLUDES(state_mutex);
    void start_thread_unsafe() SPLITRUN_REQUIRES(state_mutex);
    void stop_thread() SPLITRUN_EXCLUDES(state_mutex);
    void request_thread_main() noexcept SPLITRUN_EXCLUDES(state_mutex);
    [[nodiscard]] bool run_request_pass() SPLITRUN_EXCLUDES(state_mutex);
    void run_schedule_step(checked_lock& lock) SPLITRUN_REQUIRES(state_mutex);
    [[nodiscard]] schedule_state schedule_state_unsafe() const SPLITRUN_REQUIRES(state_mutex);
    // The request thread goes straight on to another update: it is due already.
    [[nodiscard]] bool update_due_now_unsafe() const SPLITRUN_REQUIRES(state_mutex);
    void notify_listeners(checked_lock& lock) SPLITRUN_REQUIRES(state_mutex);
    void wait_until(checked_lock& lock, std::int64_t deadline) SPLITRUN_REQUIRES(state_mutex);
    void pause_after_failure() SPLITRUN_EXCLUDES(state_mutex);

    std::unique_ptr<cirrox_service> cloud_client;  // set once by the constructor
    std::unique_ptr<tolva_service> event_client SPLITRUN_GUARDED_BY(state_mutex);
    // While enable_tolva_report builds the client without the provider lock.
    bool event_client_building SPLITRUN_GUARDED_BY(state_mutex) = false;
    // Why this provider could not have the event library, which it then
    // does not try to load again.
    std::exception_ptr event_library_refused SPLITRUN_GUARDED_BY(state_mutex);
    // Counts the hand-overs of the application id, made or due.
    std::uint64_t app_id_handovers SPLITRUN_GUARDED_BY(state_mutex) = 0;
    checked_mutex state_mutex;                      // the provider lock
    std::condition_variable wake_condition;         // waited on with state_mutex
    background_thread request_thread{state_mutex};  // the thread and its lifecycle
    listener_registry listeners;                    // synchronised by itself, never with state_mutex held
    bool stop_requested SPLITRUN_GUARDED_BY(state_mutex) = false;
    bool destroy_pending SPLITRUN_GUARDED_BY(state_mutex) =
        false;  // by a listener: the request thread destroys
    bool notify_pending SPLITRUN_GUARDED_BY(state_mutex) = false;
    provider_config config SPLITRUN_GUARDED_BY(state_mutex);
    // What the storage file holds: the stored settings, the application
    // version and the request fields.
    module_data data SPLITRUN_GUARDED_BY(state_mutex);
    std::optional<std::wstring> storage_path SPLITRUN_GUARDED_BY(state_mutex);
    // The overrides file of `storage_path`, read only once the host allowed it.
    overrides_file_state forced SPLITRUN_GUARDED_BY(state_mutex);
    bool overrides_allowed SPLITRUN_GUARDED_BY(state_mutex) = false;
    // What the status snapshot tells of refreshes and of the storage file.
    refresh_history refreshes SPLITRUN_GUARDED_BY(state_mutex);
    storage_file_report storage_loaded SPLITRUN_GUARDED_BY(state_mutex);
    storage_file_report storage_saved SPLITRUN_GUARDED_BY(state_mutex);
    // The stored settings are the cloud's answer of this run, not the storage file's.
    // Written under state_mutex, read without it by get_value_source.
    std::atomic<bool> stored_from_answer{false};
    // An override serves some setting now; written under state_mutex, read
    // without it (the typed reads ask after every value they find).
    std::atomic<bool> overrides_forcing{false};
    // While the storage file of `storage_path` could not be read.
    std::optional<unread_storage> storage_unread SPLITRUN_GUARDED_BY(state_mutex);
    std::int32_t random_request_delay SPLITRUN_GUARDED_BY(state_mutex) = 0;          // seconds
    std::optional<std::int64_t> thread_start_time SPLITRUN_GUARDED_BY(state_mutex);  // ticks
    bool initial_delay_pending SPLITRUN_GUARDED_BY(state_mutex) = true;
    // The request thread's last failed update while nothing was stored: the
    // next waits an interval, whatever wakes the thread meanwhile.
    std::optional<std::int64_t> failed_attempt_without_settings SPLITRUN_GUARDED_BY(state_mutex);
    bool tolva_report_enabled SPLITRUN_GUARDED_BY(state_mutex) = false;

    // The refresh in flight and the one that ended last.
    struct refresh_record {
        std::uint64_t number = 0;  // refreshes are numbered as they start
        bool committed = false;
        std::uint64_t parameters = 0;  // parameters_version it asked with
    };
    bool refresh_in_flight SPLITRUN_GUARDED_BY(state_mutex) = false;
    std::uint64_t refreshes_started SPLITRUN_GUARDED_BY(state_mutex) = 0;
    refresh_record last_refresh SPLITRUN_GUARDED_BY(state_mutex);
    std::uint64_t parameters_version SPLITRUN_GUARDED_BY(state_mutex) = 0;
    std::condition_variable refresh_ended;  // waited on with state_mutex
    // The save lock, taken and let go under the provider lock and held while
    // the storage file is written without it.
    save_holder saving SPLITRUN_GUARDED_BY(state_mutex) = save_holder::none;
    bool save_wanted SPLITRUN_GUARDED_BY(state_mutex) = false;   // changed since the last snapshot written
    int save_lock_waiters SPLITRUN_GUARDED_BY(state_mutex) = 0;  // threads that wait for the save lock
    std::condition_variable save_lock_released;                  // waited on with state_mutex
    failed_saves save_failures SPLITRUN_GUARDED_BY(state_mutex);
    bool saves_closing SPLITRUN_GUARDED_BY(state_mutex) = false;  // destruction: no more retries
    std::condition_variable save_retry_wake;                      // waited on with state_mutex
    background_thread save_retry_thread{state_mutex};
    // Set by a stop: the request thread's wait for the cloud ends at once.
    std::atomic<bool> cloud_wait_abandoned{false};
    // What cached reads and listeners see; synchronised by itself.
    published_state published;
    // What the status listeners were last told of: at first what a new
    // provider says, which is no change.
    status_facts status_told SPLITRUN_GUARDED_BY(state_mutex);
    status_listener_registry status_listeners;  // synchronised by itself, never with state_mutex held
    // This provider's log hook: lines go to it on a thread of its own.
    diagnostics::log_hook_channel hook_channel;
};

}  // namespace splitrun
