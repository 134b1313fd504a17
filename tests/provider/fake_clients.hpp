#pragma once
// Native stand-ins for the two library clients, linked instead of their
// Windows bindings so that the provider runs (and is checked by the
// sanitizers) natively. Tests script them through these controls.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace splitrun::testing {

struct cloud_request {
    std::string app_id;
    std::string app_version;
    std::unordered_map<std::string, std::string> fields;
    std::uint32_t timeout_ms = 0;
};

struct testcase_report {
    std::unordered_set<std::string> old_ids;
    std::unordered_set<std::string> new_ids;
    std::string app_version;
    std::string anon_id;
};

class fake_cloud_control {
public:
    static fake_cloud_control& instance();

    void reset();
    // The "result" text every request answers with, or an error when failing.
    void answer_with(std::string result_text);
    void fail_with(std::int32_t error);
    void delay_answers(std::chrono::milliseconds delay);
    void fail_construction(std::string text);

    std::vector<cloud_request> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests were made or the time-out passed.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    void set_report_status(std::int32_t status);
    std::vector<testcase_report> reports() const;
    std::vector<std::string> app_ids_handed_over() const;

    // Used by the stand-ins.
    struct answer {
        bool ok;
        std::string text;
        std::int32_t error;
    };
    answer take_request(cloud_request request);
    std::string construction_failure() const;
    std::int32_t record_report(testcase_report report);
    void record_app_id(std::string app_id);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string result_text_ = R"({"ids":[],"settings":{}})";
    std::int32_t error_ = 0;
    std::chrono::milliseconds delay_{0};
    std::string construction_failure_;
    std::vector<cloud_request> requests_;
    std::int32_t report_status_ = 0;
    std::vector<testcase_report> reports_;
    std::vector<std::string> app_ids_;
};

inline fake_cloud_control& fake_cloud() {
    return fake_cloud_control::instance();
}

}  // namespace splitrun::testing
