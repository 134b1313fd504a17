#include "settings/stored_settings.hpp"

namespace splitrun {

std::string value_text(const nlohmann::json& value) {
    // Stored values come from the parser, which only accepts valid UTF-8, so
    // the replacing error handler never changes a byte; it keeps a read from
    // ever throwing out of a host call.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace splitrun
