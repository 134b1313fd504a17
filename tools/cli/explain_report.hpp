#pragma once
// What `explain NAME` prints: the development cloud's reasons for the value
// one client gets, and the request parameters they were worked out from.
#include <string>

#include "answer_explanation.hpp"

namespace splitrun::cli {

std::string format_explanation(const std::string& name, const dev_cloud::setting_explanation& explained,
                               const dev_cloud::request_params& params, bool json);

}  // namespace splitrun::cli
