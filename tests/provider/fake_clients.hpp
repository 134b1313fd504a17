#pragma once
// In-process bindings of the two libraries: the cloud library's and the event
// library's functions, implemented in the test process and handed to the
// real clients through load_cirrox_binding and load_event_binding (linked
// from fake_clients.cpp, see tests/provider/CMakeLists.txt). So natively the
// provider runs with its real request building, answer processing and event
// building, under the sanitizers. Tests script the libraries through these
// controls; every call is safe from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace splitrun::testing {

// What one settings request asked, read back from the body the client built
// and the ask record it handed over.
struct cloud_request {
    std::string app_id;
    std::string app_version;
    std::unordered_map<std::string, std::string> fields;  // the body's params but app_id and app_version
    std::uint32_t timeout_ms = 0;                         // the ask record's
};

// What one submitted event carried, read back from its fields.
struct testcase_report {
    std::unordered_set<std::string> old_ids;
    std::unordered_set<std::string> new_ids;
    std::string app_version;
    std::string anon_id;
};

class fake_cloud_control {
public:
    static fake_cloud_control& instance();

    // Back to defaults: the cloud up, answering empty settings at once.
    void reset();
    // Every request answers with a JSON-RPC 2.0 envelope around this "result" text.
    void answer_with(std::string result_text);
    // Every request answers with exactly this text, as the library hands it over.
    void answer_with_envelope(std::string envelope_text);
    // Every ask fails with this status.
    void fail_with(std::int32_t error);
    // Every ask takes this long before it answers.
    void delay_answers(std::chrono::milliseconds delay);
    // Loading the cloud library throws std::runtime_error(text) from now on.
    void fail_construction(std::string text);
    // The cloud status that clients made from now on read (option 31): while
    // down, their requests wait for the cloud-up callback (option 9) or their
    // time-out.
    void set_cloud_up(bool up);
    // Calls every registered cloud-up callback now, on this thread; clients
    // made afterwards read the cloud as up.
    void notify_cloud_up();
    // A cloud that comes up the moment a client registers its callback: the
    // callback runs before the registration returns, ahead of the client's
    // status query, which still reads the status set with set_cloud_up.
    void notify_on_registration(bool notify);

    std::vector<cloud_request> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests were made or the time-out passed.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    // What SubmitEvent returns.
    void set_report_status(std::int32_t status);
    // Runs on the reporting thread at each SubmitEvent, before the event is
    // recorded (none after a reset).
    void when_submitting(std::function<void()> hook);
    // Every host key deciphers to this text from now on (by default the key
    // is the host's text as it is).
    void decipher_keys_to(std::string plain_key);
    // The keys handed to the event library (OverWriteReservedKeyStringA), in order.
    std::vector<std::string> keys_handed_over() const;
    // The event library's Init takes this long from now on.
    void delay_event_init(std::chrono::milliseconds delay);
    // Waits until an Init has begun since the last reset, or the time-out passed.
    bool wait_for_event_init(std::chrono::milliseconds timeout) const;
    std::vector<testcase_report> reports() const;
    // The application ids handed to the event library (option 8), in order.
    std::vector<std::string> app_ids_handed_over() const;

    // Responses, events, arrays and event texts handed out and not yet handed
    // back: a client that leaks one of the libraries' objects shows here.
    std::size_t outstanding_objects() const;

    // The state the in-process libraries work on (fake_clients.cpp).
    struct client {
        void (*callback)(void*) = nullptr;
        void* context = nullptr;
    };
    struct event_object {
        bool is_event = false;
        std::unordered_map<std::string, std::string> texts;
        std::unordered_map<std::string, std::vector<std::string>> arrays;
        std::vector<std::string> items;  // of an array
    };
    struct library_state {
        std::string envelope;
        std::int32_t error = 0;
        std::chrono::milliseconds delay{0};
        std::string construction_failure;
        bool cloud_up = true;
        bool notify_on_registration = false;
        std::vector<cloud_request> requests;
        std::int32_t report_status = 0;
        std::function<void()> submit_hook;
        std::optional<std::string> deciphered_key;
        std::vector<std::string> keys;
        std::chrono::milliseconds event_init_delay{0};
        int event_inits = 0;
        std::vector<testcase_report> reports;
        std::vector<std::string> app_ids;
        std::vector<client*> clients;  // initialised cloud clients
        std::size_t outstanding = 0;
    };
    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // a request was recorded
    std::mutex callback_mutex;                // held while callbacks run; removal waits for them
    library_state state;
};

inline fake_cloud_control& fake_cloud() {
    return fake_cloud_control::instance();
}

}  // namespace splitrun::testing
