// One settings update: ask the cloud, take the answer apart, replace the
// stored settings, report a change of the test-case ids, save.
#include "diagnostics/log.hpp"
#include "platform/clock.hpp"
#include "provider/operation_tags.hpp"
#include "provider/settings_provider_impl.hpp"
#include "settings/server_response.hpp"

namespace splitrun {

namespace {
constexpr std::uint32_t default_request_timeout_ms = 5000;
}  // namespace

int settings_provider_impl::update_settings_unsafe(std::optional<std::uint32_t> timeout_ms) {
    if (!config.app_id || !data.app_version) return 1;
    const id_set old_ids = data.stored ? data.stored->ids : id_set{};
    const std::uint32_t timeout =
        timeout_ms.value_or(config.request_timeout.value_or(default_request_timeout_ms));
    auto answer = cloud_client->request_settings(config.app_id->c_str(), data.app_version->c_str(),
                                                 data.fields, timeout);
    if (!answer) return 1;
    const int parsed = parse_server_response(*answer);
    std::string().swap(*answer);  // not held while the storage document is written
    if (parsed != 0) return 1;
    // From here on nothing throws: the new answer is kept and saved.
    if (testcase_ids_changed(old_ids, data.stored->ids)) report_testcase_change_unsafe(old_ids);
    // The answer is held either way; a save that failed has said why, and the
    // next update saves again.
    (void)save_module_data_to_file();
    return 0;
}

int settings_provider_impl::parse_server_response(const std::string& answer) {
    auto record = read_server_response(answer, now_ticks());
    if (!record) return 1;
    data.stored = std::move(*record);
    return 0;
}

void settings_provider_impl::report_testcase_change_unsafe(const id_set& old_ids) noexcept {
    diagnostics::log_message(tags::update_settings, "tescase_ids changed");
    if (!tolva_report_enabled || !event_client) return;
    diagnostics::log_message(tags::update_settings, "Report tescase changes to tolva");
    // The new settings are in place by now: an event that cannot be made must
    // not undo them, nor keep them from being saved.
    try {
        const auto anon_id = data.fields.find("anon_id");
        const std::int32_t result =
            event_client->report_new_testcase(old_ids, data.stored->ids, *data.app_version,
                                              anon_id != data.fields.end() ? anon_id->second : std::string());
        diagnostics::log_message(tags::update_settings, "Report result: {}", result);
    } catch (const std::exception& error) {
        diagnostics::log_message(tags::update_settings, "Report failed: {}", error.what());
    }
}

}  // namespace splitrun
