// Cost of log calls the filter refuses and admits, and how many lines a second the
// application log's writer takes with rotation on. The writer's peer, paired in the same
// run, is the C library's buffered write of the same lines to a file of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "corvane/sink.hpp"
#include "logging/log.hpp"
#include "logging/pipeline.hpp"
#include "paired.hpp"
#include "program.hpp"

namespace logging_bench {
namespace {

namespace fs = std::filesystem;

// Kept alive past static destruction so the exit handler can still remove it.
const fs::path& scratch() {
    static const fs::path* dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "tw-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        auto* p = new fs::path(tmpl);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch(), ec);
        });
        return p;
    }();
    return *dir;
}

// One pipeline for the process, at info, console to /dev/null.
void ensure_pipeline() {
    static bool ready = [] {
        unsetenv(corvane::kFilterEnvVar);
        logging::LoggingConfig c;
        c.app_log_dir = scratch() / "logs";
        c.sidecar_log_dir = scratch() / "logs" / "sidecar";
        c.max_size = 1024;
        c.max_count = 2;
        int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        return logging::init(c, {devnull}).has_value();
    }();
    if (!ready) std::abort();
}

void BM_FilteredOutByLevel(benchmark::State& state) {
    ensure_pipeline();
    int i = 0;
    for (auto _ : state) {
        TLOG_DEBUG(Core, "refused {} {}", i, "text");
        benchmark::DoNotOptimize(++i);
    }
}

// Passes the level gate but a target directive refuses it.
void BM_FilteredOutByTarget(benchmark::State& state) {
    ensure_pipeline();
    int i = 0;
    for (auto _ : state) {
        PLOG_INFO("webkit", "refused {} {}", i, "text");
        benchmark::DoNotOptimize(++i);
    }
}

// Format, console line to /dev/null, one put to the writer queue. The queue drops when
// the writer falls behind, as it does under this load.
void BM_AdmittedCall(benchmark::State& state) {
    ensure_pipeline();
    int i = 0;
    for (auto _ : state) {
        TLOG_INFO(Core, "admitted {} {}", i, "text");
        benchmark::DoNotOptimize(++i);
    }
    logging::flush();
}

corvane::FileWriterSettings rotating(const fs::path& dir) {
    corvane::FileWriterSettings s;
    s.directory = dir;
    s.max_bytes = 1 << 20;  // rotates about every 11,000 lines
    s.max_files = 3;
    return s;
}

const std::string kText =
    "[Core] a line of about the usual length, with a number 1234567 and a path";

void BM_FileWriterLines(benchmark::State& state) {
    auto w = corvane::RollingFileWriter::create(rotating(scratch() / "direct"));
    if (!w) std::abort();
    corvane::Record r;
    r.level = corvane::Level::Info;
    r.text = kText;
    for (auto _ : state) (*w)->write(r);
    (void)(*w)->flush();
    state.SetItemsProcessed(state.iterations());
}

// Through the queue and the writer thread, in batches that fit the queue, each batch
// flushed so every line is counted as written.
void BM_WriterThreadLines(benchmark::State& state) {
    auto w = corvane::RollingFileWriter::create(rotating(scratch() / "thread"));
    if (!w) std::abort();
    auto [tx, rx] = corvane::make_channel<corvane::WriterMessage>(corvane::kWriterQueueCapacity);
    std::thread writer([rx = std::move(rx), w = std::move(*w)]() mutable {
        corvane::writer_loop(std::move(rx), std::move(w));
    });
    corvane::WriterHandle handle{tx};
    corvane::FileSink sink(tx);
    corvane::Field f{"message", corvane::FieldValue::of_formatted(kText)};
    corvane::Event e;
    e.level = corvane::Level::Info;
    e.target = "app";
    e.fields = std::span<const corvane::Field>(&f, 1);
    const int batch = 1000;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) sink.on_event(e);
        if (!corvane::flush(handle)) state.SkipWithError("flush failed");
    }
    state.SetItemsProcessed(state.iterations() * batch);
    handle.sender = {};
    tx = {};
    sink = corvane::FileSink({});
    writer.join();
}

void register_benchmarks() {
    BENCHMARK(BM_FilteredOutByLevel);
    BENCHMARK(BM_FilteredOutByTarget);
    BENCHMARK(BM_AdmittedCall);
    BENCHMARK(BM_AdmittedCall)->Threads(4);
    BENCHMARK(BM_FileWriterLines);
    BENCHMARK(BM_WriterThreadLines);
}

void paired_figures() {
    constexpr int kReps = 15;
    constexpr int kLines = 20'000;
    auto w = corvane::RollingFileWriter::create(rotating(scratch() / "paired"));
    if (!w) std::abort();
    corvane::Record r;
    r.level = corvane::Level::Info;
    r.text = kText;
    std::FILE* bare = std::fopen((scratch() / "bare.log").c_str(), "w");
    if (!bare) std::abort();
    const auto writer = [&] {
        for (int i = 0; i < kLines; ++i) (*w)->write(r);
        (void)(*w)->flush();
    };
    const auto plain = [&] {
        // Rewound, as the writer's rotation keeps its files small.
        std::rewind(bare);
        for (int i = 0; i < kLines; ++i) {
            std::fputs(kText.c_str(), bare);
            std::fputc('\n', bare);
        }
        std::fflush(bare);
    };
    bench::print_ratio("20,000 lines through the rotating file writer / the C library's fputs",
                       bench::paired(kReps, 3, writer, plain), kReps);
    std::fclose(bare);
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    if (const int code = bench::run_benchmarks(argc, argv)) return code;
    paired_figures();
    return 0;
}

}  // namespace logging_bench
