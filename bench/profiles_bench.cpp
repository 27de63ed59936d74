// One list edit as the patch command makes it: copy the committed list, patch one item,
// write profiles.yaml atomically, commit. Lists of 50, 500 and 2,000 realistic items. Its
// peer, paired in the same run, is the bare durable write of the same list's text (a new
// file, written, synced, renamed over the old one): the ratio is what the edit adds.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>

#include "base/runtime.hpp"
#include "config/profiles.hpp"
#include "durable_write.hpp"
#include "paired.hpp"
#include "program.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"
#include "test_world.hpp"

namespace profiles_bench {
namespace {

using config::prfitem::PrfItem;
using config::prfitem::PrfOption;
using config::profiles::IProfiles;

base::Runtime& runtime() {
    static base::Runtime* rt = [] {
        auto* r = new base::Runtime(2);
        base::set_global_runtime(*r);
        return r;
    }();
    return *rt;
}

template <class T>
T run(boost::asio::awaitable<T> task) {
    std::promise<T> p;
    boost::asio::co_spawn(runtime().executor(), std::move(task), [&p](std::exception_ptr e, T v) {
        if (e)
            p.set_exception(e);
        else
            p.set_value(std::move(v));
    });
    return p.get_future().get();
}

IProfiles make_list(std::size_t n) {
    IProfiles p;
    p.items.emplace();
    for (std::size_t i = 0; i < n; ++i) {
        PrfItem it;
        it.uid = "R" + std::to_string(100000000000 + i);
        it.type = i % 2 ? "remote" : "local";
        it.name = "Subscription " + std::to_string(i);
        it.file = *it.uid + ".yaml";
        it.desc = "provided by example";
        it.url = "https://sub.example.com/api/v1/client/subscribe?token=abcdef0123456789";
        it.selected =
            std::vector<config::prfitem::PrfSelected>{{"GLOBAL", "node-1"}, {"Proxy", "node-2"}};
        it.extra = config::prfitem::PrfExtra{123456, 7890123, 107374182400, 1893456000};
        it.updated = 1700000000 + i;
        it.option = PrfOption{.user_agent = "tarnwick",
                              .update_interval = 1440,
                              .allow_auto_update = true,
                              .merge = "m" + std::to_string(i),
                              .script = "s" + std::to_string(i)};
        p.items->push_back(std::move(it));
    }
    p.current = (*p.items)[0].uid;
    return p;
}

void BM_PatchOneItemAndSave(benchmark::State& state) {
    runtime();
    bench::among_test_neighbours();
    tw_test::TempAppHome home;
    const auto n = static_cast<std::size_t>(state.range(0));
    // The list is read before the timing starts.
    auto& own = tw_test::renew_config({.profiles = make_list(n)});
    (void)run(own.records());
    std::size_t i = 0;
    for (auto _ : state) {
        PrfItem patch;
        patch.name = "renamed " + std::to_string(i);
        std::string uid = "R" + std::to_string(100000000000 + (i++ % n));
        auto st = run(config::profiles::patch_item_safe(own, std::move(uid), std::move(patch)));
        if (!st) state.SkipWithError(st.error().chained().c_str());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The in-memory share of an edit: the copy of the list and the text of the file.
void BM_CopyAndSerialize(benchmark::State& state) {
    const IProfiles list = make_list(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        IProfiles copy = list;
        benchmark::DoNotOptimize(config::profiles::serialize_yaml(copy));
    }
}

void register_benchmarks() {
    BENCHMARK(BM_CopyAndSerialize)->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_PatchOneItemAndSave)
        ->Arg(50)
        ->Arg(500)
        ->Arg(2000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void paired_figures() {
    runtime();
    bench::among_test_neighbours();
    constexpr int kReps = 15;
    for (const std::size_t n : {std::size_t{50}, std::size_t{500}, std::size_t{2000}}) {
        tw_test::TempAppHome home;
        auto& own = tw_test::renew_config({.profiles = make_list(n)});
        (void)run(own.records());
        const std::string text = config::profiles::serialize_yaml(make_list(n));
        const auto target = home.path() / "peer.yaml";
        std::size_t i = 0;
        const auto edit = [&own, &i, n] {
            PrfItem patch;
            patch.name = "renamed " + std::to_string(i);
            std::string uid = "R" + std::to_string(100000000000 + (i++ % n));
            if (!run(config::profiles::patch_item_safe(own, std::move(uid), std::move(patch))))
                std::abort();
        };
        const auto write = [&] { bench::durable_write(target, text); };
        bench::print_ratio(
            "one list edit of " + std::to_string(n) + " items / a bare durable write of its text",
            bench::paired(kReps, 5, edit, write), kReps);
    }
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    if (const int code = bench::run_benchmarks(argc, argv)) return code;
    paired_figures();
    return 0;
}

}  // namespace profiles_bench
