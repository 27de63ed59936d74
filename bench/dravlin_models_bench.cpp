// Decoding and re-encoding the two largest core replies: /proxies as the core writes it
// for 1,000, 10,000 and 50,000 nodes (core_proxies.hpp) and /connections with 5,000
// connections. Throughput is counted in bytes of the core's reply (decode) or of the
// interface text (encode). The peer is a typed decode of the same bytes into the same
// records on simdjson's On-Demand front end (Debian's libsimdjson-dev), which checks neither
// duplicate keys nor the number forms. The figures that count are the paired ratios printed
// last, in CPU time: the machine is shared.
#include <time.h>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core_proxies.hpp"
#include "dravlin/models/connection.hpp"
#include "dravlin/models/proxy.hpp"
#include "paired.hpp"

namespace {

namespace od = simdjson::ondemand;
using namespace dravlin::models;

std::string connections_reply(int count) {
    std::string s = R"({"downloadTotal":123456789012,"uploadTotal":9876543210,"connections":[)";
    for (int i = 0; i < count; ++i) {
        if (i) s += ',';
        fmt::format_to(
            std::back_inserter(s),
            R"({{"id":"{0:08x}-1111-2222-3333-444444444444","metadata":{{"network":"tcp","type":"HTTPS",)"
            R"("sourceIP":"192.168.1.{1}","destinationIP":"142.250.{1}.{2}","sourceGeoIP":null,)"
            R"("destinationGeoIP":["US"],"sourceIPASN":"","destinationIPASN":"AS15169 Google LLC",)"
            R"("sourcePort":"{3}","destinationPort":"443","inboundIP":"127.0.0.1","inboundPort":"7897",)"
            R"("inboundName":"DEFAULT-MIXED","inboundUser":"","host":"www{0}.example.com","dnsMode":"normal",)"
            R"("uid":0,"process":"chrome.exe","processPath":"C:\\Program Files\\Google\\Chrome\\chrome.exe",)"
            R"("specialProxy":"","specialRules":"","remoteDestination":"142.250.{1}.{2}","dscp":0,)"
            R"("sniffHost":""}},"upload":{4},"download":{5},"start":"2024-05-01T10:00:00.123456789+08:00",)"
            R"("chains":["node-{0}","Proxy"],"providerChains":["sub"],"rule":"DomainSuffix",)"
            R"("rulePayload":"example.com"}})",
            i, i % 250, i % 200, 40000 + i % 20000, i * 13, i * 1024);
    }
    s += R"(],"memory":104857600})";
    return s;
}

constexpr std::size_t kSizes[] = {1'000, 10'000, 50'000};

const bench::CoreProxies& proxies_reply(std::size_t nodes) {
    static std::map<std::size_t, bench::CoreProxies> made;
    auto at = made.find(nodes);
    if (at == made.end()) at = made.emplace(nodes, bench::core_proxies(nodes)).first;
    return at->second;
}

const std::string& proxies_text(std::size_t nodes = 10'000) {
    return proxies_reply(nodes).proxies;
}

const std::string& connections_text() {
    static const std::string text = connections_reply(5'000);
    return text;
}

void BM_ProxiesDecode(benchmark::State& state) {
    const auto& text = proxies_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto p = dravlin::models::read_proxies_body(text);
        if (!p) state.SkipWithError(p.error().message().c_str());
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ProxiesEncode(benchmark::State& state) {
    auto p = dravlin::models::read_proxies_body(proxies_text());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = dravlin::models::write_proxies(*p);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ConnectionsDecode(benchmark::State& state) {
    const auto& text = connections_text();
    for (auto _ : state) {
        auto c = dravlin::models::read_connections(text);
        if (!c) state.SkipWithError(c.error().message().c_str());
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ConnectionsEncode(benchmark::State& state) {
    auto c = dravlin::models::read_connections(connections_text());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = dravlin::models::serialize_connections(*c);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// For scale: nlohmann's own DOM parse of the same replies.
void BM_ProxiesDomParseBaseline(benchmark::State& state) {
    const auto& text = proxies_text();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ConnectionsDomParseBaseline(benchmark::State& state) {
    const auto& text = connections_text();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- the peer: simdjson On-Demand into the same records ----------------------------

std::string str(od::value v) {
    return std::string(std::string_view(v.get_string()));
}

std::vector<std::string> strings(od::value v) {
    std::vector<std::string> out;
    for (auto e : v.get_array()) out.push_back(std::string(std::string_view(e.get_string())));
    return out;
}

// A value's JSON text as it stands in the reply.
std::string_view raw(od::value v) {
    switch (od::json_type(v.type())) {
        case od::json_type::object: {
            od::object o = v.get_object();
            return o.raw_json();
        }
        case od::json_type::array: {
            od::array a = v.get_array();
            return a.raw_json();
        }
        default:
            return v.raw_json_token();
    }
}

std::vector<DelayHistory> history(od::value v) {
    std::vector<DelayHistory> out;
    for (od::object h : v.get_array()) {
        DelayHistory d;
        for (auto f : h) {
            const std::string_view k = f.unescaped_key();
            if (k == "time")
                d.time = str(f.value());
            else if (k == "delay")
                d.delay = static_cast<std::uint16_t>(std::uint64_t(f.value().get_uint64()));
        }
        out.push_back(std::move(d));
    }
    return out;
}

Proxy peer_proxy(od::object o) {
    Proxy p;
    for (auto f : o) {
        const std::string_view k = f.unescaped_key();
        od::value v = f.value();
        if (k == "name")
            p.name = str(v);
        else if (k == "type")
            p.type = ProxyType::parse(std::string_view(v.get_string()));
        else if (k == "alive")
            p.alive = v.get_bool();
        else if (k == "udp")
            p.udp = v.get_bool();
        else if (k == "xudp")
            p.xudp = v.get_bool();
        else if (k == "tfo")
            p.tfo = v.get_bool();
        else if (k == "mptcp")
            p.mptcp = v.get_bool();
        else if (k == "smux")
            p.smux = v.get_bool();
        else if (k == "uot")
            p.uot = v.get_bool();
        else if (k == "interface")
            p.interface = str(v);
        else if (k == "dialer-proxy")
            p.dialer_proxy = str(v);
        else if (k == "routing-mark")
            p.routing_mark = static_cast<std::int32_t>(std::int64_t(v.get_int64()));
        else if (k == "provider-name")
            p.provider_name = str(v);
        else if (k == "expectedStatus")
            p.expected_status = str(v);
        else if (k == "fixed")
            p.fixed = str(v);
        else if (k == "hidden")
            p.hidden = bool(v.get_bool());
        else if (k == "icon")
            p.icon = str(v);
        else if (k == "id")
            p.id = str(v);
        else if (k == "now")
            p.now = str(v);
        else if (k == "testUrl")
            p.test_url = str(v);
        else if (k == "all")
            p.all = strings(v);
        else if (k == "history")
            p.history = history(v);
        else if (k == "extra") {
            for (auto e : v.get_object()) {
                std::string url(std::string_view(e.unescaped_key()));
                Extra x;
                for (auto g : e.value().get_object()) {
                    const std::string_view gk = g.unescaped_key();
                    if (gk == "alive")
                        x.alive = g.value().get_bool();
                    else if (gk == "history")
                        x.history = history(g.value());
                }
                p.extra.append(std::move(url), std::move(x));
            }
            p.extra.settle();
        } else {
            // As the project keeps a member it does not name: its value as a JSON tree.
            std::string key(k);
            p.extra_fields.append(std::move(key), nlohmann::ordered_json::parse(raw(v)));
        }
    }
    p.extra_fields.settle();
    return p;
}

Proxies peer_proxies(od::parser& parser, const simdjson::padded_string& text) {
    Proxies out;
    od::document doc = parser.iterate(text);
    for (auto e : doc["proxies"].get_object()) {
        std::string name(std::string_view(e.unescaped_key()));
        out.proxies.append(std::move(name), peer_proxy(e.value().get_object()));
    }
    // Repeated names folded as the project folds them.
    out.proxies.settle();
    return out;
}

ConnectionMetaData peer_metadata(od::object o) {
    ConnectionMetaData m;
    for (auto f : o) {
        const std::string_view k = f.unescaped_key();
        od::value v = f.value();
        if (k == "network")
            m.network = ConnectionNetwork::parse(std::string_view(v.get_string()));
        else if (k == "type")
            m.type = ConnectionType::parse(std::string_view(v.get_string()));
        else if (k == "sourceIP")
            m.source_ip = str(v);
        else if (k == "destinationIP")
            m.destination_ip = str(v);
        else if (k == "sourceGeoIP") {
            if (!v.is_null()) m.source_geo_ip = strings(v);
        } else if (k == "destinationGeoIP") {
            if (!v.is_null()) m.destination_geo_ip = strings(v);
        } else if (k == "sourceIPASN")
            m.source_ip_asn = str(v);
        else if (k == "destinationIPASN")
            m.destination_ip_asn = str(v);
        else if (k == "sourcePort")
            m.source_port = str(v);
        else if (k == "destinationPort")
            m.destination_port = str(v);
        else if (k == "inboundIP")
            m.inbound_ip = str(v);
        else if (k == "inboundPort")
            m.inbound_port = str(v);
        else if (k == "inboundName")
            m.inbound_name = str(v);
        else if (k == "inboundUser")
            m.inbound_user = str(v);
        else if (k == "host")
            m.host = str(v);
        else if (k == "dnsMode")
            m.dns_mode = DnsMode::parse(std::string_view(v.get_string()));
        else if (k == "uid")
            m.uid = static_cast<std::uint32_t>(std::uint64_t(v.get_uint64()));
        else if (k == "process")
            m.process = str(v);
        else if (k == "processPath")
            m.process_path = str(v);
        else if (k == "specialProxy")
            m.special_proxy = str(v);
        else if (k == "specialRules")
            m.special_rules = str(v);
        else if (k == "remoteDestination")
            m.remote_destination = str(v);
        else if (k == "dscp")
            m.dscp = static_cast<std::uint8_t>(std::uint64_t(v.get_uint64()));
        else if (k == "sniffHost")
            m.sniff_host = str(v);
    }
    return m;
}

Connections peer_connections(od::parser& parser, const simdjson::padded_string& text) {
    Connections out;
    od::document doc = parser.iterate(text);
    for (auto f : doc.get_object()) {
        const std::string_view k = f.unescaped_key();
        od::value v = f.value();
        if (k == "downloadTotal")
            out.download_total = v.get_uint64();
        else if (k == "uploadTotal")
            out.upload_total = v.get_uint64();
        else if (k == "memory")
            out.memory = v.get_uint64();
        else if (k == "connections") {
            std::vector<Connection> list;
            for (od::object co : v.get_array()) {
                Connection c;
                for (auto g : co) {
                    const std::string_view gk = g.unescaped_key();
                    od::value gv = g.value();
                    if (gk == "id")
                        c.id = str(gv);
                    else if (gk == "metadata")
                        c.metadata = peer_metadata(gv.get_object());
                    else if (gk == "upload")
                        c.upload = gv.get_uint64();
                    else if (gk == "download")
                        c.download = gv.get_uint64();
                    else if (gk == "start")
                        c.start = str(gv);
                    else if (gk == "chains")
                        c.chains = strings(gv);
                    else if (gk == "providerChains")
                        c.provider_chains = strings(gv);
                    else if (gk == "rule")
                        c.rule = str(gv);
                    else if (gk == "rulePayload")
                        c.rule_payload = str(gv);
                }
                list.push_back(std::move(c));
            }
            out.connections = std::move(list);
        }
    }
    return out;
}

void BM_ProxiesDecodePeer(benchmark::State& state) {
    const simdjson::padded_string text(proxies_text(static_cast<std::size_t>(state.range(0))));
    od::parser parser;
    for (auto _ : state) benchmark::DoNotOptimize(peer_proxies(parser, text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ConnectionsDecodePeer(benchmark::State& state) {
    const simdjson::padded_string text(connections_text());
    od::parser parser;
    for (auto _ : state) benchmark::DoNotOptimize(peer_connections(parser, text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ProxiesDecode)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxiesDecodePeer)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxiesEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionsDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionsDecodePeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionsEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxiesDomParseBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionsDomParseBaseline)->Unit(benchmark::kMillisecond);

// ---- the paired figures ------------------------------------------------------------

namespace {

// One side of a pair, run on a thread of its own: the C library gives each thread a heap of
// its own, so neither side reuses the blocks the other freed or meets its fragmentation, and
// the thread's own CPU clock leaves out the time the machine gave to others.
class Side {
  public:
    explicit Side(std::function<void()> call)
        : call_(std::move(call)), thread_([this] { serve(); }) {}
    ~Side() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    struct Took {
        double wall = 0;  // seconds per call
        double cpu = 0;   // the thread's CPU seconds per call
    };
    // `calls` calls, back to back, timed on the side's own thread.
    Took run(int calls) {
        std::unique_lock lock(mutex_);
        calls_ = calls;
        done_ = false;
        wake_.notify_all();
        wake_.wait(lock, [this] { return done_; });
        return took_;
    }

  private:
    static double thread_cpu_seconds() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }
    void serve() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stop_ || calls_ > 0; });
            if (stop_) return;
            const int n = calls_;
            lock.unlock();
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = thread_cpu_seconds();
            for (int i = 0; i < n; ++i) call_();
            const Took took{
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n,
                (thread_cpu_seconds() - c0) / n};
            lock.lock();
            took_ = took;
            calls_ = 0;
            done_ = true;
            wake_.notify_all();
        }
    }

    std::function<void()> call_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int calls_ = 0;
    bool done_ = false;
    bool stop_ = false;
    Took took_;
    std::thread thread_;
};

struct Figures {
    double cpu_ratio = 0, cpu_low = 0, cpu_high = 0;  // median, least and most of subject / peer
    double wall_ratio = 0;
    double subject_cpu = 0, peer_cpu = 0;  // median seconds per call
};

// Repetitions of `calls` calls of each side in turns, the side going first alternating,
// after a warm-up of each that fills both heaps and caches. The figure is the median of the
// per-repetition ratios: a moment the machine is busy skews one repetition, not the result.
Figures paired_sides(int repetitions, int calls, std::function<void()> subject,
                     std::function<void()> peer) {
    Side s(std::move(subject));
    Side p(std::move(peer));
    s.run(calls);
    p.run(calls);
    std::vector<double> cpu, wall, s_cpu, p_cpu;
    for (int r = 0; r < repetitions; ++r) {
        Side::Took a, b;
        if (r % 2) {
            b = p.run(calls);
            a = s.run(calls);
        } else {
            a = s.run(calls);
            b = p.run(calls);
        }
        cpu.push_back(a.cpu / b.cpu);
        wall.push_back(a.wall / b.wall);
        s_cpu.push_back(a.cpu);
        p_cpu.push_back(b.cpu);
    }
    Figures f;
    f.cpu_ratio = bench::median(cpu);
    f.cpu_low = *std::min_element(cpu.begin(), cpu.end());
    f.cpu_high = *std::max_element(cpu.begin(), cpu.end());
    f.wall_ratio = bench::median(wall);
    f.subject_cpu = bench::median(s_cpu);
    f.peer_cpu = bench::median(p_cpu);
    return f;
}

void print_figures(const char* what, const Figures& f, double bytes, int repetitions,
                   std::optional<bench::Goal> goal = std::nullopt) {
    std::printf(
        "%s: %.0f MB/s vs peer %.0f MB/s in CPU time (%.3f ms vs %.3f ms a call), %.2fx the "
        "peer's CPU time (median of %d per-repetition ratios, %.2f..%.2f); wall time %.2fx%s\n",
        what, bytes / f.subject_cpu / 1e6, bytes / f.peer_cpu / 1e6, f.subject_cpu * 1e3,
        f.peer_cpu * 1e3, f.cpu_ratio, repetitions, f.cpu_low, f.cpu_high, f.wall_ratio,
        bench::goal_text(goal).c_str());
    bench::print_figure({what,
                         bench::value_text(f.subject_cpu, 1e3, "ms CPU"),
                         bench::value_text(f.peer_cpu, 1e3, "ms CPU"),
                         {f.cpu_low, f.cpu_ratio, f.cpu_high},
                         repetitions,
                         bench::Basis::Cpu,
                         goal});
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    constexpr int kReps = 41;
    // CPU seconds per node at each size, the project's and the peer's.
    std::vector<double> per_node, peer_per_node;
    for (const std::size_t nodes : kSizes) {
        const auto& reply = proxies_reply(nodes);
        const auto& text = reply.proxies;
        const simdjson::padded_string padded(text);
        std::optional<od::parser> parser;  // made on the peer's thread, in its heap
        // About 30,000 nodes' worth of calls per repetition, whatever the size.
        const int calls = std::max(3, static_cast<int>(30'000 / nodes));
        auto f = paired_sides(
            kReps, calls,
            [&] {
                auto p = read_proxies_body(text);
                if (!p || p->proxies.size() != reply.entries) std::abort();
                benchmark::DoNotOptimize(p);
            },
            [&] {
                if (!parser) parser.emplace();
                auto p = peer_proxies(*parser, padded);
                if (p.proxies.size() != reply.entries) std::abort();
                benchmark::DoNotOptimize(p);
            });
        const std::string what =
            fmt::format("/proxies decode ({} nodes, {} entries, {:.1f} MB) vs simdjson On-Demand",
                        nodes, reply.entries, static_cast<double>(text.size()) / 1e6);
        // The decode's goal: no more CPU time than the peer's.
        print_figures(what.c_str(), f, static_cast<double>(text.size()), kReps, bench::Goal{1.0});
        per_node.push_back(f.subject_cpu / static_cast<double>(nodes));
        peer_per_node.push_back(f.peer_cpu / static_cast<double>(nodes));
    }
    // Linear growth keeps the cost of a node the same at every size; the peer's shows what
    // the machine's caches add at the larger sizes.
    std::printf(
        "/proxies decode, CPU time per node at 1,000 / 10,000 / 50,000 nodes: %.2f / "
        "%.2f / %.2f us (50,000 against 1,000: %.2fx); the peer's %.2f / %.2f / %.2f us "
        "(%.2fx)\n",
        per_node[0] * 1e6, per_node[1] * 1e6, per_node[2] * 1e6, per_node[2] / per_node[0],
        peer_per_node[0] * 1e6, peer_per_node[1] * 1e6, peer_per_node[2] * 1e6,
        peer_per_node[2] / peer_per_node[0]);
    {
        const auto& text = connections_text();
        const simdjson::padded_string padded(text);
        std::optional<od::parser> parser;
        auto f = paired_sides(
            kReps, 3,
            [&] {
                auto c = read_connections(text);
                if (!c || c->connections->size() != 5'000) std::abort();
                benchmark::DoNotOptimize(c);
            },
            [&] {
                if (!parser) parser.emplace();
                auto c = peer_connections(*parser, padded);
                if (c.connections->size() != 5'000) std::abort();
                benchmark::DoNotOptimize(c);
            });
        print_figures("/connections decode (5,000 connections) vs simdjson On-Demand", f,
                      static_cast<double>(text.size()), kReps);
    }
    return 0;
}
