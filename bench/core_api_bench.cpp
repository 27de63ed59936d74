// Throughput of the core-API client against the stand-in core: GET /proxies with 10,000
// nodes as the core writes them (core_proxies.hpp) over each transport, and frames per second
// through one traffic stream. Its peer, paired in the same run, is a plain decode of the same
// reply: the ratio is what the request and its transfer add.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app_runtime.hpp"
#include "base/runtime.hpp"
#include "core_proxies.hpp"
#include "dravlin/client/operations.hpp"
#include "dravlin/client/streams.hpp"
#include "dravlin/models/proxy.hpp"
#include "paired.hpp"
#include "program.hpp"
#include "support/standin_core.hpp"

namespace core_api_bench {
namespace {

using namespace dravlin::mihomo;
using Json = nlohmann::ordered_json;

tw_test::StandinCore& core() {
    static tw_test::StandinCore c;
    return c;
}

base::Runtime& runtime() {
    return bench::app_runtime();
}

std::shared_ptr<Mihomo> make_state(Protocol p) {
    ControllerSettings s;
    s.protocol = p;
    s.socket_path = core().socket_path();
    s.external_host = "127.0.0.1";
    s.external_port = core().tcp_port();
    s.client = *build_http_client(p, s.socket_path);
    return create_state(std::move(s), runtime().executor());
}

template <class T>
T run(boost::asio::awaitable<T> a) {
    return boost::asio::co_spawn(runtime().executor(), std::move(a), boost::asio::use_future).get();
}

const bench::CoreProxies& reply() {
    static const bench::CoreProxies r = bench::core_proxies(10'000);
    return r;
}

void serve_proxies() {
    static const bool served = [] {
        core().script({{"path", "/proxies"}, {"body", reply().proxies}});
        return true;
    }();
    (void)served;
}

void BM_GetProxies(benchmark::State& st, Protocol p) {
    serve_proxies();
    auto state = make_state(p);
    for (auto _ : st) {
        auto r = run(get_proxies(*state));
        if (!r || r->proxies.size() != reply().entries) {
            st.SkipWithError("get_proxies failed");
            break;
        }
    }
    st.SetItemsProcessed(st.iterations());
}

// The request rate itself: a small reply, one kept-alive connection.
void BM_GetVersion(benchmark::State& st, Protocol p) {
    auto state = make_state(p);
    for (auto _ : st) {
        if (!run(get_version(*state))) {
            st.SkipWithError("get_version failed");
            break;
        }
    }
    st.SetItemsProcessed(st.iterations());
}

class CountingChannel : public Channel {
  public:
    explicit CountingChannel(long target) : target_(target) {}
    bool send(std::string) override {
        if (++count_ == target_) {
            std::lock_guard lock(mutex_);
            cv_.notify_all();
        }
        return true;
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60),
                            [&] { return count_.load() >= target_; });
    }

  private:
    long target_;
    std::atomic<long> count_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
};

void BM_TrafficFrames(benchmark::State& st, Protocol p) {
    constexpr long kFrames = 100000;
    core().stream({{"path", "/traffic"},
                   {"frames", Json::array({R"({"up":123456,"down":654321})"})},
                   {"interval_ms", 0},
                   {"count", kFrames},
                   {"after", "hang"}});
    auto state = make_state(p);
    for (auto _ : st) {
        auto ch = std::make_shared<CountingChannel>(kFrames);
        std::string path = "/traffic";
        auto id = run(open_stream(*state, path, std::nullopt, ch, ReaderKind::Plain));
        if (!id || !ch->wait()) {
            st.SkipWithError("traffic stream failed");
            break;
        }
        clear_all_ws_connections(*state);
    }
    st.SetItemsProcessed(st.iterations() * kFrames);
}

void register_benchmarks() {
    BENCHMARK_CAPTURE(BM_GetProxies, unix_socket, Protocol::LocalSocket)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    BENCHMARK_CAPTURE(BM_GetProxies, tcp, Protocol::Http)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    BENCHMARK_CAPTURE(BM_GetVersion, unix_socket, Protocol::LocalSocket)->UseRealTime();
    BENCHMARK_CAPTURE(BM_GetVersion, tcp, Protocol::Http)->UseRealTime();
    BENCHMARK_CAPTURE(BM_TrafficFrames, unix_socket, Protocol::LocalSocket)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    BENCHMARK_CAPTURE(BM_TrafficFrames, tcp, Protocol::Http)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    if (const int code = bench::run_benchmarks(argc, argv)) return code;
    serve_proxies();
    constexpr int kReps = 15;
    const auto decode = [] {
        auto r = dravlin::models::read_proxies_body(reply().proxies);
        if (!r || r->proxies.size() != reply().entries) std::abort();
        benchmark::DoNotOptimize(r);
    };
    for (const auto& [p, label] :
         {std::pair{Protocol::LocalSocket, "Unix socket"}, std::pair{Protocol::Http, "TCP"}}) {
        auto state = make_state(p);
        const auto get = [&state] {
            auto r = run(get_proxies(*state));
            if (!r || r->proxies.size() != reply().entries) std::abort();
            benchmark::DoNotOptimize(r);
        };
        bench::print_ratio(fmt::format("GET /proxies (10,000 nodes) over the {} / plain decode of "
                                       "the reply",
                                       label),
                           bench::paired(kReps, 3, get, decode), kReps);
    }
    return 0;
}

}  // namespace core_api_bench
