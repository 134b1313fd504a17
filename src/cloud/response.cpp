#include "cloud/response.hpp"

#include <algorithm>
#include <string_view>

#include "diagnostics/log.hpp"

namespace splitrun::cloud {
namespace {

constexpr const char* tag = "[SPLITRUN] :: cirrox_service::process_response() - ";

// Deepest nesting of arrays and objects in text that has already parsed as
// JSON, where brackets outside strings are exactly the containers.
std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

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
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        diagnostics::log_message(tag, "{}", e.what());
        return stdext::unexpected(1);
    }
    if (nesting_depth(text) > max_answer_depth) {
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
    auto answer = parse_response(text);
    release.run();
    if (!answer) return stdext::unexpected(answer.error());
    return extract_result(*answer);
}

}  // namespace splitrun::cloud
