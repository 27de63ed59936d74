// The whole path of the proxies page's view, from the core's reply text through its decode
// and assembly to the answer's text, held against answers recorded from an earlier build:
// a faster decode, assembly or writer must give the same bytes for the same replies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/yaml.hpp"
#include "core/proxy_view.hpp"
#include "dravlin/models/provider.hpp"
#include "ipc/proxy_view_types.hpp"
#include "support/async.hpp"

// The replies the benches time, so the answer they measure is the one pinned here.
#include "../../bench/core_proxies.hpp"

namespace {

namespace pv = core::proxy_view;

std::filesystem::path view_golden_dir() {
    const char* root = std::getenv("TARNWICK_SOURCE_DIR");
    return std::filesystem::path(root ? root : ".") / "tests" / "core" / "golden";
}

std::string golden_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The answer's text for the core's two replies (no provider reply: the request failed) and
// the runtime configuration.
std::string answer_text(const std::string& proxies, const std::optional<std::string>& providers,
                        const std::string& yaml) {
    auto shown = dravlin::models::read_shown_proxies_body(proxies);
    EXPECT_TRUE(shown) << shown.error().chained();
    std::optional<dravlin::models::ShownProxyProviders> provided;
    if (providers) {
        auto p = dravlin::models::read_shown_proxy_providers(*providers);
        EXPECT_TRUE(p) << p.error().chained();
        if (p) provided = std::move(*p);
    }
    auto config = base::yaml::parse(yaml);
    EXPECT_TRUE(config && config->is_mapping());
    const base::YamlMapping* c = config && config->is_mapping() ? config->as_mapping() : nullptr;
    auto view = pv::build_groups(pv::group_names(c),
                                 shown ? std::move(*shown) : dravlin::models::ShownProxies{},
                                 pv::group_members(c), std::move(provided));
    ipc::TextBytes bytes;
    ipc::write_proxy_view_text(view, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// A small core showing every shape the view has: GLOBAL, DIRECT and REJECT, a repeated
// name, a provider's node the core lists too, names to escape, members matched by provider
// and type, ambiguous and missing ones, every optional member and vehicle type.
const char* const kProxies = R"({"proxies":{
"REJECT":{"name":"REJECT","type":"Reject","udp":true,"history":[]},
"n-10":{"name":"n-10","type":"Vmess","udp":true,"xudp":true,"tfo":true,"mptcp":true,"smux":true,"id":"id-10","history":[{"time":"2026-01-01T00:00:00Z","delay":80},{"time":"2026-01-01T00:01:00Z","delay":0}]},
"Proxy":{"name":"Proxy","type":"Selector","now":"auto","fixed":"n-2","hidden":false,"icon":"https://icons/p.png","testUrl":"https://t/204","all":["auto","n-1","n-10","n-2","X","X","X","Y","Z","W","nowhere","GLOBAL"],"history":[{"time":"t\"1","delay":65535}],"alive":true,"extra":{"https://t/204":{"alive":true,"history":[{"time":"x","delay":1}]}}},
"n-1":{"name":"n-1","type":"Shadowsocks","alive":false,"hidden":true,"icon":"","history":[],"extra":{},"interface":"eth0","routing-mark":7,"provider-name":"","dialer-proxy":"d","uot":true,"expectedStatus":"204"},
"DIRECT":{"name":"DIRECT","type":"Direct","udp":true,"history":[]},
"auto":{"name":"auto","type":"URLTest","all":["n-1","n-2","n-3"],"testUrl":"https://t/gen","udp":true,"history":[]},
"n-3":{"name":"n-3","type":"Trojan","history":[{"time":"first","delay":1}]},
"n-2":{"name":"n-2","type":"Brand-New","smux":true,"history":[]},
"n-3":{"name":"n-3","type":"Hysteria2","tfo":true,"history":[{"time":"last","delay":2}]},
"empty":{"name":"empty","type":"Selector","all":[],"history":[]},
"Global":{"name":"Global","type":"Fallback","all":["n-3","q\"uote"],"history":[]},
"GLOBAL":{"name":"GLOBAL","type":"Selector","now":"Proxy","all":["DIRECT","REJECT","Proxy","auto","X","Y","W","back\\slash"],"history":[]},
"q\"uote":{"name":"q\"uote","type":"Http","history":[]},
"back\\slash":{"name":"back\\slash","type":"Socks5","history":[]},
"tab\tand\u0001":{"name":"tab\tand\u0001","type":"Ssh","history":[]},
"\u00e9t\u00e9 \ud83d\ude80":{"name":"\u00e9t\u00e9 \ud83d\ude80","type":"Tuic","history":[]},
"pa-1":{"name":"pa-1","type":"Vless","id":"id-pa-1","history":[]},
"pb-9":{"name":"pb-9","type":"Vless","id":"core-own","history":[]}
}})";

