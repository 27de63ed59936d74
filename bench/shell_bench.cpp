// Interface bridge: serving the embedded files and the round trip of a trivial command,
// the latter beside a bare Beast WebSocket echo of a reply of the same size. The trivial
// command is one of the application's table answered in place, as its plain commands are;
// a command that is a coroutine of the shell's, and one the table runs as a task on the
// runtime, are measured beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "../tests/support/bridge_client.hpp"
#include "base/runtime.hpp"
#include "ipc/handler.hpp"
#include "paired.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"

namespace shell_bench {
namespace {

namespace asio = boost::asio;
using namespace tw_test;

void noop() {}
asio::awaitable<void> noop_async() {
    co_return;
}

const ipc::CommandTable& table() {
    static const ipc::CommandTable t(
        {ipc::sync_command<&noop>("noop"), ipc::async_command<&noop_async>("noop_async")});
    return t;
}

struct Fixture {
    Fixture() {
        auto ctx = shell::manifest::build_context(shell::assets::embedded());
        auto built =
            shell::Builder(std::move(*ctx))
                .headless(true)
                .invoke_handler([this](shell::Invocation&& inv,
                                       std::function<void(shell::InvokeResult)> reply) {
                    return ipc::dispatch(table(), ipc::Call{std::move(inv), std::move(reply)},
                                         runtime.executor());
                })
                .command("noop_task",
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

// The peer: one connection, every message answered with `reply`, nothing else.
class EchoPeer {
  public:
    explicit EchoPeer(std::string reply)
        : reply_(std::move(reply)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] {
            try {
                tcp::socket sock(io_);
                acceptor_.accept(sock);
                sock.set_option(tcp::no_delay(true));  // as the bridge sets it
                websocket::stream<tcp::socket> ws(std::move(sock));
                ws.accept();
                ws.text(true);
                beast::flat_buffer b;
                for (;;) {
                    ws.read(b);
                    b.consume(b.size());
                    ws.write(asio::buffer(reply_));
                }
            } catch (const std::exception&) {
                // the client went away
            }
        });
    }
    ~EchoPeer() { thread_.join(); }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

  private:
    std::string reply_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// The one client of both sides: the same handshake (the window's address and origin, which
// the peer ignores), the same invoke frame, the answer read and parsed. Every call carries
// the same id, so the bridge's answer and the peer's are the same bytes.
class RoundTripClient {
  public:
    RoundTripClient(unsigned short port, const std::string& token, const std::string& origin,
                    const std::string& command = "noop")
        : frame_(
              Json{{"t", "invoke"}, {"id", 1}, {"cmd", command}, {"args", Json::object()}}.dump()),
          ws_(io_) {
        ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        ws_.next_layer().set_option(tcp::no_delay(true));
        ws_.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/ipc?token=" + token);
        ws_.text(true);
    }
    ~RoundTripClient() {
        beast::error_code ec;
        ws_.close(websocket::close_code::normal, ec);
    }
    Json invoke() {
        ws_.write(asio::buffer(frame_));
        buffer_.clear();
        ws_.read(buffer_);
        const auto data = buffer_.cdata();
        return Json::parse(std::string_view(static_cast<const char*>(data.data()), data.size()));
    }

  private:
    const std::string frame_;
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
    beast::flat_buffer buffer_;
};

void register_benchmarks() {
    BENCHMARK_CAPTURE(BM_LookupAndDecode, index, std::string("/index.html"));
    BENCHMARK_CAPTURE(BM_LookupAndDecode, largest_module, largest_module());
    BENCHMARK(BM_ServeIndex)->UseRealTime();
    BENCHMARK(BM_ServeLargestModule)->UseRealTime();
    BENCHMARK(BM_IpcRoundTrip)->UseRealTime();
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    Fixture& f = fixture();
    const std::string origin = f.app->bridge().origin();
    const std::map<std::string, std::string> labels = {
        {"noop", "bridge round trip / bare Beast WebSocket echo of the same reply"},
        {"noop_task", "bridge round trip, a command that is a task / the same echo"},
        {"noop_async",
         "bridge round trip, a command the table runs on the runtime / the same echo"},
    };
    for (const std::string command : {"noop", "noop_task", "noop_async"}) {
        RoundTripClient bridge(f.app->bridge().port(), f.token, origin, command);
        const Json reply = bridge.invoke();
        if (reply["ok"] != true) std::abort();
        EchoPeer peer(reply.dump());
        RoundTripClient echo(peer.port(), f.token, origin, command);
        if (echo.invoke() != reply) std::abort();
        constexpr int kReps = 21;
        auto figures = bench::paired(
            kReps, 2000,
            [&] {
                if (bridge.invoke()["ok"] != true) std::abort();
            },
            [&] {
                if (echo.invoke()["ok"] != true) std::abort();
            });
        bench::print_ratio(labels.at(command), figures, kReps, 1e6, "us");
    }
    return 0;
}

}  // namespace shell_bench
