#pragma once
// A small number of the calling thread's own: 0, 1, 2, ... in the order in
// which threads first ask, the same at every later call on that thread.
// Readers use it to pick a slot of their own (provider/published_state).
// Inline from the platform's folder: every cached read starts with it, and
// it is a load once the thread has its number.
#include <cstddef>

#include "thread_slot_number.hpp"
