// A subject and its peer measured in turns within one run: each repetition times both,
// back to back, and the figure printed is the median of the per-repetition ratios, so a
// slow moment on a shared machine skews one repetition, not the result.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct PairedFigures {
    double ratio = 0;      // median of subject / peer over the repetitions
    double subject_s = 0;  // median seconds per subject call
    double peer_s = 0;     // median seconds per peer call
    double ratio_low = 0;  // the smallest and largest per-repetition ratios
    double ratio_high = 0;
};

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
    auto time = [calls, &settle](auto& f) {
        const auto t0 = clock::now();
        for (int i = 0; i < calls; ++i) f();
        const double s = std::chrono::duration<double>(clock::now() - t0).count() / calls;
        settle();
        return s;
    };
    subject();
    settle();
    peer();
    settle();
    std::vector<double> ratios, subjects, peers;
    for (int r = 0; r < repetitions; ++r) {
        // Alternate which side goes first so neither always runs on a warmer cache.
        double s = 0, p = 0;
        if (r % 2) {
            p = time(peer);
            s = time(subject);
        } else {
            s = time(subject);
            p = time(peer);
        }
        subjects.push_back(s);
        peers.push_back(p);
        ratios.push_back(s / p);
    }
    PairedFigures f;
    f.ratio = median(ratios);
    f.subject_s = median(subjects);
    f.peer_s = median(peers);
    f.ratio_low = *std::min_element(ratios.begin(), ratios.end());
    f.ratio_high = *std::max_element(ratios.begin(), ratios.end());
    return f;
}

template <class Subject, class Peer>
PairedFigures paired(int repetitions, int calls, Subject&& subject, Peer&& peer) {
    return paired(repetitions, calls, subject, peer, [] {});
}

inline void print_ratio(const std::string& what, const PairedFigures& f, int repetitions,
                        double scale = 1e3, const char* unit = "ms") {
    std::printf("%s: %.2fx (median of %d per-repetition ratios, %.2f..%.2f; %.3f %s vs %.3f %s)\n",
                what.c_str(), f.ratio, repetitions, f.ratio_low, f.ratio_high, f.subject_s * scale,
                unit, f.peer_s * scale, unit);
}

// Throughput form for byte-counting measures: subject and peer in MB/s, and how many
// times slower the subject is.
inline void print_throughput(const std::string& what, const PairedFigures& f, double bytes,
                             int repetitions) {
    std::printf(
        "%s: %.0f MB/s vs peer %.0f MB/s, %.2fx the peer's time (median of %d per-repetition "
        "ratios, %.2f..%.2f)\n",
        what.c_str(), bytes / f.subject_s / 1e6, bytes / f.peer_s / 1e6, f.ratio, repetitions,
        f.ratio_low, f.ratio_high);
}

}  // namespace bench
