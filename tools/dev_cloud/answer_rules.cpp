#include "answer_rules.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <stdexcept>

#include "bounded_json.hpp"

namespace splitrun::dev_cloud {

namespace {

using nlohmann::json;

// A fault in the answer file, named by the JSON path of the member.
struct file_fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fault(const std::string& path, const std::string& what) {
    throw file_fault(path + ": " + what);
}

std::string member_path(const std::string& parent, const std::string& key) {
    return parent + "." + key;
}

std::string element_path(const std::string& parent, std::size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

// Unknown members are refused so that a misspelt key ("stat": "down") does not
// silently leave the cloud up; members starting with "_" are free for notes.
void expect_members(const json& object, const std::string& path, std::initializer_list<const char*> known) {
    if (!object.is_object()) fault(path, "must be an object");
    for (const auto& [key, value] : object.items()) {
        if (!key.empty() && key.front() == '_') continue;
        const bool listed =
            std::any_of(known.begin(), known.end(), [&key = key](const char* name) { return key == name; });
        if (!listed) fault(member_path(path, key), "unknown member");
    }
}

const json* find(const json& object, const char* key) {
    const auto at = object.find(key);
    return at == object.end() ? nullptr : &*at;
}

std::int64_t read_integer(const json& value, const std::string& path, std::int64_t low, std::int64_t high) {
    if (!value.is_number_integer()) fault(path, "must be a whole number");
    const bool too_large_to_read =
        value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(high);
    const std::int64_t number = too_large_to_read ? high : value.get<std::int64_t>();
    if (too_large_to_read || number < low || number > high)
        fault(path, "must be between " + std::to_string(low) + " and " + std::to_string(high));
    return number;
}

std::uint32_t read_milliseconds(const json& value, const std::string& path) {
    return static_cast<std::uint32_t>(read_integer(value, path, 0, std::numeric_limits<std::int32_t>::max()));
}

std::string read_text(const json& value, const std::string& path) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        fault(path, "must be a non-empty string");
    return value.get<std::string>();
}

std::vector<std::string> read_texts(const json& value, const std::string& path) {
    if (!value.is_array()) fault(path, "must be an array of strings");
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string()) fault(element_path(path, i), "must be a string");
        texts.push_back(value[i].get<std::string>());
    }
    return texts;
}

json read_settings(const json& value, const std::string& path) {
    if (!value.is_object()) fault(path, "must be an object of setting names and values");
    return value;
}

