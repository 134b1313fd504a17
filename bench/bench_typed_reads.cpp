// The typed reads of the host helper header against the library's provider,
// among 2 000 settings: a read of a string setting that is there, and one of
// a setting that is not, which must also tell "no such name" from "nothing
// stored". The interface gives both the same status, and only a walk over
// every setting tells them apart at once, so a miss must read once more a
// name known to be stored. The floors are written here: what each read must
// do at the least.
#include <mutex>
#include <splitrun/typed_reads.hpp>
#include <string>
#include <string_view>

#include "bench_answers.hpp"
#include "bench_floors.hpp"
#include "bench_measure.hpp"
#include "bench_provider.hpp"
#include "bench_suites.hpp"

namespace splitrun::bench {

namespace {

// An uncontended lock, the name found in a plain hash map of value texts
// made beforehand, the text copied into the host's string (kept from one
// read to the next), and its quotes taken off into the result once it is
// seen to hold no escape.
struct string_read_floor {
    std::mutex mutex;
    plain_texts texts;
    string buffer;

    explicit string_read_floor(const generated_answer& answer) : texts(texts_of(answer)) {}

    std::string read(const char* name, const char* fallback) {
        std::lock_guard lock(mutex);
        const auto found = texts.find(std::string_view(name));
        if (found == texts.end()) return fallback;
        buffer.Assign(found->second.data(), static_cast<std::ptrdiff_t>(found->second.size()));
        const std::string_view text(buffer.GetText(), buffer.GetLength());
        if (text.size() < 2 || text.front() != '"' || text.back() != '"' ||
            text.find('\\') != std::string_view::npos)
            return fallback;
        return std::string(text.substr(1, text.size() - 2));
    }

    // A name that is not there: not found, then the proof that settings are
    // stored, a name that is there found and its text copied, and the default.
    std::string read_missing(const char* name, const char* proof, const char* fallback) {
        std::lock_guard lock(mutex);
        if (texts.find(std::string_view(name)) != texts.end()) return "found";
        const auto stored = texts.find(std::string_view(proof));
        if (stored == texts.end()) return "nothing stored";
        buffer.Assign(stored->second.data(), static_cast<std::ptrdiff_t>(stored->second.size()));
        return fallback;
    }
};

}  // namespace

constexpr std::size_t typed_count = 2000;

void bench_typed_reads() {
    constexpr std::size_t count = typed_count;
    const generated_answer answer = answer_with_strings(count, 16, {});
    provider_with_settings p("typed", {envelope(answer.text)});
    string_read_floor floor(answer);
    const std::string present = setting_name(count / 2);
    const auto floor_read = [&] { (void)floor.read(present.c_str(), "fallback"); };
    add_row("read_string, cached, a 16 B string setting among " + std::to_string(count) + " settings",
            measure_pair([&] { (void)read_string(*p.provider, present.c_str(), "fallback"); }, floor_read,
                         {2000, 15}),
            "1.5");
    const std::string proof = setting_name(0);
    add_row("read_string, cached, a missing setting among " + std::to_string(count) + " settings",
            measure_pair([&] { (void)read_string(*p.provider, "no_such_setting", "fallback"); },
                         [&] { (void)floor.read_missing("no_such_setting", proof.c_str(), "fallback"); },
                         {2000, 15}),
            "1.5");
}

int repeat_typed_reads(int count) {
    provider_with_settings p("typed", {envelope(answer_with_strings(typed_count, 16, {}).text)});
    const std::string present = setting_name(typed_count / 2);
    std::size_t found = 0;
    for (int i = 0; i < count; ++i)
        found += read_string(*p.provider, present.c_str(), "fallback").from_settings;
    return found == static_cast<std::size_t>(count) ? 0 : 1;
}

}  // namespace splitrun::bench
