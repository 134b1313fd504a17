#include "answer_explanation.hpp"

namespace splitrun::dev_cloud {

setting_explanation explain_setting(const answer_file& file, const request_params& params,
                                    const std::string& name) {
    setting_explanation explained;
    if (const auto at = file.settings.find(name); at != file.settings.end()) explained.default_value = *at;
    explained.value = explained.default_value;
    for (const experiment& test : file.experiments) {
        const placement place = place_client(test, params);
        experiment_step step;
        step.experiment = test.name;
        step.matched = place.matched;
        step.unmatched_param = place.unmatched_param;
        step.bucket_by = test.bucket_by;
        if (const auto value = params.find(test.bucket_by); value != params.end())
            step.bucket_value = value->second;
        step.bucket_count = test.bucket_count;
        step.bucket = place.bucket;
        if (place.chosen != nullptr) {
            step.variant_chosen = true;
            step.variant_id = place.chosen->id;
            step.variant_buckets = place.chosen->buckets;
            if (const auto at = place.chosen->settings.find(name); at != place.chosen->settings.end()) {
                step.sets = *at;
                explained.value = *at;
                explained.decided_by = explained.steps.size();
            }
        }
        explained.steps.push_back(std::move(step));
    }
    return explained;
}

}  // namespace splitrun::dev_cloud
