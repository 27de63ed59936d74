// Reading and writing a large subscription-shaped configuration: 10,000 proxies and
// 50,000 rules.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <string>

#include "base/json.hpp"
#include "base/yaml.hpp"
#include "base/yaml_events.hpp"
#include "paired.hpp"
#include "program.hpp"

namespace yaml_bench {
namespace {

const std::string& big_config() {
    static const std::string text = [] {
        constexpr int kProxies = 10000;
        constexpr int kRules = 50000;
        const char* ciphers[] = {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"};
        const char* regions[] = {"香港", "日本", "新加坡", "美国", "台湾"};
        std::string out;
        out.reserve(8u << 20);
        out +=
            "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\n"
            "external-controller: 127.0.0.1:9090\n"
            "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  fake-ip-filter:\n"
            "    - '*.lan'\n    - +.local\n  nameserver:\n    - 223.5.5.5\n    - "
            "https://dns.example/dns-query\n"
            "proxies:\n";
        for (int i = 0; i < kProxies; ++i) {
            std::string name = std::string(regions[i % 5]) + " " + std::to_string(i);
            std::string server = "node" + std::to_string(i) + ".example.com";
            if (i % 2 == 0) {
                out += "  - {name: \"" + name + "\", type: ss, server: " + server +
                       ", port: " + std::to_string(10000 + i % 50000) +
                       ", cipher: " + ciphers[i % 3] + ", password: \"p" +
                       std::to_string(i * 7919) + "\", udp: true}\n";
            } else {
                out += "  - name: " + name + "\n    type: vmess\n    server: " + server +
                       "\n    port: 443\n    uuid: 6f1e2d3c-0000-4000-8000-" +
                       std::to_string(100000000000 + i) +
                       "\n    alterId: 0\n    cipher: auto\n    tls: true\n    network: ws\n"
                       "    ws-opts:\n      path: /ws\n      headers:\n        Host: "
                       "cdn.example.com\n";
            }
        }
        out += "proxy-groups:\n";
        const char* groups[] = {"Proxy", "Auto", "Fallback", "Streaming"};
        for (int g = 0; g < 4; ++g) {
            out +=
                std::string("  - name: ") + groups[g] +
                "\n    type: " + (g == 1 ? "url-test" : "select") +
                "\n    url: http://www.gstatic.com/generate_204\n    interval: 300\n    proxies:\n";
            for (int i = g; i < kProxies; i += 4) {
                out += "      - " + std::string(regions[i % 5]) + " " + std::to_string(i) + "\n";
            }
        }
        out += "rules:\n";
        const char* kinds[] = {"DOMAIN-SUFFIX", "DOMAIN", "DOMAIN-KEYWORD", "IP-CIDR"};
        for (int i = 0; i < kRules; ++i) {
            int k = i % 4;
            std::string target = k == 3 ? "10." + std::to_string(i % 256) + ".0.0/16"
                                        : "site" + std::to_string(i) + ".example.com";
            out += std::string("  - ") + kinds[k] + "," + target + "," + groups[i % 4] +
                   (k == 3 ? ",no-resolve" : "") + "\n";
        }
        out += "  - MATCH,Proxy\n";
        return out;
    }();
    return text;
}

void BM_YamlRead(benchmark::State& state) {
    const std::string& text = big_config();
    for (auto _ : state) {
        auto v = base::yaml::parse(text);
        if (!v) state.SkipWithError(v.error().message().c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

// The peer: libyaml's own event loop over the same text, each event taken and freed, which
// every reader built on libyaml pays before it builds anything.
std::size_t libyaml_events(const std::string& text) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    std::size_t n = 0;
    for (bool more = true; more;) {
        yaml_event_t ev;
        if (!yaml_parser_parse(&parser, &ev)) std::abort();
        more = ev.type != YAML_STREAM_END_EVENT;
        ++n;
        yaml_event_delete(&ev);
    }
    yaml_parser_delete(&parser);
    return n;
}

void BM_LibyamlEvents(benchmark::State& state) {
    const std::string& text = big_config();
    for (auto _ : state) benchmark::DoNotOptimize(libyaml_events(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

void BM_YamlWrite(benchmark::State& state) {
    auto v = base::yaml::parse(big_config());
    if (!v) {
        state.SkipWithError(v.error().message().c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = base::yaml::to_string(*v);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_YamlCopy(benchmark::State& state) {
    auto v = base::yaml::parse(big_config());
    for (auto _ : state) {
        base::YamlValue copy = *v;
        benchmark::DoNotOptimize(copy);
    }
}

void BM_YamlToJson(benchmark::State& state) {
    auto v = base::yaml::parse(big_config());
    for (auto _ : state) {
        auto j = base::to_json(*v);
        benchmark::DoNotOptimize(j);
    }
}

// A 200 KB document of nested flow sequences, refused at the event reader's limit, beside
// a flat sequence of the same size that is read whole: the refusal must cost no more than
// the ordinary read.
const std::string& deep_text() {
    static const std::string text = std::string(100000, '[') + std::string(100000, ']');
    return text;
}

const std::string& flat_text() {
    static const std::string text = [] {
        std::string out = "[";
        while (out.size() < 200000) out += "1,";
        out.back() = ']';
        return out;
    }();
    return text;
}

// Events read until the end or the first error; whether it ended in an error.
bool drain(const std::string& text) {
    base::yaml::EventReader events(text);
    for (;;) {
        auto e = events.next();
        if (!e) return false;
        if (!*e) return true;
        benchmark::DoNotOptimize(*e);
    }
}

void BM_YamlDeepRefused(benchmark::State& state) {
    for (auto _ : state) {
        if (drain(deep_text())) state.SkipWithError("a deep document was accepted");
    }
}

void BM_YamlFlatSameSize(benchmark::State& state) {
    for (auto _ : state) {
        if (!drain(flat_text())) state.SkipWithError("the flat document failed");
    }
}

void register_benchmarks() {
    BENCHMARK(BM_YamlRead)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_LibyamlEvents)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_YamlWrite)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_YamlCopy)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_YamlToJson)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_YamlDeepRefused)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_YamlFlatSameSize)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    if (int rc = bench::run_benchmarks(argc, argv); rc != 0) return rc;
    // Fifteen gave medians 8% apart from one run to the next on a loaded machine.
    constexpr int kReps = 31;
    const std::string& text = big_config();
    auto f = bench::paired(
        kReps, 2,
        [&] {
            auto v = base::yaml::parse(text);
            if (!v) std::abort();
            benchmark::DoNotOptimize(v);
        },
        [&] { benchmark::DoNotOptimize(libyaml_events(text)); });
    bench::print_ratio("YAML read into values / libyaml's bare event loop", f, kReps);
    return 0;
}

}  // namespace yaml_bench
