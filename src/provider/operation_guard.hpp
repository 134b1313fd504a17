#pragma once
// Every exported function and every operation of the provider interface is a
// boundary: the host cannot catch what we throw (its compiler may not even
// share our exception model), so nothing may cross it. So is the body of a
// thread of ours, where an escaping exception ends the process, and every
// call into host code, whose exception must not undo our own work. One helper
// runs such a body, catches whatever it throws and logs it under the
// caller's tag; the forms below give each kind of boundary its result.
#include <exception>
#include <utility>

#include "diagnostics/log.hpp"
#include "platform/system/foreign_exception.hpp"

namespace splitrun {

// Runs `body`: true when it returned, false when it threw, after logging
// "<what>: <reason>" under `tag`.
template <typename Body>
bool run_guarded(const char* tag, const char* what, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& error) {
        diagnostics::log_failure(tag, "{}: {}", what, error.what());
    } catch (...) {
        diagnostics::log_failure(tag, "{}: {}", what, "not a standard exception");
    }
    return false;
}

// An operation with a result: what the body returns, or `failure` when it throws.
template <typename Result, typename Body>
Result guarded(const char* tag, Result failure, Body&& body) noexcept {
    Result result = failure;
    run_guarded(tag, "Exception", [&] { result = std::forward<Body>(body)(); });
    return result;
}

// An operation without a result: a failure changes nothing.
template <typename Body>
void guarded(const char* tag, Body&& body) noexcept {
    run_guarded(tag, "Exception", std::forward<Body>(body));
}

// A call into host code (a listener, a visitor, the host's list or string):
// true when it returned, false when it threw, after logging "<what>: <reason>"
// under `tag` unless `tell` is false (a hook told of its first failure only).
// The host's exception may be of our compiler's model or of its own (MSVC's,
// which our catch clauses do not see); both end here. `call` only passes its
// arguments on: whatever our frames between here and the host own would not
// be destroyed by a foreign exception.
template <typename Call>
bool call_host(const char* tag, const char* what, Call&& call, bool tell = true) noexcept {
    foreign_exception caught;
    bool returned = false;
    try {
        returned = call_containing_foreign_exceptions(call, caught);
    } catch (const std::exception& error) {
        if (tell) diagnostics::log_failure(tag, "{}: {}", what, error.what());
        return false;
    } catch (...) {
        if (tell) diagnostics::log_failure(tag, "{}: {}", what, "not a standard exception");
        return false;
    }
    if (!returned && tell)
        diagnostics::log_failure(tag, "{}: {}", what, static_cast<const char*>(caught.description));
    return returned;
}

}  // namespace splitrun
