#include "explain_report.hpp"

#include "cli_output.hpp"

namespace splitrun::cli {

namespace {

using dev_cloud::experiment_step;
using nlohmann::json;

std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string buckets_text(const experiment_step& step) {
    if (!step.variant_buckets) return "every bucket";
    return "buckets " + std::to_string(step.variant_buckets->first) + "-" +
           std::to_string(step.variant_buckets->second);
}

std::string step_text(const experiment_step& step, const std::string& name, bool decides) {
    std::string text = "  " + step.experiment + ": ";
    if (!step.matched)
        return text + "not matched: the request's " + step.unmatched_param +
               " is not one of its \"match\" texts\n";
    if (step.bucket)
        text += "bucket " + std::to_string(*step.bucket) + " of " + std::to_string(step.bucket_count) +
                " (FNV-1a of \"" + step.experiment + ":" + *step.bucket_value + "\", " + step.bucket_by + ")";
    else
        text += "no " + step.bucket_by + " in the request, so in no bucket";
    if (!step.variant_chosen) return text + "; no variant holds it\n";
    text += "; variant " + step.variant_id.value_or("(without id)") + " (" + buckets_text(step) + ")";
    if (!step.sets) return text + " does not set " + name + "\n";
    text += " sets " + compact(*step.sets);
    return text + (decides ? "  <- gives the value\n" : ", replaced by a later experiment\n");
}

json step_json(const experiment_step& step) {
    json entry = {{"name", step.experiment},
                  {"matched", step.matched},
                  {"unmatched_param", step.matched ? json(nullptr) : json(step.unmatched_param)},
                  {"bucket_by", step.bucket_by},
                  {"bucket_value", step.bucket_value ? json(*step.bucket_value) : json(nullptr)},
                  {"bucket", step.bucket ? json(*step.bucket) : json(nullptr)},
                  {"buckets", step.bucket_count},
                  {"variant", step.variant_id ? json(*step.variant_id) : json(nullptr)},
                  {"variant_chosen", step.variant_chosen},
                  {"variant_buckets", nullptr},
                  {"sets", step.sets.has_value()}};
    if (step.variant_buckets)
        entry["variant_buckets"] = {step.variant_buckets->first, step.variant_buckets->second};
    if (step.sets) entry["value"] = *step.sets;
    return entry;
}

}  // namespace

std::string format_explanation(const std::string& name, const dev_cloud::setting_explanation& explained,
                               const dev_cloud::request_params& params, bool json_form) {
    const experiment_step* decisive =
        explained.decided_by ? &explained.steps[*explained.decided_by] : nullptr;
    if (json_form) {
        json steps = json::array();
        for (const experiment_step& step : explained.steps) steps.push_back(step_json(step));
        const char* from = decisive ? "experiment" : (explained.default_value ? "default" : nullptr);
        return json_line(
            {{"name", name},
             {"value", explained.value ? *explained.value : json(nullptr)},
             {"from", from ? json(from) : json(nullptr)},
             {"experiment", decisive ? json(decisive->experiment) : json(nullptr)},
             {"variant", decisive && decisive->variant_id ? json(*decisive->variant_id) : json(nullptr)},
             {"bucket", decisive && decisive->bucket ? json(*decisive->bucket) : json(nullptr)},
             {"default", explained.default_value ? *explained.default_value : json(nullptr)},
             {"params", params},
             {"experiments", steps}});
    }
    std::string text;
    if (!explained.value)
        text = name + ": the development cloud gives this client no such setting\n";
    else if (decisive)
        text = name + " = " + compact(*explained.value) + " from experiment " + decisive->experiment +
               ", variant " + decisive->variant_id.value_or("(without id)") + "\n";
    else
        text = name + " = " + compact(*explained.value) +
               " from the defaults (\"settings\" of dev_cloud.json)\n";
    text +=
        "  default: " + (explained.default_value ? compact(*explained.default_value) : std::string("none")) +
        "\n";
    for (std::size_t i = 0; i < explained.steps.size(); ++i)
        text += step_text(explained.steps[i], name, explained.decided_by == i);
    std::string given;
    for (const auto& [key, value] : params) given += (given.empty() ? "" : ", ") + key + "=" + value;
    return text + "request parameters: " + (given.empty() ? std::string("none") : given) + "\n";
}

}  // namespace splitrun::cli
