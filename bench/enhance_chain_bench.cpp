// The whole enhancement chain over a large profile (10,000 proxies, 50,000 rules) with one
// merge item and one script, against a bare read and emit of the same profile; the script
// run alone is measured too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include "base/runtime.hpp"
#include "base/yaml.hpp"
#include "enhance/chain.hpp"
#include "enhance/script.hpp"
#include "enhance/values.hpp"
#include "paired.hpp"

namespace enhance_chain_bench {
namespace {

namespace fs = std::filesystem;

constexpr int kProxies = 10'000;
constexpr int kRules = 50'000;

std::string profile_text() {
    std::string out;
    out.reserve(8 << 20);
    out += "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\n";
    out +=
        "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  nameserver:\n    - 223.5.5.5\n    - "
        "119.29.29.29\n";
    out += "  nameserver-policy:\n    'geosite:cn': [223.5.5.5]\n";
    out += "proxies:\n";
    for (int i = 0; i < kProxies; ++i) {
        switch (i % 3) {
            case 0:
                out += fmt::format(
                    "  - {{name: 'HK {:05d}', type: ss, server: hk{}.example.net, port: {}, "
                    "cipher: aes-256-gcm, "
                    "password: 'p{}', udp: true}}\n",
                    i, i, 10000 + i % 50000, i);
                break;
            case 1:
                out += fmt::format(
                    "  - {{name: 'JP {:05d}', type: vmess, server: jp{}.example.net, port: 443, "
                    "uuid: "
                    "0b7f2c1e-4a2d-4c8b-9a55-{:012d}, alterId: 0, cipher: auto, tls: true, "
                    "network: ws, "
                    "ws-opts: {{path: /ray, headers: {{Host: jp{}.example.net}}}}}}\n",
                    i, i, i, i);
                break;
            default:
                out += fmt::format(
                    "  - {{name: 'US {:05d}', type: hysteria, server: us{}.example.net, port: "
                    "8443, auth-str: "
                    "a{}, alpn: h3, up: 50, down: 200}}\n",
                    i, i, i);
        }
    }
    out += "proxy-groups:\n  - name: PROXY\n    type: select\n    proxies: [AUTO, DIRECT";
    for (int i = 0; i < kProxies; i += 7) out += fmt::format(", 'HK {:05d}'", i - i % 3);
    out +=
        "]\n  - name: AUTO\n    type: url-test\n    url: http://www.gstatic.com/generate_204\n    "
        "interval: 300\n";
    out += "    proxies: [";
    for (int i = 0; i < kProxies; i += 3) out += fmt::format("{}'HK {:05d}'", i ? ", " : "", i);
    out += "]\n";
    out += "rules:\n";
    for (int i = 0; i < kRules - 1; ++i) {
        switch (i % 4) {
            case 0:
                out += fmt::format("  - DOMAIN-SUFFIX,site{}.example.com,PROXY\n", i);
                break;
            case 1:
                out += fmt::format("  - DOMAIN-KEYWORD,kw{},DIRECT\n", i);
                break;
            case 2:
                out += fmt::format("  - IP-CIDR,10.{}.{}.0/24,DIRECT,no-resolve\n", (i >> 8) & 255,
                                   i & 255);
                break;
            default:
                out += fmt::format("  - DOMAIN,host{}.example.org,AUTO\n", i);
        }
    }
    out += "  - MATCH,PROXY\n";
    return out;
}

constexpr const char* kMerge =
    "Sniffer: {enable: true, sniff: {HTTP: {ports: [80]}}}\nprofile: {store-selected: true}\n";
constexpr const char* kScript = R"(
function main(config, profileName) {
  const hk = config.proxies.filter(p => p.name?.startsWith('HK')).map(p => p.name);
  config['proxy-groups'].push({ name: 'HK', type: 'select', proxies: hk });
  config.rules = ['DOMAIN-SUFFIX,internal.example,DIRECT', ...config.rules];
  return config;
}
)";

struct Setup {
    fs::path home;
    std::string profile;
    base::Runtime runtime{2};

