#pragma once
// Why the development cloud gives a client the value of one setting: the
// file's default, and for every experiment in file order whether the client
// matched, its bucket and the variant chosen, and which one set the value
// last (that one wins).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answer_rules.hpp"

namespace splitrun::dev_cloud {

struct experiment_step {
    std::string experiment;
    bool matched = false;
    std::string unmatched_param;  // the request parameter that kept the client out
    std::string bucket_by;
    std::optional<std::string> bucket_value;  // the client's value of bucket_by
    std::uint32_t bucket_count = 0;
    std::optional<std::uint32_t> bucket;
    bool variant_chosen = false;
    std::optional<std::string> variant_id;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> variant_buckets;
    std::optional<nlohmann::json> sets;  // the chosen variant's value of the setting
};

struct setting_explanation {
    std::optional<nlohmann::json> value;          // what the client gets; none: no such setting
    std::optional<nlohmann::json> default_value;  // of the file's "settings"
    std::optional<std::size_t> decided_by;        // the step whose variant gave the value; none: the default
    std::vector<experiment_step> steps;
};

setting_explanation explain_setting(const answer_file& file, const request_params& params,
                                    const std::string& name);

}  // namespace splitrun::dev_cloud
