// Reads of the stored settings: one value by name, all of them, and the
// publication to listeners.
#include <cstring>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bench_answers.hpp"
#include "bench_floors.hpp"
#include "bench_measure.hpp"
#include "bench_provider.hpp"
#include "bench_suites.hpp"
#include "provider/listener_registry.hpp"

namespace splitrun::bench {

namespace {

// The least a cached read must do: take an uncontended lock, find the name
// in a plain hash map of texts made beforehand, and copy a text whose length
// is known into the host's string.
struct read_floor {
    std::mutex mutex;
    plain_texts texts;

    explicit read_floor(const generated_answer& answer) : texts(texts_of(answer)) {}

    void read(const char* name, string& out) {
        std::lock_guard lock(mutex);
        const auto found = texts.find(std::string_view(name));
        if (found != texts.end())
            out.Assign(found->second.data(), static_cast<std::ptrdiff_t>(found->second.size()));
    }
};

// A cached get_value beside its floor; both read the same names in turn.
paired_figures measure_cached_read(const generated_answer& answer, name_cycle names, double value_bytes) {
    provider_with_settings p("read", {envelope(answer.text)});
    read_floor floor(answer);
    name_cycle floor_names = names;
    string out;
    string floor_out;
    const pacing pace =
        value_bytes >= 1e6 ? pacing{5, 11} : (value_bytes >= 1e4 ? pacing{200, 15} : pacing{2000, 15});
    return measure_pair([&] { p.provider->get_value(names.take(), out, 1); },
                        [&] { floor.read(floor_names.take(), floor_out); }, pace);
}

// A cached get_value beside the fastest general table at hand, for a name
// that is there and for one that is not: 64 names in turn among 1000
// settings of 16 bytes, the missing ones shaped like those present. Only
// where the benchmark was built with abseil.
void bench_reads_against_absl() {
    constexpr std::size_t count = 1000;
    const auto answer = answer_with_strings(count, 16, {});
    provider_with_settings p("absl", {envelope(answer.text)});
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < 64; ++i) missing.push_back(count + i * 7);
    const std::pair<const char*, name_cycle> cases[] = {
        {"a setting that is there", names_at(spread_positions(count, 64), true)},
        {"a missing setting", names_at(missing, true)}};
    for (const auto& [what, names] : cases) {
        string floor_out;
        const std::function<void()> floor = reference_read(answer, names, floor_out);
        if (!floor) return;
        name_cycle read_names = names;
        string out;
        add_row(std::string("get_value, cached, ") + what + " among 1000 settings, vs absl::flat_hash_map",
                measure_pair([&] { p.provider->get_value(read_names.take(), out, 1); }, floor, {2000, 15}),
                "1.2");
    }
}

std::string label_bytes(std::size_t bytes) {
    if (bytes >= 1000000) return std::to_string(bytes / 1000000) + " MB";
    if (bytes >= 1000) return std::to_string(bytes / 1000) + " KB";
    return std::to_string(bytes) + " B";
}

void bench_cached_reads() {
    for (const std::size_t count : {std::size_t{1000}, std::size_t{100000}}) {
        for (const std::size_t value_bytes : {std::size_t{16}, std::size_t{100000}}) {
            // 64 settings of the given size, spread among small ones.
            const auto sized = spread_positions(count, 64);
            const auto answer = answer_with_strings(count, value_bytes, sized);
            add_row("get_value, cached, " + label_bytes(value_bytes) + " value among " +
                        std::to_string(count) + " settings",
                    measure_cached_read(answer, names_at(sized, false), static_cast<double>(value_bytes)),
                    "1.2");
        }
    }
    const std::size_t count = 100000;
    const auto answer = answer_with_strings(count, 16, {});
    add_row("get_value, cached, 4096 names in turn among 100000 settings, vs a plain unordered_map",
            measure_cached_read(answer, names_at(spread_positions(count, 4096), true), 16), "1.5");
    bench_reads_against_absl();
}

struct counting_visitor final : settings_visitor {
    std::size_t bytes = 0;
    void visit(const string& name, const string& value) override {
        bytes += std::strlen(name.GetText()) + std::strlen(value.GetText());
    }
};

// get_values beside its floor: under the lock, each pre-made name and value
// text copied into two strings that serve the whole visit, handed to the
// visitor.
paired_figures measure_visits(const generated_answer& answer) {
    provider_with_settings p("visit", {envelope(answer.text)});
    std::mutex mutex;
    counting_visitor visitor;
    const std::size_t count = answer.members.size();
    const pacing pace = count >= 100000 ? pacing{1, 9} : (count >= 1000 ? pacing{20, 9} : pacing{2000, 9});
    return measure_pair([&] { p.provider->get_values(visitor, 1); },
                        [&] {
                            std::lock_guard lock(mutex);
                            string n;
                            string v;
                            for (const auto& [name, text] : answer.members) {
                                n.Assign(name.data(), static_cast<std::ptrdiff_t>(name.size()));
                                v.Assign(text.data(), static_cast<std::ptrdiff_t>(text.size()));
                                visitor.visit(n, v);
                            }
                        },
                        pace);
}

struct quiet_listener final : settings_listener {
    std::size_t calls = 0;
    void on_setting(const char*, const char*) override { ++calls; }
    void on_testcase_ids(const string_list&) override { ++calls; }
};

void bench_publication() {
    const generated_answer answer = answer_with_records(100, 4000);
    const published_view view{
        settings_values(nlohmann::json::parse(answer.text)["settings"]), {"tc-1", "tc-2"}, {}};
    for (const std::size_t count : {std::size_t{1}, std::size_t{16}}) {
        std::vector<quiet_listener> listeners(count);
        listener_registry registry;
        std::unordered_set<settings_listener*> set;
        for (auto& listener : listeners) {
            registry.add(&listener);
            set.insert(&listener);
        }
        std::mutex mutex;
        // Floor: every listener called with each pre-made name and text.
        const auto figures = measure_pair([&] { registry.publish(view); },
                                          [&] {
                                              std::lock_guard lock(mutex);
                                              for (const auto& [name, text] : answer.members)
                                                  for (auto* listener : set)
                                                      listener->on_setting(name.c_str(), text.c_str());
                                          },
                                          {200, 15});
        add_row("publication to " + std::to_string(count) + " listener" + (count == 1 ? "" : "s") +
                    " (100 settings)",
                figures, "-");
    }
}

}  // namespace

