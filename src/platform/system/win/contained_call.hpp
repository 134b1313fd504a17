#pragma once
// A host's module may throw in MSVC's exception model, which ours does not
// catch: the call is made from a frame with a handler of its own
// (foreign_exception_win.cpp), which takes such an exception and ends it.

namespace splitrun {

struct foreign_exception;

// The call's own function, for the frame that contains: it is handed
// `context` and runs the host's code.
using foreign_call = void (*)(void* context);

// Calls call(context) from the containing frame: true when it returned, false
// when it threw a foreign C++ exception, then described in `caught`. The
// frame is written in assembly, under this name, and is entered directly.
bool run_containing_foreign_exceptions(foreign_call call, void* context,
                                       foreign_exception& caught) asm("splitrun_contained_call");

}  // namespace splitrun
