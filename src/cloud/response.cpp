#include "cloud/response.hpp"

#include <cstring>
#include <string_view>
#include <utility>

#include "diagnostics/log.hpp"
#include "platform/system/clock.hpp"
#include "settings/answer_reader.hpp"
#include "settings/server_response.hpp"

namespace splitrun::cloud {
namespace {

constexpr const char* tag = "[SPLITRUN] :: cirrox_service::process_response() - ";

// Hands the response back when it goes out of scope unless that has been done
// already, so an exception on the way cannot leak it.
class release_once {
public:
    explicit release_once(const std::function<void()>& release) : release_(release) {}
    ~release_once() { run(); }
    release_once(const release_once&) = delete;
    release_once& operator=(const release_once&) = delete;

    void run() {
        if (done_) return;
        done_ = true;
        if (release_) release_();
    }

private:
    const std::function<void()>& release_;
    bool done_ = false;
};

// The answer as its tree writes it, for the trace only: the pass over the
// text keeps no tree, so the text is parsed again while it is still there.
void log_answer(std::string_view text) {
    nlohmann::json answer = parse_json_document(text, max_answer_depth);
    const dismantle_on_exit dismantle(answer);
    diagnostics::log_message(tag, "Response data: {}", answer.dump());
}

stdext::expected<stored_settings> read_response(const char* text, release_once& release) {
    if (text == nullptr) {
        diagnostics::log_message(tag, "Null response from server");
        return stdext::unexpected(1);
    }
    // Measured without reading past the limit: the text is the library's, and
    // only its terminating zero says where it ends.
    const std::size_t length = strnlen(text, max_answer_bytes + 1);
    if (length > max_answer_bytes) {
        diagnostics::log_message(tag, "Response larger than {} bytes", max_answer_bytes);
        return stdext::unexpected(1);
    }
    const std::string_view answer(text, length);
    answer_reading reading = read_answer(answer, max_answer_depth, answer_count_limits, now_ticks());
    switch (reading.result) {
        case answer_reading::outcome::not_json:
            diagnostics::log_failure(tag, "{}", reading.error);
            return stdext::unexpected(1);
        case answer_reading::outcome::too_deep:
            diagnostics::log_message(tag, "Response nested deeper than {} levels", max_answer_depth);
            return stdext::unexpected(1);
        case answer_reading::outcome::too_many:
            diagnostics::log_failure(tag, "Response holds {}", reading.error);
            return stdext::unexpected(1);
        default:
            break;
    }
    if (diagnostics::tracing_enabled()) log_answer(answer);
    release.run();
    if (reading.result == answer_reading::outcome::result_missing) {
        diagnostics::log_message(tag, "Result field missing from response");
        return stdext::unexpected(1);
    }
    auto record = accept_answer_content(std::move(reading));
    if (!record) return stdext::unexpected(1);
    return std::move(*record);
}

}  // namespace

stdext::expected<stored_settings> process_response(const char* text,
                                                   const std::function<void()>& release_response) {
    release_once release(release_response);
    try {
        return read_response(text, release);
    } catch (const std::exception& e) {
        diagnostics::log_failure(tag, "Failed to process response: {}", e.what());
        return stdext::unexpected(1);
    }
}

}  // namespace splitrun::cloud