    Setup() {
        base::set_global_runtime(runtime);
        std::string tmpl = (fs::temp_directory_path() / "tw-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        home = tmpl;
        fs::create_directories(home / "profiles");
        profile = profile_text();
        write("profiles/p.yaml", profile);
        write("profiles/m.yaml", kMerge);
        write("profiles/s.js", kScript);
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    void write(const char* rel, const std::string& text) const {
        std::ofstream(home / rel, std::ios::binary) << text;
    }
    enhance::ChainInputs inputs() const {
        config::prfitem::PrfItem p;
        p.uid = "p";
        p.type = "remote";
        p.name = "Big profile";
        p.file = "p.yaml";
        p.option = config::prfitem::PrfOption{.merge = "m", .script = "s"};
        config::prfitem::PrfItem m;
        m.uid = "m";
        m.type = "merge";
        m.file = "m.yaml";
        config::prfitem::PrfItem s;
        s.uid = "s";
        s.type = "script";
        s.file = "s.js";
        config::profiles::IProfiles profiles;
        profiles.current = "p";
        profiles.items = std::vector<config::prfitem::PrfItem>{p, m, s};
        config::pelmar::IPelmar settings;
        auto tmpl = base::yaml::parse(
            "mixed-port: 7897\nmode: rule\nlog-level: warning\ntun: {stack: gvisor}\n");
        return enhance::make_chain_inputs(profiles, settings, std::move(*tmpl->as_mapping_mut()),
                                          home);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// The file in one read, as the chain reads it: taken a character at a time it cost the
// peer a tenth more, which flattered the ratio.
std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(fs::file_size(path), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

void BM_BareReadEmit(benchmark::State& state) {
    const fs::path path = setup().home / "profiles/p.yaml";
    for (auto _ : state) {
        const std::string text = read_whole(path);
        auto v = base::yaml::parse(text);
        if (!v) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(base::yaml::to_string(*v));
    }
}

void BM_WholeChain(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        std::promise<base::Result<enhance::ChainResult>> done;
        auto f = done.get_future();
        boost::asio::co_spawn(s.runtime.executor(), enhance::enhance(s.runtime, s.inputs()),
                              [&done](std::exception_ptr, base::Result<enhance::ChainResult> r) {
                                  done.set_value(std::move(r));
                              });
        auto r = f.get();
        if (!r || !r->logs.at("s").empty()) {
            state.SkipWithError("the chain or its script failed");
            break;
        }
        benchmark::DoNotOptimize(base::yaml::to_string(r->config));
    }
}

// The run as the chain makes it (the configuration handed over as objects), and the run
// handed the configuration's JSON text.
void BM_ScriptRun(benchmark::State& state) {
    auto parsed = base::yaml::parse(setup().profile);
    const base::YamlMapping& config = *parsed->as_mapping();
    state.counters["config_json_bytes"] =
        static_cast<double>(*enhance::script::compact_json_size_lowercased(config));
    for (auto _ : state) {
        enhance::script::RunControl control(std::chrono::steady_clock::now() +
                                            std::chrono::seconds(5));
        auto out = enhance::script::execute_script(kScript, config, "Big profile", control,
                                                   enhance::script::ScriptLimits{}.cpu_budget);
        if (!out.result) state.SkipWithError(out.result.error().c_str());
        benchmark::DoNotOptimize(out);
    }
}

void BM_ScriptRunFromText(benchmark::State& state) {
    auto parsed = base::yaml::parse(setup().profile);
    for (auto _ : state) {
        const auto json = enhance::script::to_compact_json_lowercased(*parsed->as_mapping());
        enhance::script::RunControl control(std::chrono::steady_clock::now() +
                                            std::chrono::seconds(5));
        auto out = enhance::script::execute_script(kScript, *json, "Big profile", control,
                                                   enhance::script::ScriptLimits{}.cpu_budget);
        if (!out.result) state.SkipWithError(out.result.error().c_str());
        benchmark::DoNotOptimize(out);
    }
}

bool run_chain(Setup& s) {
    std::promise<base::Result<enhance::ChainResult>> done;
    auto f = done.get_future();
    boost::asio::co_spawn(s.runtime.executor(), enhance::enhance(s.runtime, s.inputs()),
                          [&done](std::exception_ptr, base::Result<enhance::ChainResult> r) {
                              done.set_value(std::move(r));
                          });
    auto r = f.get();
    if (!r || !r->logs.at("s").empty()) return false;
    benchmark::DoNotOptimize(base::yaml::to_string(r->config));
    return true;
}

void bare_read_emit(const fs::path& path) {
    const std::string text = read_whole(path);
    auto v = base::yaml::parse(text);
    if (!v) std::abort();
    benchmark::DoNotOptimize(base::yaml::to_string(*v));
}

void register_benchmarks() {
    BENCHMARK(BM_BareReadEmit)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_WholeChain)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_ScriptRun)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_ScriptRunFromText)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    auto& s = setup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Nine single calls gave 1.39x to 1.80x from one run to the next on a shared machine,
    // 21 pairs of two still 1.03x to 2.35x within a run.
    constexpr int kReps = 41;
    const fs::path path = s.home / "profiles/p.yaml";
    auto f = bench::paired(
        kReps, 2,
        [&] {
            if (!run_chain(s)) std::abort();
        },
        [&] { bare_read_emit(path); });
    bench::print_ratio("whole chain with merge and script / bare read+emit", f, kReps);
    return 0;
}

}  // namespace enhance_chain_bench
