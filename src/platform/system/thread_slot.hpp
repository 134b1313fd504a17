#pragma once
// A small number of the calling thread's own: 0, 1, 2, ... in the order in
// which threads first ask, the same at every later call on that thread.
// Readers use it to pick a slot of their own (provider/published_state).
#include <cstddef>

namespace splitrun {

std::size_t thread_slot_number() noexcept;

}  // namespace splitrun