const char* const kProviders = R"({"providers":{
"b":{"name":"b","type":"Proxy","vehicleType":"HTTP","updatedAt":"2026-02-02T00:00:00Z","subscriptionInfo":{"Upload":1,"Download":-2,"Total":9223372036854775807,"Expire":0},"proxies":[
  {"name":"X","type":"Shadowsocks","udp":true,"history":[]},
  {"name":"Z","type":"Trojan","history":[]},
  {"name":"Z","type":"Trojan","id":"z2","history":[{"time":"t","delay":3}]},
  {"name":"pb-9","type":"Vless","id":"other","history":[]}]},
"c":{"name":"c","type":"Proxy","vehicleType":"Compatible","proxies":[{"name":"W","type":"Direct","history":[]}]},
"a":{"name":"a","type":"Proxy","vehicleType":"File","proxies":[
  {"name":"X","type":"Vmess","history":[]},
  {"name":"pa-1","type":"Vless","id":"id-pa-1","hidden":true,"icon":"i","testUrl":"u","history":[]},
  {"name":"Y","type":"WireGuard","history":[]}]},
"e":{"name":"e","type":"Proxy","vehicleType":"Weird","proxies":[{"name":"Y","type":"Ssh","history":[]}]},
"d":{"name":"d","type":"Proxy","vehicleType":"Inline","updatedAt":null,"subscriptionInfo":null,"proxies":[
  {"name":"Y","type":"Snell","history":[]},
  {"name":"W","type":"Mieru","history":[]}]}
}})";

const char* const kConfig = R"(proxy-providers: {a: {}, b: {}, d: {}}
proxy-groups:
  - {name: Proxy, use: [a, b], exclude-type: "vmess|"}
  - {name: absent-from-core}
  - {name: auto, include-all: true}
  - {name: GLOBAL, use: [d]}
  - {name: Global, use: [b]}
)";

TEST(ProxyViewGolden, EveryShapeOfASmallCore) {
    const std::string with = answer_text(kProxies, kProviders, kConfig);
    EXPECT_EQ(with, golden_text(view_golden_dir() / "proxy_view_small.json"));
    const std::string without = answer_text(kProxies, std::nullopt, kConfig);
    EXPECT_EQ(without, golden_text(view_golden_dir() / "proxy_view_small_no_providers.json"));
}

