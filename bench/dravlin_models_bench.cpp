// Decoding and re-encoding the two largest core replies: /proxies with 10,000 proxies
// and /connections with 5,000 connections. Throughput is counted in bytes of the
// core's reply (decode) or of the interface text (encode).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dravlin/models/connection.hpp"
#include "dravlin/models/proxy.hpp"

namespace {

std::string proxies_reply(int count) {
    std::string s = R"({"proxies":{)";
    for (int i = 0; i < count; ++i) {
        if (i) s += ',';
        const bool group = i % 50 == 0;
        fmt::format_to(
            std::back_inserter(s),
            R"("node-{0}":{{"name":"node-{0}","type":"{1}","alive":true,"udp":true,"xudp":false,)"
            R"("tfo":false,"mptcp":false,"smux":false,"uot":false,"interface":"","dialer-proxy":"",)"
            R"("routing-mark":0,"provider-name":"sub-{2}","id":"{0:08x}-aaaa-bbbb-cccc-dddddddddddd",)"
            R"("history":[{{"time":"2024-05-01T10:00:00.123456789+08:00","delay":{3}}},)"
            R"({{"time":"2024-05-01T10:05:00.123456789+08:00","delay":{4}}}],)"
            R"("extra":{{"https://www.gstatic.com/generate_204":{{"alive":true,"history":[)"
            R"({{"time":"2024-05-01T10:05:00.123456789+08:00","delay":{4}}}]}}}})",
            i, group ? "Selector" : "Shadowsocks", i % 7, 100 + i % 900, 80 + i % 700);
        if (group) {
            s += R"(,"now":"node-1","testUrl":"https://www.gstatic.com/generate_204","all":[)";
            for (int j = 1; j <= 20; ++j)
                fmt::format_to(std::back_inserter(s), R"({}"node-{}")", j > 1 ? "," : "", i + j);
            s += ']';
        }
        s += "}";
    }
    s += "}}";
    return s;
}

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

const std::string& proxies_text() {
    static const std::string text = proxies_reply(10'000);
    return text;
}

const std::string& connections_text() {
    static const std::string text = connections_reply(5'000);
    return text;
}

void BM_ProxiesDecode(benchmark::State& state) {
    const auto& text = proxies_text();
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

}  // namespace

BENCHMARK(BM_ProxiesDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxiesEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionsDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionsEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxiesDomParseBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionsDomParseBaseline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