cloud_behaviour read_cloud(const json& value, const std::string& path) {
    expect_members(value, path, {"state", "up_after_ms", "answer_delay_ms", "ask_status"});
    cloud_behaviour cloud;
    if (const json* state = find(value, "state")) {
        if (*state == "up")
            cloud.state = cloud_state::up;
        else if (*state == "down")
            cloud.state = cloud_state::down;
        else
            fault(member_path(path, "state"), "must be \"up\" or \"down\"");
    }
    if (const json* up_after = find(value, "up_after_ms"))
        cloud.up_after_ms = read_milliseconds(*up_after, member_path(path, "up_after_ms"));
    if (const json* delay = find(value, "answer_delay_ms"))
        cloud.answer_delay_ms = read_milliseconds(*delay, member_path(path, "answer_delay_ms"));
    if (const json* status = find(value, "ask_status"))
        cloud.ask_status = static_cast<std::int32_t>(read_integer(*status, member_path(path, "ask_status"),
                                                                  std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    return cloud;
}

match_rule read_match(const json& value, const std::string& path) {
    if (!value.is_object()) fault(path, "must be an object of request parameters and texts");
    match_rule rule;
    for (const auto& [key, allowed] : value.items()) {
        const std::string at = member_path(path, key);
        if (allowed.is_string())
            rule[key] = {allowed.get<std::string>()};
        else if (allowed.is_array() && !allowed.empty())
            rule[key] = read_texts(allowed, at);
        else
            fault(at, "must be a string or a non-empty array of strings");
    }
    return rule;
}

std::pair<std::uint32_t, std::uint32_t> read_bucket_range(const json& value, const std::string& path,
                                                          std::uint32_t bucket_count) {
    if (!value.is_array() || value.size() != 2) fault(path, "must be [first, last]");
    const std::int64_t last_bucket = static_cast<std::int64_t>(bucket_count) - 1;
    const auto first =
        static_cast<std::uint32_t>(read_integer(value[0], element_path(path, 0), 0, last_bucket));
    const auto last =
        static_cast<std::uint32_t>(read_integer(value[1], element_path(path, 1), 0, last_bucket));
    if (first > last) fault(path, "first bucket after last bucket");
    return {first, last};
}

variant read_variant(const json& value, const std::string& path, std::uint32_t bucket_count) {
    expect_members(value, path, {"id", "buckets", "settings"});
    variant chosen;
    if (const json* id = find(value, "id")) chosen.id = read_text(*id, member_path(path, "id"));
    if (const json* buckets = find(value, "buckets"))
        chosen.buckets = read_bucket_range(*buckets, member_path(path, "buckets"), bucket_count);
    if (const json* settings = find(value, "settings"))
        chosen.settings = read_settings(*settings, member_path(path, "settings"));
    return chosen;
}

experiment read_experiment(const json& value, const std::string& path) {
    expect_members(value, path, {"name", "match", "bucket_by", "buckets", "variants"});
    experiment test;
    const json* name = find(value, "name");
    if (name == nullptr) fault(member_path(path, "name"), "missing");
    test.name = read_text(*name, member_path(path, "name"));
    if (const json* match = find(value, "match")) test.match = read_match(*match, member_path(path, "match"));
    if (const json* bucket_by = find(value, "bucket_by"))
        test.bucket_by = read_text(*bucket_by, member_path(path, "bucket_by"));
    if (const json* buckets = find(value, "buckets"))
        test.bucket_count = static_cast<std::uint32_t>(read_integer(
            *buckets, member_path(path, "buckets"), 1, std::numeric_limits<std::int32_t>::max()));
    const json* variants = find(value, "variants");
    const std::string variants_path = member_path(path, "variants");
    if (variants == nullptr || !variants->is_array() || variants->empty())
        fault(variants_path, "must be a non-empty array of variants");
    for (std::size_t i = 0; i < variants->size(); ++i)
        test.variants.push_back(
            read_variant((*variants)[i], element_path(variants_path, i), test.bucket_count));
    return test;
}

answer_file read_document(const json& document) {
    const std::string root = "answer file";
    expect_members(document, root, {"cloud", "settings", "ids", "experiments"});
    answer_file file;
    if (const json* cloud = find(document, "cloud")) file.cloud = read_cloud(*cloud, "cloud");
    if (const json* settings = find(document, "settings"))
        file.settings = read_settings(*settings, "settings");
    if (const json* ids = find(document, "ids")) file.ids = read_texts(*ids, "ids");
    if (const json* experiments = find(document, "experiments")) {
        if (!experiments->is_array()) fault("experiments", "must be an array");
        for (std::size_t i = 0; i < experiments->size(); ++i)
            file.experiments.push_back(read_experiment((*experiments)[i], element_path("experiments", i)));
    }
    return file;
}

// The first parameter that keeps a client out, or none when the rule lets it in.
std::optional<std::string> unmatched_param(const match_rule& rule, const request_params& params) {
    for (const auto& [key, allowed] : rule) {
        const auto given = params.find(key);
        if (given == params.end() ||
            std::find(allowed.begin(), allowed.end(), given->second) == allowed.end())
            return key;
    }
    return std::nullopt;
}

void add_id(std::vector<std::string>& ids, const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

ask_outcome failed(std::int32_t status, std::string error, std::uint32_t delay_ms = 0) {
    ask_outcome outcome;
    outcome.status = status;
    outcome.error = std::move(error);
    outcome.delay_ms = delay_ms;
    return outcome;
}

}  // namespace

read_result read_answer_file(std::string_view text) {
    read_result result;
    try {
        result.file = read_document(tools::parse_bounded_json(text));
    } catch (const json::parse_error& error) {
        result.error = std::string("not valid JSON: ") + error.what();
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    return result;
}

parsed_request read_request(std::string_view body) {
    parsed_request request;
    try {
        const json document = tools::parse_bounded_json(body);
        if (!document.is_object()) throw std::runtime_error("the request is not a JSON object");
        if (document.value("method", json()) != "get_settings")
            throw std::runtime_error("the request's method is not \"get_settings\"");
        const json* params = find(document, "params");
        if (params == nullptr || !params->is_object())
            throw std::runtime_error("the request has no \"params\" object");
        request_params values;
        for (const auto& [key, value] : params->items()) {
            if (!value.is_string())
                throw std::runtime_error("request parameter \"" + key + "\" is not a string");
            values[key] = value.get<std::string>();
        }
        request.params = std::move(values);
        request.id = document.value("id", json());
    } catch (const json::exception& error) {
        request.error = std::string("the request is not valid JSON: ") + error.what();
    } catch (const std::exception& error) {
        request.error = error.what();
    }
    return request;
}

std::uint32_t bucket_of(std::string_view experiment_name, std::string_view value,
                        std::uint32_t bucket_count) {
    std::uint32_t hash = 2166136261u;
    const auto mix = [&hash](std::string_view text) {
        for (const char c : text) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 16777619u;
        }
    };
    mix(experiment_name);
    mix(":");
    mix(value);
    return bucket_count == 0 ? 0 : hash % bucket_count;
}

placement place_client(const experiment& test, const request_params& params) {
    placement place;
    if (auto param = unmatched_param(test.match, params)) {
        place.unmatched_param = std::move(*param);
        return place;
    }
    place.matched = true;
    const auto bucket_value = params.find(test.bucket_by);
    if (bucket_value != params.end())
        place.bucket = bucket_of(test.name, bucket_value->second, test.bucket_count);
    for (const variant& candidate : test.variants) {
        // A client without the bucket_by value is in no bucket.
        if (candidate.buckets && !(place.bucket && *place.bucket >= candidate.buckets->first &&
                                   *place.bucket <= candidate.buckets->second))
            continue;
        place.chosen = &candidate;
        break;
    }
    return place;
}

json choose_result(const answer_file& file, const request_params& params) {
    json settings = file.settings;
    std::vector<std::string> ids;
    for (const std::string& id : file.ids) add_id(ids, id);
    for (const experiment& test : file.experiments) {
        const variant* chosen = place_client(test, params).chosen;
        if (chosen == nullptr) continue;
        settings.update(chosen->settings);
        if (chosen->id) add_id(ids, *chosen->id);
    }
    return json{{"ids", ids}, {"settings", settings}};
}

ask_outcome answer_request(const std::optional<std::string>& file_text, std::string_view body,
                           std::int32_t timeout_ms) {
    if (!file_text)
        return failed(ask_status::answer_file_missing, "the answer file is missing or unreadable");
    const read_result read = read_answer_file(*file_text);
    if (!read.file) return failed(ask_status::answer_file_invalid, read.error);
    const answer_file& file = *read.file;
    if (file.cloud.state == cloud_state::down) return failed(ask_status::cloud_down, "the cloud is down");

    const parsed_request request = read_request(body);
    if (!request.params) return failed(ask_status::bad_request, request.error);

    const std::uint32_t time_left = timeout_ms > 0 ? static_cast<std::uint32_t>(timeout_ms) : 0;
    if (file.cloud.answer_delay_ms > time_left)
        return failed(ask_status::timed_out,
                      "the answer takes " + std::to_string(file.cloud.answer_delay_ms) +
                          " ms, the request allows " + std::to_string(time_left) + " ms",
                      time_left);
    if (file.cloud.ask_status != 0)
        return failed(file.cloud.ask_status, "the answer file asks every request to fail",
                      file.cloud.answer_delay_ms);

    ask_outcome outcome;
    outcome.delay_ms = file.cloud.answer_delay_ms;
    outcome.answer =
        json{{"id", request.id}, {"jsonrpc", "2.0"}, {"result", choose_result(file, *request.params)}}.dump();
    return outcome;
}

up_decision cloud_up_delay(const std::optional<std::string>& file_text) {
    if (!file_text) return {std::nullopt, "the answer file is missing or unreadable"};
    const read_result read = read_answer_file(*file_text);
    // Up at once, so that every request fails at once with the reason instead of waiting out its time-out
    // for a cloud that the file can never bring up.
    if (!read.file) return {0, read.error};
    if (read.file->cloud.state == cloud_state::down)
        return {std::nullopt, "the answer file says the cloud is down"};
    return {read.file->cloud.up_after_ms, {}};
}

}  // namespace splitrun::dev_cloud