// A 64-bit FNV-1a digest: the answer of the large core is recorded by its size and digest.
std::uint64_t digest(std::string_view s) {
    std::uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// A core as large as the page meets. Nodes vary in every member the view keeps.
std::string large_proxies(int nodes, int groups) {
    std::string s = R"({"proxies":{)";
    for (int i = 0; i < nodes; ++i) {
        static constexpr const char* kTypes[] = {"Shadowsocks", "Vmess", "Trojan", "Hysteria2",
                                                 "Vless"};
        fmt::format_to(std::back_inserter(s),
                       R"("node-{0}":{{"name":"node-{0}","type":"{1}","udp":{2},"xudp":{3},)"
                       R"("tfo":{4},"alive":true,"history":[)",
                       i, kTypes[i % 5], i % 2 ? "true" : "false", i % 3 ? "true" : "false",
                       i % 7 ? "false" : "true");
        for (int h = 0; h < i % 4; ++h)
            fmt::format_to(std::back_inserter(s),
                           R"({}{{"time":"2026-01-01T00:0{}:00Z","delay":{}}})", h ? "," : "", h,
                           (i * 37 + h) % 2000);
        s += ']';
        if (i % 5 == 0) fmt::format_to(std::back_inserter(s), R"(,"id":"id-{}")", i);
        if (i % 11 == 0) s += R"(,"hidden":true,"icon":"https://i/x.png","testUrl":"https://t")";
        if (i % 13 == 0) s += R"(,"extra":{"u":{"alive":false,"history":[]}},"interface":"wg0")";
        s += "},";
    }
    const int per = nodes / groups;
    for (int g = 0; g < groups; ++g) {
        if (g) s += ',';
        fmt::format_to(std::back_inserter(s),
                       R"("group-{0}":{{"name":"group-{0}","type":"{1}","now":"node-{2}","all":[)",
                       g, g % 2 ? "URLTest" : "Selector", g * per);
        for (int i = 0; i < per; ++i)
            fmt::format_to(std::back_inserter(s), R"({}"node-{}")", i ? "," : "", g * per + i);
        fmt::format_to(std::back_inserter(s), R"(,"prov-{0}","prov-{0}","gone-{0}")", g);
        if (g + 1 < groups) fmt::format_to(std::back_inserter(s), R"(,"group-{}")", g + 1);
        s += R"(],"history":[]})";
    }
    return s + "}}";
}

std::string large_providers(int groups) {
    std::string s = R"({"providers":{)";
    for (const char* p : {"p1", "p2"}) {
        if (p[1] == '2') s += ',';
        fmt::format_to(std::back_inserter(s),
                       R"("{0}":{{"name":"{0}","type":"Proxy","vehicleType":"HTTP","proxies":[)",
                       p);
        for (int g = 0; g < groups; ++g)
            fmt::format_to(std::back_inserter(s),
                           R"({}{{"name":"prov-{}","type":"{}","history":[]}})", g ? "," : "", g,
                           p[1] == '1' ? "Vmess" : "Trojan");
        s += "]}";
    }
    return s + "}}";
}

std::string large_config(int groups) {
    std::string s = "proxy-providers: {p1: {}, p2: {}}\nproxy-groups:\n";
    for (int g = groups - 1; g >= 0; g -= 2)
        s += fmt::format("  - {{name: group-{}, use: [p1, p2]{}}}\n", g,
                         g % 4 == 1 ? ", exclude-type: VMESS" : "");
    return s;
}

TEST(ProxyViewGolden, ALargeCore) {
    (void)tw_test::test_runtime();
    const std::string proxies = large_proxies(6000, 60);
    const std::string text = answer_text(proxies, large_providers(60), large_config(60));
    const std::string recorded = golden_text(view_golden_dir() / "proxy_view_large.digest");
    EXPECT_EQ(fmt::format("{} {:016x}\n", text.size(), digest(text)), recorded);
}

// The runtime file the proxy view bench pairs with these replies: the groups in the reverse
// of the core's order, the URL-test group taking both subscriptions.
std::string bench_config(const bench::CoreProxies& replies) {
    std::string s = "proxy-providers: {sub-a: {type: http}, sub-b: {type: http}}\nproxy-groups:\n";
    for (auto g = replies.groups.rbegin(); g != replies.groups.rend(); ++g)
        s += fmt::format("  - {{name: {}{}}}\n", *g, *g == "auto" ? ", use: [sub-a, sub-b]" : "");
    return s;
}

TEST(ProxyViewGolden, TheBenchesCore) {
    (void)tw_test::test_runtime();
    std::string recorded;
    for (const std::size_t nodes : {1'000, 10'000}) {
        const auto replies = bench::core_proxies(nodes);
        const std::string text =
            answer_text(replies.proxies, replies.providers, bench_config(replies));
        recorded += fmt::format("{} {} {:016x}\n", nodes, text.size(), digest(text));
    }
    EXPECT_EQ(recorded, golden_text(view_golden_dir() / "proxy_view_bench_shape.digest"));
}

}  // namespace
