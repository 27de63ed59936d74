// Interface bridge: serving the embedded files and the round trip of a trivial command.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "../tests/support/bridge_client.hpp"
#include "base/runtime.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"

namespace {

namespace asio = boost::asio;
using namespace testing_support;

struct Fixture {
    Fixture() {
        auto ctx = shell::manifest::build_context(shell::assets::embedded());
        auto built = shell::Builder(std::move(*ctx))
                         .headless(true)
                         .command("noop",
                                  [](shell::Invocation) -> asio::awaitable<shell::InvokeResult> {
                                      co_return shell::Json();
                                  })
                         .build(runtime.executor());
        app = std::move(*built);
        (void)app->create_window({.label = "main"});
        const std::string url = *app->window_url("main");
        token = url.substr(url.find("token=") + 6);
    }
    base::Runtime runtime{4};
    std::unique_ptr<shell::App> app;
    std::string token;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::string largest_module() {
    const shell::assets::AssetEntry* best = nullptr;
    for (const auto& e : shell::assets::embedded().entries()) {
        if (e.key_view().ends_with(".js") && (best == nullptr || e.data_len > best->data_len))
            best = &e;
    }
    return best ? std::string(best->key_view()) : "/index.html";
}

void serve(benchmark::State& state, const std::string& path) {
    Fixture& f = fixture();
    HttpClient http(f.app->bridge().port());
    const std::map<std::string, std::string> cookie = {{"Cookie", "tw_token=" + f.token}};
    std::size_t bytes = 0;
    for (auto _ : state) {
        HttpReply r = http.get(path, cookie);
        if (r.status != 200) state.SkipWithError("request failed");
        bytes += r.body.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetLabel(path);
}

void BM_ServeIndex(benchmark::State& state) {
    serve(state, "/");
}
void BM_ServeLargestModule(benchmark::State& state) {
    serve(state, largest_module());
}

void BM_IpcRoundTrip(benchmark::State& state) {
    Fixture& f = fixture();
    WsClient ws(f.app->bridge().port(), f.token, f.app->bridge().origin());
    std::vector<double> micros;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Json r = ws.invoke("noop");
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
        if (r["ok"] != true) state.SkipWithError("invoke failed");
    }
    if (!micros.empty()) {
        std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
        state.counters["median_us"] = micros[micros.size() / 2];
    }
}

// The table alone: one hash, one displacement, one key comparison, then a full decode.
void BM_LookupAndDecode(benchmark::State& state, const std::string& key) {
    const auto& table = shell::assets::embedded();
    for (auto _ : state) {
        auto bytes = table.get(key);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(key);
}

BENCHMARK_CAPTURE(BM_LookupAndDecode, index, std::string("/index.html"));
BENCHMARK_CAPTURE(BM_LookupAndDecode, largest_module, largest_module());
BENCHMARK(BM_ServeIndex)->UseRealTime();
BENCHMARK(BM_ServeLargestModule)->UseRealTime();
BENCHMARK(BM_IpcRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
