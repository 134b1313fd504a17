// Setting names crafted to collide, sent by the cloud and kept in the storage
// file, through the DLL: the refresh that reads them, the reads of every one
// and the next start's load must cost a small multiple of as many plain
// names. The names are crafted against the hash a predictable table would
// use, the standard library's unseeded one: the attack that made each of
// these quadratic.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_fixture.hpp"

namespace {

namespace status = splitrun::status;

constexpr std::size_t name_count = 30000;

// Names whose hash has its low 16 bits in the first 1/64 of their range: in a
// table of up to 65536 slots (this count would take 65536) every one of them
// starts in the same window of 1024 slots.
std::vector<std::string> make_crafted_names() {
    std::vector<std::string> names;
    for (std::size_t i = 0; names.size() < name_count; ++i) {
        std::string name = "setting_" + std::to_string(i);
        if ((std::hash<std::string_view>{}(name)&0xffff) < 1024) names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> make_plain_names() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < name_count; ++i) names.push_back("setting_" + std::to_string(i));
    return names;
}

std::string answer_with(const std::vector<std::string>& names) {
    std::string text = R"({"jsonrpc":"2.0","id":2,"result":{"ids":["t"],"settings":{)";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) text += ',';
        text += '"' + names[i] + "\":" + std::to_string(i);
    }
    return text + "}}}";
}

struct timings {
    double refresh_and_reads;
    double start_and_reads;
};

class crafted_names : public splitrun::testing::host_fixture {
protected:
    double seconds_since(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Reads every name; each must be there.
    void read_all(splitrun::settings_provider* provider, const std::vector<std::string>& names) {
        splitrun::string value;
        std::size_t found = 0;
        for (const auto& name : names)
            found += provider->get_value(name.c_str(), value, 1) == status::ok ? 1 : 0;
        EXPECT_EQ(found, names.size());
    }

    timings read(const std::vector<std::string>& names) {
        std::filesystem::remove(storage_file());
        qvnc.set_answer(answer_with(names).c_str(), fake_qvnc_text_response);
        timings figures{};

        auto* provider = create();
        provider->set_storage_path(folder.c_str());
        provider->set_app_id("host-app");
        provider->set_app_version("1.0");
        splitrun::string value;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(provider->get_value(names.front().c_str(), value, 0), status::ok);
        read_all(provider, names);
        figures.refresh_and_reads = seconds_since(start);
        destroy(provider);

        start = std::chrono::steady_clock::now();
        provider = create();
        provider->set_storage_path(folder.c_str());
        read_all(provider, names);
        figures.start_and_reads = seconds_since(start);
        destroy(provider);
        return figures;
    }

    splitrun::testing::fake_qvnc_driver qvnc;
};

TEST_F(crafted_names, cost_a_small_multiple_of_plain_names_at_a_refresh_and_at_the_next_start) {
    const auto crafted = make_crafted_names();
    const auto plain = make_plain_names();
    timings crafted_best{1e9, 1e9};
    timings plain_best{1e9, 1e9};
    for (int round = 0; round < 2; ++round) {
        const timings c = read(crafted);
        const timings p = read(plain);
        crafted_best = {std::min(crafted_best.refresh_and_reads, c.refresh_and_reads),
                        std::min(crafted_best.start_and_reads, c.start_and_reads)};
        plain_best = {std::min(plain_best.refresh_and_reads, p.refresh_and_reads),
                      std::min(plain_best.start_and_reads, p.start_and_reads)};
    }
    std::printf(
        "crafted names: refresh and reads %.4f s, next start and reads %.4f s; plain %.4f s, %.4f s\n",
        crafted_best.refresh_and_reads, crafted_best.start_and_reads, plain_best.refresh_and_reads,
        plain_best.start_and_reads);
    EXPECT_LE(crafted_best.refresh_and_reads, 10 * plain_best.refresh_and_reads)
        << "crafted " << crafted_best.refresh_and_reads << " s, plain " << plain_best.refresh_and_reads
        << " s";
    EXPECT_LE(crafted_best.start_and_reads, 10 * plain_best.start_and_reads)
        << "crafted " << crafted_best.start_and_reads << " s, plain " << plain_best.start_and_reads << " s";
}

}  // namespace
