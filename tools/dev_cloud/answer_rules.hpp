#pragma once
// The development cloud's behaviour as plain data: what its answer file says,
// and how one "get_settings" request is answered from it. Nothing here touches
// the system, so the rules are tested natively and the library only adds the
// file reading, the waiting and the exports.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace splitrun::dev_cloud {

inline constexpr char answer_file_name[] = "dev_cloud.json";
inline constexpr char service_name[] = "splitrun";

// Statuses of qvcirrox_ask besides the one an answer file asks for.
namespace ask_status {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t answer_file_missing = 101;
inline constexpr std::int32_t answer_file_invalid = 102;
inline constexpr std::int32_t cloud_down = 103;
inline constexpr std::int32_t timed_out = 104;
inline constexpr std::int32_t bad_request = 105;
}  // namespace ask_status

// What qvcirrox_get_option 31 reports.
inline constexpr std::int32_t cloud_status_up = 0;
inline constexpr std::int32_t cloud_status_down = 1;

enum class cloud_state { up, down };

struct cloud_behaviour {
    cloud_state state = cloud_state::up;
    std::uint32_t up_after_ms = 300;    // from the library's start until it reports the cloud up
    std::uint32_t answer_delay_ms = 0;  // how long each answer takes
    std::int32_t ask_status = 0;        // nonzero: every request fails with it
};

struct variant {
    std::optional<std::string> id;  // the test case a client in this variant takes part in
    std::optional<std::pair<std::uint32_t, std::uint32_t>> buckets;  // inclusive; absent: every bucket
    nlohmann::json settings = nlohmann::json::object();
};

// A request parameter must equal one of the listed texts.
using match_rule = std::map<std::string, std::vector<std::string>>;

struct experiment {
    std::string name;
    match_rule match;
    std::string bucket_by = "anon_id";
    std::uint32_t bucket_count = 100;
    std::vector<variant> variants;
};

struct answer_file {
    cloud_behaviour cloud;
    nlohmann::json settings = nlohmann::json::object();
    std::vector<std::string> ids;
    std::vector<experiment> experiments;
};

// Either the file's content or a message that names the faulty member.
struct read_result {
    std::optional<answer_file> file;
    std::string error;
};

read_result read_answer_file(std::string_view text);

// The "params" of a request: application id, version and every request field.
using request_params = std::map<std::string, std::string>;

struct parsed_request {
    std::optional<request_params> params;
    nlohmann::json id;  // echoed in the answer
    std::string error;
};

parsed_request read_request(std::string_view body);

// FNV-1a (32 bits) of "<experiment>:<value>", modulo the bucket count, so that
// a client keeps its bucket from run to run and experiments split clients
// independently of each other.
std::uint32_t bucket_of(std::string_view experiment_name, std::string_view value, std::uint32_t bucket_count);

// Where one experiment puts a client: whether its match rule lets the client
// in (else the first parameter that kept it out), the client's bucket when it
// has the bucket_by parameter, and the variant chosen, if any: the first whose
// range holds the bucket, or the first without a range.
struct placement {
    bool matched = false;
    std::string unmatched_param;
    std::optional<std::uint32_t> bucket;
    const variant* chosen = nullptr;
};

placement place_client(const experiment& test, const request_params& params);

// The "result" of an answer: the file's settings with the settings of every
// chosen variant laid over them in file order, and the ids of those variants
// after the file's own ids. A variant's setting replaces the whole top-level
// value of that name (objects are not merged), so of two chosen variants that
// set one name, the later experiment in the file wins.
nlohmann::json choose_result(const answer_file& file, const request_params& params);

struct ask_outcome {
    std::int32_t status = ask_status::ok;
    std::string answer;          // the answer text when the status is 0
    std::uint32_t delay_ms = 0;  // how long the library waits before it returns
    std::string error;           // why the request failed, for the library's diagnostics
};

// One qvcirrox_ask. `file_text` is absent when the answer file cannot be read;
// `timeout_ms` is what the caller has left of its time-out.
ask_outcome answer_request(const std::optional<std::string>& file_text, std::string_view body,
                           std::int32_t timeout_ms);

struct up_decision {
    std::optional<std::uint32_t> delay_ms;  // absent: the cloud stays down for now
    std::string reason;                     // why it stays down, or why every request fails although it is up
};

// Whether, and after how long, the library reports the cloud up: not while
// the file cannot be read or says the cloud is down; at once when the file is
// invalid, so that requests fail with answer_file_invalid and the reason
// instead of each waiting out its time-out.
up_decision cloud_up_delay(const std::optional<std::string>& file_text);

}  // namespace splitrun::dev_cloud
