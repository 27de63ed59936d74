// Throughput of the core-API client against the stand-in core: GET /proxies with 10,000
// proxies over each transport, and frames per second through one traffic stream.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"
#include "dravlin/client/operations.hpp"
#include "dravlin/client/streams.hpp"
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
    static base::Runtime rt(2);
    return rt;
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

void BM_GetProxies(benchmark::State& st, Protocol p) {
    std::string body = "{\"proxies\":{";
    for (int i = 0; i < 10000; ++i) {
        if (i > 0) body += ',';
        body += fmt::format(
            R"("node-{0}":{{"name":"node-{0}","type":"Shadowsocks","udp":true,"alive":true,)"
            R"("history":[{{"time":"2026-01-01T00:00:00Z","delay":120}}]}})",
            i);
    }
    body += "}}";
    core().script({{"path", "/proxies"}, {"body", body}});
    auto state = make_state(p);
    for (auto _ : st) {
        auto r = run(get_proxies(*state));
        if (!r || r->proxies.size() != 10000) {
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
    return bench::run_benchmarks(argc, argv);
}

}  // namespace core_api_bench
