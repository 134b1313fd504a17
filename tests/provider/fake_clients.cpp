#include "provider/fake_clients.hpp"

#include <stdexcept>
#include <thread>
#include <utility>

#include "cloud/cirrox_service.hpp"
#include "events/tolva_service.hpp"

namespace splitrun::testing {

fake_cloud_control& fake_cloud_control::instance() {
    static fake_cloud_control control;
    return control;
}

void fake_cloud_control::reset() {
    std::lock_guard lock(mutex_);
    result_text_ = R"({"ids":[],"settings":{}})";
    error_ = 0;
    delay_ = std::chrono::milliseconds(0);
    construction_failure_.clear();
    requests_.clear();
    report_status_ = 0;
    reports_.clear();
    app_ids_.clear();
}

void fake_cloud_control::answer_with(std::string result_text) {
    std::lock_guard lock(mutex_);
    result_text_ = std::move(result_text);
    error_ = 0;
}

void fake_cloud_control::fail_with(std::int32_t error) {
    std::lock_guard lock(mutex_);
    error_ = error;
}

void fake_cloud_control::delay_answers(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

void fake_cloud_control::fail_construction(std::string text) {
    std::lock_guard lock(mutex_);
    construction_failure_ = std::move(text);
}

std::vector<cloud_request> fake_cloud_control::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t fake_cloud_control::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool fake_cloud_control::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void fake_cloud_control::set_report_status(std::int32_t status) {
    std::lock_guard lock(mutex_);
    report_status_ = status;
}

std::vector<testcase_report> fake_cloud_control::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

std::vector<std::string> fake_cloud_control::app_ids_handed_over() const {
    std::lock_guard lock(mutex_);
    return app_ids_;
}

fake_cloud_control::answer fake_cloud_control::take_request(cloud_request request) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        delay = delay_;
    }
    changed_.notify_all();
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex_);
    return {error_ == 0, result_text_, error_};
}

std::string fake_cloud_control::construction_failure() const {
    std::lock_guard lock(mutex_);
    return construction_failure_;
}

std::int32_t fake_cloud_control::record_report(testcase_report report) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
    return report_status_;
}

void fake_cloud_control::record_app_id(std::string app_id) {
    std::lock_guard lock(mutex_);
    app_ids_.push_back(std::move(app_id));
}

}  // namespace splitrun::testing

namespace splitrun {

using testing::fake_cloud;

void cirrox_service::library_deleter::operator()(cirrox_library*) const noexcept {}

cirrox_service::cirrox_service() {
    const std::string failure = fake_cloud().construction_failure();
    if (!failure.empty()) throw std::runtime_error(failure);
}

cirrox_service::~cirrox_service() = default;

void cirrox_service::cloud_up_notification(void*) {}

void cirrox_service::stop_waiting() noexcept {}

stdext::expected<std::string> cirrox_service::request_settings(const char* app_id, const char* app_version,
                                                               const field_map& fields,
                                                               std::uint32_t timeout_ms,
                                                               const std::atomic<bool>*) {
    if (app_id == nullptr || app_version == nullptr) return stdext::unexpected(2);
    auto answer = fake_cloud().take_request({app_id, app_version, fields, timeout_ms});
    if (!answer.ok) return stdext::unexpected(answer.error);
    // Moved: the one copy of the answer is the one a real binding receives.
    return std::move(answer.text);
}

tolva_service::tolva_service(std::string, const char* app_id, std::uint32_t app_id_length) {
    fake_cloud().record_app_id(std::string(app_id, app_id_length));
}

tolva_service::~tolva_service() = default;

void tolva_service::set_app_id(const std::string& app_id) noexcept {
    try {
        fake_cloud().record_app_id(app_id);
    } catch (...) {
    }
}

std::int32_t tolva_service::report_new_testcase(const std::unordered_set<std::string>& old_ids,
                                                const std::unordered_set<std::string>& new_ids,
                                                std::string_view app_version, std::string_view anon_id) {
    return fake_cloud().record_report({old_ids, new_ids, std::string(app_version), std::string(anon_id)});
}

}  // namespace splitrun
