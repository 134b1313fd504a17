// Any configuration file: the reader must return 0 or 1 and leave a record from
// which the first-request delay can be drawn within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/provider_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    splitrun::provider_config config{"previous", 1, 2, 3, 4};
    const int result = splitrun::read_config_document(text, config);
    if (result != 0 && result != 1) std::abort();

    const auto delay = splitrun::draw_random_request_delay(config, static_cast<std::int64_t>(size) * 7919);
    if (!delay || *delay < 0) std::abort();  // a maximum was present before the read, so it still is
    if (static_cast<std::uint64_t>(*delay) > *config.request_max_delay) std::abort();
    return 0;
}
