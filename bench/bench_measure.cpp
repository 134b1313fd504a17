#include "bench_measure.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace splitrun::bench {

namespace {

using clock_type = std::chrono::steady_clock;

struct row {
    std::string name;
    paired_figures figures;
    std::string target;
};

struct wait_row {
    std::string name;
    std::string measured;
    std::string floor;
    std::string target;
    bool met;
};

struct point {
    std::string series;
    std::string axis;
    double size;
    paired_figures figures;
};

std::vector<row>& rows() {
    static std::vector<row> all;
    return all;
}

std::vector<wait_row>& wait_rows() {
    static std::vector<wait_row> all;
    return all;
}

std::vector<point>& points() {
    static std::vector<point> all;
    return all;
}

double sample_ns(const std::function<void()>& call, int count) {
    const auto start = clock_type::now();
    for (int i = 0; i < count; ++i) call();
    return std::chrono::duration<double, std::nano>(clock_type::now() - start).count() / count;
}

double median(std::vector<double> figures) {
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

}  // namespace

paired_figures measure_pair(const std::function<void()>& operation, const std::function<void()>& floor,
                            pacing pace) {
    operation();  // warm up: first-use allocations, caches, file system
    floor();
    std::vector<double> of_operation;
    std::vector<double> of_floor;
    for (int s = 0; s < pace.samples; ++s) {
        // Which of the two goes first alternates as well.
        if (s % 2 == 0) {
            of_operation.push_back(sample_ns(operation, pace.calls_per_sample));
            of_floor.push_back(sample_ns(floor, pace.calls_per_sample));
        } else {
            of_floor.push_back(sample_ns(floor, pace.calls_per_sample));
            of_operation.push_back(sample_ns(operation, pace.calls_per_sample));
        }
    }
    return {median(of_operation), median(of_floor)};
}

pacing pace_for_bytes(double bytes) {
    if (bytes >= 5e6) return {1, 7};
    if (bytes >= 5e5) return {2, 9};
    if (bytes >= 5e4) return {10, 11};
    if (bytes >= 5e3) return {50, 15};
    return {200, 15};
}

void add_row(std::string name, paired_figures figures, std::string target) {
    std::fprintf(stderr, "  measured %s\n", name.c_str());
    rows().push_back({std::move(name), figures, std::move(target)});
}

void add_wait_row(std::string name, std::string measured, std::string floor, std::string target, bool met) {
    std::fprintf(stderr, "  measured %s\n", name.c_str());
    wait_rows().push_back({std::move(name), std::move(measured), std::move(floor), std::move(target), met});
}

const char* verdict(bool met) {
    return met ? "within" : "**over**";
}

void add_point(std::string series, std::string axis, double size, paired_figures figures) {
    points().push_back({std::move(series), std::move(axis), size, figures});
}

std::string human_ns(double ns) {
    char text[32];
    if (ns < 1e3)
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    else if (ns < 1e6)
        std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    return text;
}

void print_rows(const std::vector<std::string>& notes) {
    std::printf(
        "| operation | median per call | floor | ratio | target | verdict |\n|---|---|---|---|---|---|\n");
    for (const auto& r : rows()) {
        const double ratio = r.figures.operation_ns / r.figures.floor_ns;
        const bool has_target = r.target != "-";
        std::printf("| %s | %s | %s | %.2f | %s | %s |\n", r.name.c_str(),
                    human_ns(r.figures.operation_ns).c_str(), human_ns(r.figures.floor_ns).c_str(), ratio,
                    has_target ? ("<= " + r.target).c_str() : "-",
                    has_target ? verdict(ratio <= std::stod(r.target)) : "-");
    }
    for (const auto& note : notes)
        if (!note.empty()) std::printf("\n%s\n", note.c_str());
}

void print_wait_rows(const std::vector<std::string>& notes) {
    if (wait_rows().empty()) return;
    std::printf("\n| wait or concurrency | measured | floor | target | verdict |\n|---|---|---|---|---|\n");
    for (const auto& r : wait_rows())
        std::printf("| %s | %s | %s | %s | %s |\n", r.name.c_str(), r.measured.c_str(), r.floor.c_str(),
                    r.target.c_str(), verdict(r.met));
    for (const auto& note : notes)
        if (!note.empty()) std::printf("\n%s\n", note.c_str());
}

void print_points(const std::string& platform) {
    for (const auto& p : points())
        std::printf("point,%s,%s,%s,%.0f,%.1f,%.1f\n", platform.c_str(), p.series.c_str(), p.axis.c_str(),
                    p.size, p.figures.operation_ns, p.figures.floor_ns);
}

}  // namespace splitrun::bench
