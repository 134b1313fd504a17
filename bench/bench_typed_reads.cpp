// The typed reads of the host helper header against the library's provider:
// a read of a setting that is not there beside one that is, among 2 000
// settings. A miss must also tell "no such name" from "nothing stored"; it
// should cost about what a hit does, not a walk over every setting.
#include <splitrun/typed_reads.hpp>
#include <string>

#include "bench_answers.hpp"
#include "bench_measure.hpp"
#include "bench_provider.hpp"
#include "bench_suites.hpp"

namespace splitrun::bench {

void bench_typed_reads() {
    constexpr std::size_t count = 2000;
    const generated_answer answer = answer_with_strings(count, 16, {});
    provider_with_settings p("typed", {envelope(answer.text)});
    const std::string present = setting_name(count / 2);
    // The floor is the hit: the miss's own cost beyond it is the question.
    const paired_figures figures =
        measure_pair([&] { (void)read_string(*p.provider, "no_such_setting", "fallback"); },
                     [&] { (void)read_string(*p.provider, present.c_str(), "fallback"); }, {2000, 15});
    add_row("read_string, cached, a missing setting among " + std::to_string(count) +
                " settings (floor: a read of one that is there)",
            figures, "2");
}

}  // namespace splitrun::bench
