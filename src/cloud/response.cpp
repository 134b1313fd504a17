#include "cloud/response.hpp"

#include <cstring>
#include <string_view>

#include "diagnostics/log.hpp"
#include "settings/json_reading.hpp"

namespace splitrun::cloud {
namespace {

constexpr const char* tag = "[SPLITRUN] :: cirrox_service::process_response() - ";

// Hands the response back when it goes out of scope unless that has been done
// already, so an exception between parse and extraction cannot leak it.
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

}  // namespace

stdext::expected<nlohmann::json> parse_response(const char* text) {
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
    nlohmann::json answer;
    try {
        answer = parse_json_document(std::string_view(text, length), max_answer_depth);
    } catch (const nlohmann::json::exception& e) {
        diagnostics::log_message(tag, "{}", e.what());
        return stdext::unexpected(1);
    } catch (const json_content_error&) {
        diagnostics::log_message(tag, "Response nested deeper than {} levels", max_answer_depth);
        return stdext::unexpected(1);
    }
    if (diagnostics::tracing_enabled()) diagnostics::log_message(tag, "Response data: {}", answer.dump());
    return answer;
}

stdext::expected<std::string> extract_result(const nlohmann::json& answer) {
    const auto result = answer.is_object() ? answer.find("result") : answer.end();
    if (result == answer.end()) {
        diagnostics::log_message(tag, "Result field missing from response");
        return stdext::unexpected(1);
    }
    try {
        return result->dump();
    } catch (const nlohmann::json::exception& e) {
        // Unreachable for parsed text, which the parser has already checked for UTF-8.
        diagnostics::log_message(tag, "{}", e.what());
        return stdext::unexpected(1);
    }
}

stdext::expected<std::string> process_response(const char* text,
                                               const std::function<void()>& release_response) {
    release_once release(release_response);
    try {
        auto answer = parse_response(text);
        release.run();
        if (!answer) return stdext::unexpected(answer.error());
        const dismantle_on_exit dismantle(*answer);
        return extract_result(*answer);
    } catch (const std::exception& e) {
        diagnostics::log_message(tag, "Failed to process response: {}", e.what());
        return stdext::unexpected(1);
    }
}

}  // namespace splitrun::cloud
