// The benches that build the application's objects are one program, so that those objects are
// linked once rather than once a bench; each bench is that program under its own name.
#pragma once

#include <benchmark/benchmark.h>

namespace bench {

// What BENCHMARK_MAIN() does, for the benchmarks the bench has registered.
inline int run_benchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
