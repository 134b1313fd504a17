#pragma once
// Calls into host code that may throw in another compiler's exception model.
//
// A host built with MSVC or clang-cl throws its C++ exceptions as the system
// exception 0xE06D7363, which no catch clause of ours sees: left alone it
// would unwind through our frames without running their destructors, or end
// the process where nothing of the host's catches it. A call made through
// call_containing_foreign_exceptions stops such an exception at a frame of its
// own, the way the host's own catch would: the host's frames between that
// frame and the throw unwind as their compiler made them, the thrown object is
// destroyed once they have, and the caller learns what was thrown. Our own
// compiler's exceptions pass through to the caller's catch as usual, and so
// does every other system exception: an access violation is the host's crash
// to see, not ours to hide.
#include <cstddef>

namespace splitrun {

// What a contained exception was: its what() text when the thrown object is a
// standard exception, and the type the host's compiler named it by. Fixed
// storage, filled while the exception is dispatched, when nothing may allocate.
struct foreign_exception {
    static constexpr std::size_t capacity = 384;
    char description[capacity] = {};

    // Held between the dispatch and the end of the unwind, for the thrown
    // object's destruction.
    void* thrown_object = nullptr;
    void (*destroy_thrown_object)(void*) = nullptr;
};

// The call's own function, for the frame that contains: it is handed
// `context` and runs the host's code.
using foreign_call = void (*)(void* context);

// Runs call(context). True when it returned; false when it threw a foreign
// C++ exception, which is then over and described in `caught`. An exception of
// our own compiler, or any other system exception, leaves through the caller.
// The frames between this one and the host's code must own nothing with a
// destructor: a foreign exception unwinds our compiler's frames without
// running their cleanups.
bool run_containing_foreign_exceptions(foreign_call call, void* context, foreign_exception& caught);

// The same for a callable: true when it returned, false when it threw a
// foreign exception. `call` should only pass its arguments on to the host.
template <typename Call>
bool call_containing_foreign_exceptions(Call& call, foreign_exception& caught) {
    return run_containing_foreign_exceptions([](void* context) { (*static_cast<Call*>(context))(); }, &call,
                                             caught);
}

}  // namespace splitrun
