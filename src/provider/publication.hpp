#pragma once
// Handing the current settings and test-case ids to the registered listeners.
#include <mutex>
#include <nlohmann/json.hpp>
#include <splitrun/settings_provider.hpp>
#include <string>
#include <unordered_set>

namespace splitrun {

using listener_set = std::unordered_set<settings_listener*>;

// Every member's value is serialised once and the text shared by all
// listeners; the listener lock is held for the whole publication. A listener
// that throws is logged and the others are still told; a value text or list
// whose memory cannot be had ends the publication with std::bad_alloc.
void publish_settings(const nlohmann::json& settings, const listener_set& listeners,
                      std::mutex& listener_mutex);

// One list of the ids, built before the lock is taken, handed to every
// listener and destroyed afterwards.
void publish_testcase_ids(const std::unordered_set<std::string>& ids, const listener_set& listeners,
                          std::mutex& listener_mutex);

}  // namespace splitrun