void bench_reads() {
    bench_cached_reads();
    for (const std::size_t count : {std::size_t{10}, std::size_t{1000}, std::size_t{100000}})
        add_row("get_values over " + std::to_string(count) + " settings",
                measure_visits(answer_with_strings(count, 16, {})), "1.5");
    bench_publication();
}

int repeat_cached_reads(int count) {
    constexpr std::size_t settings = 1000;
    provider_with_settings p("value", {envelope(answer_with_strings(settings, 16, {}).text)});
    name_cycle names = names_at(spread_positions(settings, 64), true);
    string out;
    int found = 0;
    for (int i = 0; i < count; ++i) found += p.provider->get_value(names.take(), out, 1) == status::ok;
    return found == count ? 0 : 1;
}

int repeat_visits(int count, std::size_t settings) {
    provider_with_settings p("visit", {envelope(answer_with_strings(settings, 16, {}).text)});
    counting_visitor visitor;
    for (int i = 0; i < count; ++i) p.provider->get_values(visitor, 1);
    return visitor.bytes > 0 ? 0 : 1;
}

void chart_reads() {
    // By value size: ten settings, the one read of the given size.
    for (double bytes = 10; bytes <= 1e7; bytes *= 10) {
        const auto size = static_cast<std::size_t>(bytes);
        const auto answer = answer_with_strings(10, size, {5});
        add_point("get_value", "value_bytes", bytes,
                  measure_cached_read(answer, names_at({5}, false), bytes));
    }
    // By settings count: values of 16 bytes.
    for (double count = 10; count <= 1e5; count *= 10) {
        const auto n = static_cast<std::size_t>(count);
        const auto answer = answer_with_strings(n, 16, {});
        add_point("get_value", "settings", count,
                  measure_cached_read(answer, names_at(spread_positions(n, 64), true), 16));
        add_point("get_values", "settings", count, measure_visits(answer));
    }
}

}  // namespace splitrun::bench
