#pragma once
// Exceptions as a host built with MSVC throws them, and frames as its
// compiler builds them, for tests under Wine.
//
// MSVC's `throw` raises the system exception 0xE06D7363 with four parameters:
// a magic number, the thrown object (in the thrower's frame), its throw
// information and the base of the image that holds that information. The
// information is laid out here as MSVC lays it out, in this program's image,
// so the library reads it as it would read a real host's.
#include <windows.h>

#include <cstdint>
#include <string>

namespace splitrun::testing {

enum class msvc_thrown {
    runtime_error,  // derives from std::exception: what() gives the text
    plain_struct,   // a type of the host's own, no std::exception in it
    unreadable,     // a magic number the library does not know
};

// Raises as MSVC's `throw` does; never returns.
[[noreturn]] void raise_msvc_exception(msvc_thrown kind, const char* what = "");

// Thrown objects destroyed so far, and those whose destruction found them
// overwritten (destroyed after their frame was reused).
struct msvc_destructions {
    int destroyed = 0;
    int damaged = 0;
};
msvc_destructions msvc_objects_destroyed() noexcept;

// A frame with an exception handler of its own, as MSVC builds one for a
// function that holds objects with destructors or a catch.
struct host_frame {
    bool catches_everything = false;  // takes every exception, as __except(1) would
    // Set by the frame's handler:
    bool unwound = false;   // an exception passed through and the frame was unwound
    DWORD caught_code = 0;  // what it took, when it catches
};

// Runs call(context) inside such a frame: true when the call returned, false
// when the frame caught an exception (only with catches_everything).
bool run_in_host_frame(host_frame& frame, void (*call)(void*), void* context);

template <typename Call>
bool run_in_host_frame(host_frame& frame, Call& call) {
    return run_in_host_frame(
        frame, [](void* context) { (*static_cast<Call*>(context))(); }, &call);
}

}  // namespace splitrun::testing
