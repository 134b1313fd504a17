#pragma once
// One compiler and one exception model serve every module of a process here:
// there is nothing foreign to contain, and the call is made in place.

namespace splitrun {

struct foreign_exception;

using foreign_call = void (*)(void* context);

inline bool run_containing_foreign_exceptions(foreign_call call, void* context, foreign_exception&) {
    call(context);
    return true;
}

}  // namespace splitrun
