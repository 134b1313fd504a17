#pragma once
// Every exported function and every operation of the provider interface is a
// boundary: the host cannot catch what we throw (its compiler may not even
// share our exception model), so nothing may cross it. One helper runs an
// operation's body, catches whatever it throws, logs it under the
// operation's tag and hands back the operation's failure value.
#include <exception>
#include <utility>

#include "diagnostics/log.hpp"

namespace splitrun {

template <typename Result, typename Body>
Result guarded(const char* tag, Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& error) {
        diagnostics::log_message(tag, "Exception: {}", error.what());
    } catch (...) {
        diagnostics::log_message(tag, "Exception: {}", "not a standard exception");
    }
    return failure;
}

// For the operations that have no result: a failure changes nothing.
template <typename Body>
void guarded(const char* tag, Body&& body) noexcept {
    guarded(tag, 0, [&] {
        std::forward<Body>(body)();
        return 0;
    });
}

}  // namespace splitrun
