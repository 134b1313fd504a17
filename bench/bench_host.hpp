#pragma once
// Providers made the way the platform's host makes them, and the stand-in
// cloud library behind them. Natively the library's provider runs its real
// cloud client over an in-process binding (stand_in_posix.cpp); for Windows
// the program loads splitrun.dll through its exports, and the library loads
// the signed stand-in qvnc.dll beside itself (stand_in_win.cpp). Either way
// an answer reaches the provider as the JSON-RPC text the cloud library
// hands over, and the provider's own response processing reads it.
#include <chrono>
#include <cstddef>
#include <memory>
#include <splitrun/settings_provider.hpp>
#include <string>
#include <vector>

namespace splitrun::bench {

struct provider_deleter {
    void operator()(settings_provider* provider) const noexcept;
};
using provider_handle = std::unique_ptr<settings_provider, provider_deleter>;

// A new provider; throws std::runtime_error when none can be made.
provider_handle make_provider();

// Loads what make_provider needs before the first provider is made (for
// Windows splitrun.dll), so that a first creation can be timed alone.
void load_provider_library();

namespace stand_in {

// Each ask from now on hands out the next of these texts, in turn, where
// they lie: the caller keeps them alive and unchanged until it hands out
// others or calls reset(). A real library makes its response as the answer
// arrives; copying a text already in memory would be work of neither the
// library nor the provider.
void hand_out(const std::vector<std::string>& envelopes);
// How long each ask waits before it answers.
void delay_answers(std::chrono::milliseconds delay);
// The cloud status that providers made from now on read; while down, their
// requests wait for a cloud-up notification that never comes.
void set_cloud_up(bool up);
// Asks made so far.
std::size_t asks();
// Back to the cloud up, answering an empty answer at once.
void reset();

// The event library's Init takes this long from now on (natively the
// library is in-process, for Windows the signed stand-in qvec.dll).
void delay_event_init(std::chrono::milliseconds delay);
// An API key that deciphers, and one that does not.
const char* good_api_key();
const char* refused_api_key();

}  // namespace stand_in

}  // namespace splitrun::bench
