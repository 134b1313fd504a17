#pragma once
// How many settings, test-case ids and JSON values one input may hold. The
// byte limits alone let a document of tiny members ("[0,0,0,...]") become
// tens of millions of settings, each costing more to hold than to write, and
// handed to every get_values. The readers count as they parse and stop at the
// first count beyond its limit, so a refused input costs what was read up to
// there and no more; the input is refused whole, as an over-size one is.
//
// Every occurrence counts: a setting whose name comes twice counts twice, as
// does a repeated id, although each is kept once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace splitrun {

struct count_limits {
    std::size_t settings;  // members of "settings" (elements of an array; a single value is one)
    std::size_t ids;       // elements of the test-case ids
    std::size_t values;    // every JSON value of the document, containers and scalars alike
};

// Far beyond any real answer (the largest the benchmarks use holds 100 000
// settings in 10 MB, about 300 000 values).
inline constexpr count_limits answer_count_limits{1'000'000, 100'000, 4'000'000};

// The storage file holds an accepted answer's settings and ids, and the
// host's fields, of which a document within its byte limit holds fewer than
// 3 million (three values each): every document the provider writes stays
// within these, so it can be read back.
inline constexpr count_limits storage_count_limits{1'000'000, 100'000, 16'000'000};

// A file written by hand or by splitrun-cli, within its 1 MiB.
inline constexpr count_limits overrides_count_limits{100'000, 100'000, 250'000};

enum class counted : std::uint8_t { settings, ids, values };

// The counts of one reading. Each add is false once its count has gone
// beyond its limit, and stays so: the reader stops at that point.
class input_counter {
public:
    explicit constexpr input_counter(const count_limits& limits) noexcept : limits_(limits) {}

    bool value() noexcept { return add(values_, limits_.values, counted::values); }
    bool setting() noexcept { return add(settings_, limits_.settings, counted::settings); }
    bool id() noexcept { return add(ids_, limits_.ids, counted::ids); }

    // The first count that went beyond its limit.
    std::optional<counted> exceeded() const noexcept { return exceeded_; }
    std::size_t limit_of(counted what) const noexcept {
        switch (what) {
            case counted::settings:
                return limits_.settings;
            case counted::ids:
                return limits_.ids;
            case counted::values:
                break;
        }
        return limits_.values;
    }

private:
    bool add(std::size_t& count, std::size_t limit, counted what) noexcept {
        if (exceeded_) return false;
        if (++count <= limit) return true;
        exceeded_ = what;
        return false;
    }

    count_limits limits_;
    std::size_t settings_ = 0;
    std::size_t ids_ = 0;
    std::size_t values_ = 0;
    std::optional<counted> exceeded_;
};

// "more than 1000000 settings", "more than 100000 test-case ids", "more than
// 4000000 JSON values": what a refusal's log line says.
inline std::string count_excess_text(counted what, std::size_t limit) {
    const char* noun = what == counted::settings ? " settings"
                       : what == counted::ids    ? " test-case ids"
                                                 : " JSON values";
    return "more than " + std::to_string(limit) + noun;
}

}  // namespace splitrun
