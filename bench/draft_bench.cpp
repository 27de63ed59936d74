// Readers taking snapshots of a Draft while one writer keeps editing and applying. The peer,
// paired in the same run, is the plain form of the same: an atomic shared pointer that the
// writer replaces with an edited copy and the readers load.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "draft/draft.hpp"
#include "paired.hpp"
#include "program.hpp"

namespace draft_bench {
namespace {

struct Record {
    static constexpr std::string_view kTypeName = "bench::Record";
    std::vector<std::string> items = std::vector<std::string>(64, "some settings text");
    int counter = 0;
};

draft::Draft<Record>& shared_draft() {
    static draft::Draft<Record> d{Record{}};
    return d;
}

std::atomic<bool> writer_running{false};
std::thread writer;

void BM_DraftReadersWithWriter(benchmark::State& state) {
    auto& d = shared_draft();
    if (state.thread_index() == 0) {
        writer_running = true;
        writer = std::thread([&d] {
            while (writer_running.load(std::memory_order_relaxed)) {
                d.edit_draft([](Record& r) { ++r.counter; });
                d.apply();
            }
        });
    }
    long sum = 0;
    for (auto _ : state) {
        auto snap = d.committed();
        sum += snap->counter;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        writer_running = false;
        writer.join();
    }
}

void register_benchmarks() {
    BENCHMARK(BM_DraftReadersWithWriter)->Threads(4)->UseRealTime();
}

// Four readers take `kSnapshots` snapshots each through `read` while one writer keeps
// calling `write`; returns when the readers are done.
template <class Read, class Write>
void readers_beside_writer(Read read, Write write) {
    constexpr int kReaders = 4;
    constexpr int kSnapshots = 200'000;
    std::atomic<bool> running{true};
    std::thread w([&] {
        while (running.load(std::memory_order_relaxed)) write();
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
        readers.emplace_back([&] {
            long sum = 0;
            for (int i = 0; i < kSnapshots; ++i) sum += read();
            benchmark::DoNotOptimize(sum);
        });
    for (auto& r : readers) r.join();
    running = false;
    w.join();
}

void paired_figures() {
    constexpr int kReps = 9;
    auto& d = shared_draft();
    std::atomic<std::shared_ptr<const Record>> plain{std::make_shared<const Record>()};
    const auto with_draft = [&d] {
        readers_beside_writer([&d] { return d.committed()->counter; },
                              [&d] {
                                  d.edit_draft([](Record& r) { ++r.counter; });
                                  d.apply();
                              });
    };
    const auto with_atomic = [&plain] {
        readers_beside_writer([&plain] { return plain.load()->counter; },
                              [&plain] {
                                  auto next = std::make_shared<Record>(*plain.load());
                                  ++next->counter;
                                  plain.store(std::move(next));
                              });
    };
    bench::print_ratio("4 readers' snapshots beside a writer: Draft / an atomic shared pointer",
                       bench::paired(kReps, 1, with_draft, with_atomic), kReps);
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    if (const int code = bench::run_benchmarks(argc, argv)) return code;
    paired_figures();
    return 0;
}

}  // namespace draft_bench
