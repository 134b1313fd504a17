#pragma once
// The build's switch for the QA overrides file.

namespace splitrun {

// Whether this build reads splitrun_overrides.json (the SPLITRUN_OVERRIDES
// build setting). Alone in its file, so that the tests' copy of the library
// built without overrides links its own compilation of it.
bool overrides_are_taken() noexcept;

}  // namespace splitrun
