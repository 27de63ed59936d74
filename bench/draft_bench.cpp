// Readers taking snapshots of a Draft while one writer keeps editing and applying.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "draft/draft.hpp"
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

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    return bench::run_benchmarks(argc, argv);
}

}  // namespace draft_bench
