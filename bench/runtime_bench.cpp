// Generating the runtime file for a large profile, against a bare read and emit of the
// same profile through the YAML value layer. The ratio shows what generation adds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include "base/runtime.hpp"
#include "base/yaml.hpp"
#include "config/config.hpp"
#include "core/manager/config.hpp"
#include "core/port.hpp"
#include "paired.hpp"
#include "support/temp_home.hpp"
#include "test_world.hpp"

namespace runtime_bench {
namespace {

namespace fs = std::filesystem;

generate::Chain& real_chain() {
    static generate::EnhanceChain chain{tw_test::test_runtime()};
    return chain;
}

template <class T>
T block_on(boost::asio::awaitable<T> task) {
    std::promise<T> p;
    auto f = p.get_future();
    boost::asio::co_spawn(base::runtime().executor(), std::move(task),
                          [&p](std::exception_ptr ep, T v) {
                              if (ep)
                                  p.set_exception(ep);
                              else
                                  p.set_value(std::move(v));
                          });
    return f.get();
}

std::string big_profile() {
    std::string s = "mixed-port: 7890\nmode: rule\nproxies:\n";
    for (int i = 0; i < 10000; ++i)
        s += fmt::format(
            "- {{name: 'node-{0}', type: ss, server: 10.{1}.{2}.{3}, port: {4}, cipher: "
            "aes-128-gcm, "
            "password: 'secret-{0}', udp: true}}\n",
            i, i / 65536, (i / 256) % 256, i % 256, 1000 + i % 50000);
    s += "proxy-groups:\n- name: PROXY\n  type: select\n  proxies:\n";
    for (int i = 0; i < 10000; ++i) s += fmt::format("  - 'node-{}'\n", i);
    s += "proxy-providers:\n"
         "  a: {type: http, url: 'https://a.example/sub', path: ./shared.yaml, interval: 3600}\n"
         "  b: {type: http, url: 'https://b.example/sub', path: shared.yaml, interval: 3600}\n";
    s += "rules:\n";
    for (int i = 0; i < 50000; ++i)
        s += fmt::format("- DOMAIN-SUFFIX,site-{}.example.com,PROXY\n", i);
    s += "- MATCH,DIRECT\n";
    return s;
}

struct Fixture {
    tw_test::TempAppHome home;
    fs::path profile;
    tw_test::TestValidator validator;
    core::port::PortFallback port{validator.validator, tw_test::chosen_chain(),
                                  tw_test::test_runtime()};
    // The port above installed the test runtime as the global one.
    Fixture() {
        bench::among_test_neighbours();
        home.write("profiles.yaml",
                   "current: Lbench000001\nitems:\n- uid: Lbench000001\n  type: local\n  file: "
                   "Lbench000001.yaml\n");
        profile = home.write("profiles/Lbench000001.yaml", big_profile());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_GenerateRuntimeFile(benchmark::State& state) {
    fixture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto run = []() -> boost::asio::awaitable<base::Result<std::string>> {
            core::manager::config::Candidate latest;
            auto next = co_await core::manager::config::generate_document(
                real_chain(), fixture().port, std::move(latest));
            if (!next) co_return std::unexpected(std::move(next.error()));
            co_return std::move(next->text);
        };
        auto text = block_on(run());
        if (!text) {
            state.SkipWithError(text.error().chained().c_str());
            return;
        }
        bytes = text->size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_BareReadAndEmit(benchmark::State& state) {
    const fs::path& path = fixture().profile;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        auto value = base::yaml::parse(ss.str());
        std::string text = base::yaml::to_string(*value);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void register_benchmarks() {
    BENCHMARK(BM_BareReadAndEmit)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_GenerateRuntimeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // `runtime_bench [repetitions]`. On a shared machine (load near 30), five runs of 9
    // repetitions gave CPU-time medians from 0.93 to 1.10, of 31 from 1.02 to 1.12, of 61
    // from 1.07 to 1.10.
    const int kReps = argc > 1 ? std::max(5, std::atoi(argv[1])) : 61;
    const fs::path& path = fixture().profile;
    auto f = bench::paired(
        kReps, 1,
        [] {
            auto run = []() -> boost::asio::awaitable<base::Result<std::string>> {
                core::manager::config::Candidate latest;
                auto next = co_await core::manager::config::generate_document(
                    real_chain(), fixture().port, std::move(latest));
                if (!next) co_return std::unexpected(std::move(next.error()));
                co_return std::move(next->text);
            };
            auto text = block_on(run());
            if (!text) std::abort();
            benchmark::DoNotOptimize(text);
        },
        [&] {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream ss;
            ss << in.rdbuf();
            auto value = base::yaml::parse(ss.str());
            benchmark::DoNotOptimize(base::yaml::to_string(*value));
        });
    bench::print_ratio("runtime generation / bare read+emit", f, kReps);
    return 0;
}

}  // namespace runtime_bench
