#pragma once
// Handing the current settings and test-case ids to the registered listeners.
#include <mutex>
#include <splitrun/settings_provider.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "settings/settings_values.hpp"

namespace splitrun {

using listener_set = std::unordered_set<settings_listener*>;

// Every member's name and value text, in their order, to every listener; the
// listener lock is held for the whole publication. A listener that throws is
// logged and the others are still told.
void publish_settings(const settings_values& settings, const listener_set& listeners,
                      std::mutex& listener_mutex);

// One list of the ids, built before the lock is taken, handed to every
// listener and destroyed afterwards; a list whose memory cannot be had ends
// the publication with std::bad_alloc.
void publish_testcase_ids(const std::vector<std::string>& ids, const listener_set& listeners,
                          std::mutex& listener_mutex);

}  // namespace splitrun
