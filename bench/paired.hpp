// A subject and its peer measured in turns within one run: each repetition times both,
// back to back, and the figure printed is the median of the per-repetition ratios, so a
// slow moment on a shared machine skews one repetition, not the result.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct PairedFigures {
    double ratio = 0;      // median of subject / peer over the repetitions
    double subject_s = 0;  // median seconds per subject call
    double peer_s = 0;     // median seconds per peer call
    double ratio_low = 0;  // the smallest and largest per-repetition ratios
    double ratio_high = 0;
    // The same in CPU time of the whole process: work spread over several threads counts
    // whole here, where wall time hides it.
    double cpu_ratio = 0;
    double cpu_ratio_low = 0;
    double cpu_ratio_high = 0;
    double subject_cpu_s = 0;
    double peer_cpu_s = 0;
};

inline double process_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `calls` calls of each per repetition, after one warm-up call of each. `settle` runs,
// untimed, after each side's calls: work they left behind then slows neither side.
template <class Subject, class Peer, class Settle>
PairedFigures paired(int repetitions, int calls, Subject&& subject, Peer&& peer, Settle&& settle) {
    using clock = std::chrono::steady_clock;
    struct Took {
        double wall = 0;
        double cpu = 0;
    };
    auto time = [calls, &settle](auto& f) {
        const auto t0 = clock::now();
        const double c0 = process_cpu_seconds();
        for (int i = 0; i < calls; ++i) f();
        Took took{std::chrono::duration<double>(clock::now() - t0).count() / calls,
                  (process_cpu_seconds() - c0) / calls};
        settle();
        return took;
    };
    subject();
    settle();
    peer();
    settle();
    std::vector<double> ratios, subjects, peers, cpu_ratios, subject_cpus, peer_cpus;
    for (int r = 0; r < repetitions; ++r) {
        // Alternate which side goes first so neither always runs on a warmer cache.
        Took s, p;
        if (r % 2) {
            p = time(peer);
            s = time(subject);
        } else {
            s = time(subject);
            p = time(peer);
        }
        subjects.push_back(s.wall);
        peers.push_back(p.wall);
        ratios.push_back(s.wall / p.wall);
        subject_cpus.push_back(s.cpu);
        peer_cpus.push_back(p.cpu);
        if (p.cpu > 0) cpu_ratios.push_back(s.cpu / p.cpu);
    }
    PairedFigures f;
    f.ratio = median(ratios);
    f.subject_s = median(subjects);
    f.peer_s = median(peers);
    f.cpu_ratio = median(cpu_ratios);
    f.subject_cpu_s = median(subject_cpus);
    f.peer_cpu_s = median(peer_cpus);
    f.ratio_low = *std::min_element(ratios.begin(), ratios.end());
    f.ratio_high = *std::max_element(ratios.begin(), ratios.end());
    if (!cpu_ratios.empty()) {
        f.cpu_ratio_low = *std::min_element(cpu_ratios.begin(), cpu_ratios.end());
        f.cpu_ratio_high = *std::max_element(cpu_ratios.begin(), cpu_ratios.end());
    }
    return f;
}

template <class Subject, class Peer>
PairedFigures paired(int repetitions, int calls, Subject&& subject, Peer&& peer) {
    return paired(repetitions, calls, subject, peer, [] {});
}

// A measure's goal: the median of its per-repetition ratios at most `at_most`.
struct Goal {
    double at_most = 0;
};

struct Spread {
    double low = 0, median = 0, high = 0;
};

inline Spread spread(const std::vector<double>& v) {
    if (v.empty()) return {};
    return {*std::min_element(v.begin(), v.end()), bench::median(v),
            *std::max_element(v.begin(), v.end())};
}

// What a measure's ratio compares.
enum class Basis { Wall, Cpu, Memory };

// One measure in the one form scripts/bench-table reads: "figure" and tab-separated fields,
// in this order. The project's and the peer's figures are texts with their units.
struct Figure {
    std::string measure;
    std::string project;
    std::string peer;
    Spread ratio;
    int repetitions = 0;
    Basis basis = Basis::Wall;
    std::optional<Goal> goal;
};

inline void print_figure(const Figure& f) {
    const char* basis = f.basis == Basis::Cpu      ? "cpu"
                        : f.basis == Basis::Memory ? "memory"
                                                   : "wall";
    char goal[32] = "none";
    if (f.goal) std::snprintf(goal, sizeof goal, "%.2f", f.goal->at_most);
    std::printf("figure\t%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%d\t%s\t%s\n", f.measure.c_str(),
                f.project.c_str(), f.peer.c_str(), f.ratio.low, f.ratio.median, f.ratio.high,
                f.repetitions, basis, goal);
    std::fflush(stdout);
}

// "; goal <= 1.50x" for a measure that has one.
inline std::string goal_text(const std::optional<Goal>& goal) {
    if (!goal) return "";
    char b[48];
    std::snprintf(b, sizeof b, "; goal <= %.2fx", goal->at_most);
    return b;
}

inline std::string value_text(double value, double scale, const char* unit) {
    char b[48];
    std::snprintf(b, sizeof b, "%.3f %s", value * scale, unit);
    return b;
}

// The prose line and its figure line; the goal, where the measure has one, is on the wall
// time ratio.
inline void print_ratio(const std::string& what, const PairedFigures& f, int repetitions,
                        double scale = 1e3, const char* unit = "ms",
                        std::optional<Goal> goal = std::nullopt) {
    std::printf(
        "%s: %.2fx (median of %d per-repetition ratios, %.2f..%.2f; %.3f %s vs %.3f %s); CPU "
        "time %.2fx (%.2f..%.2f; %.3f %s vs %.3f %s)%s\n",
        what.c_str(), f.ratio, repetitions, f.ratio_low, f.ratio_high, f.subject_s * scale, unit,
        f.peer_s * scale, unit, f.cpu_ratio, f.cpu_ratio_low, f.cpu_ratio_high,
        f.subject_cpu_s * scale, unit, f.peer_cpu_s * scale, unit, goal_text(goal).c_str());
    print_figure({what,
                  value_text(f.subject_s, scale, unit),
                  value_text(f.peer_s, scale, unit),
                  {f.ratio_low, f.ratio, f.ratio_high},
                  repetitions,
                  Basis::Wall,
                  goal});
}

inline void print_ratio(const std::string& what, const PairedFigures& f, int repetitions,
                        Goal goal) {
    print_ratio(what, f, repetitions, 1e3, "ms", goal);
}

}  // namespace bench
