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
//
// Every cached read of a value makes such a call (the host's string grows
// through the host's memory manager), so a call that returns pays for the
// call and nothing else: no storage is prepared for an exception that has
// not come.
#include <cstddef>

// This platform's run_containing_foreign_exceptions (the build picks the
// folder): where a foreign model can meet ours, a frame of its own made in
// foreign_exception_win.cpp; elsewhere the call itself.
#include "contained_call.hpp"

namespace splitrun {

// What a contained exception was: its what() text when the thrown object is a
// standard exception, and the type the host's compiler named it by. Fixed
// storage, filled while the exception is dispatched, when nothing may
// allocate. Every member is written there before anything reads it, so a
// call that returns leaves it as it found it: unset.
struct foreign_exception {
    static constexpr std::size_t capacity = 384;
    char description[capacity];

    // Held between the dispatch and the end of the unwind, for the thrown
    // object's destruction.
    void* thrown_object;
    void (*destroy_thrown_object)(void*);
};

// Runs `call`: true when it returned, false when it threw a foreign C++
// exception, which is then over and described in `caught`. An exception of
// our own compiler, or any other system exception, leaves through the caller.
// `call` should only pass its arguments on to the host: the frames between
// the containing one and the host's code must own nothing with a destructor,
// since a foreign exception unwinds our compiler's frames without running
// their cleanups.
template <typename Call>
bool call_containing_foreign_exceptions(Call& call, foreign_exception& caught) {
    return run_containing_foreign_exceptions([](void* context) { (*static_cast<Call*>(context))(); }, &call,
                                             caught);
}

}  // namespace splitrun
