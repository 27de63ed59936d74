// The proxies page's view assembled from a core's proxies and providers and a runtime
// configuration: group order, record ids, member resolution and the JSON form.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/json.hpp"
#include "core/proxy_view.hpp"
#include "ipc/proxy_view_types.hpp"
#include "support/async.hpp"

namespace {

using Json = base::JsonValue;
namespace pv = core::proxy_view;

Json node(const char* type) {
    return Json{{"type", type}, {"history", Json::array()}};
}
Json group(std::vector<std::string> all, const char* type = "Selector") {
    return Json{{"type", type}, {"all", all}, {"history", Json::array()}};
}
// A provider proxy: name and type.
Json pnode(const char* name, const char* type = "Shadowsocks") {
    return Json{{"name", name}, {"type", type}, {"history", Json::array()}};
}
Json provider(const char* vehicle, std::vector<Json> proxies) {
    return Json{{"vehicleType", vehicle}, {"type", "Proxy"}, {"proxies", proxies}};
}

dravlin::models::ShownProxies proxies_of(const Json& map) {
    Json named = map;
    for (auto& [k, v] : named.items()) v["name"] = k;
    auto r = dravlin::models::read_shown_proxies_body(Json{{"proxies", named}}.dump());
    EXPECT_TRUE(r.has_value());
    return r ? *r : dravlin::models::ShownProxies{};
}
std::optional<dravlin::models::ShownProxyProviders> providers_of(const Json& map) {
    auto r = dravlin::models::read_shown_proxy_providers(Json{{"providers", map}}.dump());
    EXPECT_TRUE(r.has_value());
    return r ? *r : dravlin::models::ShownProxyProviders{};
}
base::YamlMapping config_of(std::string_view yaml) {
    auto v = base::yaml::parse(yaml);
    EXPECT_TRUE(v && v->is_mapping()) << yaml;
    return v && v->is_mapping() ? *v->as_mapping() : base::YamlMapping{};
}

// The view as JSON, for the configuration text (none when empty) and the core's state.
// The view's text as the command answers it: written into the answer's own bytes.
std::string written_text(const pv::ProxyViewV1& v) {
    ipc::TextBytes bytes;
    ipc::write_proxy_view_text(v, bytes);
    return std::string(bytes.begin(), bytes.end());
}

Json view(std::string_view yaml, const Json& core, std::optional<Json> providers = Json::object()) {
    std::optional<base::YamlMapping> config;
    if (!yaml.empty()) config = config_of(yaml);
    const base::YamlMapping* c = config ? &*config : nullptr;
    auto v = pv::build_groups(pv::group_names(c), proxies_of(core), pv::group_members(c),
                              providers ? providers_of(*providers) : std::nullopt);
    Json tree = ipc::proxy_view_to_json(v);
    // The form written straight to text must be the tree's, byte for byte, in every case.
    const std::string text = written_text(v);
    EXPECT_EQ(text, tree.dump(-1, ' ', false, Json::error_handler_t::replace));
    return tree;
}

std::vector<std::string> group_order(const Json& v) {
    std::vector<std::string> out;
    for (auto& g : v["groups"]) out.push_back(g["name"]);
    return out;
}
// The members of group `name` as "kind:name:recordId-or-reason".
std::vector<std::string> members(const Json& v, const std::string& name) {
    const Json* g = nullptr;
    if (name == "GLOBAL") g = &v["global"];
    for (auto& x : v["groups"])
        if (x["name"] == name) g = &x;
    EXPECT_NE(g, nullptr) << name;
    std::vector<std::string> out;
    if (!g) return out;
    for (auto& m : (*g)["members"]) {
        std::string s = m["kind"].get<std::string>() + ":" + m["name"].get<std::string>();
        if (m.contains("recordId")) s += ":" + m["recordId"].get<std::string>();
        if (m.contains("reason")) s += ":" + m["reason"].get<std::string>();
        out.push_back(s);
    }
    return out;
}

using V = std::vector<std::string>;

TEST(ProxyView, EmptyCoreWithReadableProviders) {
    EXPECT_EQ(view("", Json::object()).dump(),
              R"({"schemaVersion":1,"orderSource":"fallback","providerState":"ready",)"
              R"("global":null,"direct":null,"groups":[],"records":{},"standalone":[],)"
              R"("providers":[]})");
}

TEST(ProxyView, RecordsOfOneNodeOneGroupAndOneProviderInFull) {
    Json core{{"DIRECT", node("Direct")}, {"G", group({"DIRECT", "X"}, "URLTest")}};
    core["DIRECT"]["udp"] = true;
    core["G"].update({{"now", "DIRECT"},
                      {"hidden", true},
                      {"icon", "i.png"},
                      {"testUrl", "http://t"},
                      {"fixed", "DIRECT"},
                      {"history", Json::array({{{"time", "t1"}, {"delay", 12}}})}});
    Json x = pnode("X", "Vmess");
    x.update({{"id", "abc"}, {"smux", true}, {"tfo", true}});
    Json p = provider("HTTP", {x});
    p.update(
        {{"updatedAt", "2024-01-02T00:00:00Z"},
         {"subscriptionInfo", {{"Upload", 1}, {"Download", 2}, {"Total", 3}, {"Expire", -4}}}});
    EXPECT_EQ(
        view("", core, Json{{"sub", p}}).dump(),
        R"({"schemaVersion":1,"orderSource":"fallback","providerState":"ready","global":null,)"
        R"("direct":"c:0","groups":[{"name":"G","type":"URLTest","now":"DIRECT","fixed":"DIRECT",)"
        R"("hidden":true,"icon":"i.png","testUrl":"http://t","history":[{"time":"t1","delay":12}],)"
        R"("udp":false,"xudp":false,"tfo":false,"mptcp":false,"smux":false,"members":[)"
        R"({"kind":"node","name":"DIRECT","recordId":"c:0"},{"kind":"node","name":"X","recordId":"p:0:0"}]}],)"
        R"("records":{"c:0":{"recordId":"c:0","name":"DIRECT","type":"Direct","history":[],)"
        R"("udp":true,"xudp":false,"tfo":false,"mptcp":false,"smux":false,)"
        R"("source":{"kind":"core","proxyName":"DIRECT"}},)"
        R"("p:0:0":{"recordId":"p:0:0","name":"X","type":"Vmess","history":[],"id":"abc",)"
        R"("udp":false,"xudp":false,"tfo":true,"mptcp":false,"smux":true,)"
        R"("source":{"kind":"provider","providerName":"sub","proxyName":"X"}}},)"
        R"("standalone":["c:0"],"providers":[{"name":"sub","vehicleType":"HTTP",)"
        R"("updatedAt":"2024-01-02T00:00:00Z","subscriptionInfo":{"upload":1,"download":2,)"
        R"("total":3,"expire":-4},"proxyRecordIds":["p:0:0"]}]})");
}

TEST(ProxyView, RecordKeysAscendByBytes) {
    Json core = Json::object();
    for (int i = 0; i < 11; ++i) core[fmt::format("n{:02}", i)] = node("Http");
    Json v = view("", core);
    V keys;
    for (auto& [k, _] : v["records"].items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (V{"c:0", "c:1", "c:10", "c:2", "c:3", "c:4", "c:5", "c:6", "c:7", "c:8", "c:9"}));
    EXPECT_EQ(v["records"]["c:10"]["name"], "n10");
}

// Record ids past ten of a kind: every key in byte order, each core record the node its
// number names in name order, and each provider's list pointing at its own proxies.
TEST(ProxyView, RecordKeysAscendByBytesAtEveryCount) {
    for (int count : {1, 2, 9, 10, 11, 99, 100, 101, 1234}) {
        Json core = Json::object();
        for (int i = count - 1; i >= 0; --i) core[fmt::format("n{:05}", i)] = node("Http");
        Json v = view("", core);
        ASSERT_EQ(v["records"].size(), static_cast<std::size_t>(count));
        std::string last;
        V standalone;
        for (const auto& [id, record] : v["records"].items()) {
            EXPECT_LT(last, id) << count;
            last = id;
            const int n = std::stoi(id.substr(2));
            EXPECT_EQ(record["name"], fmt::format("n{:05}", n)) << id;
        }
        for (int i = 0; i < count; ++i) standalone.push_back(fmt::format("c:{}", i));
        EXPECT_EQ(v["standalone"], Json(standalone)) << count;
    }

    Json providers = Json::object();
    for (int p = 0; p < 12; ++p) {
        std::vector<Json> proxies;
        for (int j = 0; j < 11; ++j) proxies.push_back(pnode(fmt::format("x{}-{}", p, j).c_str()));
        providers[fmt::format("p{:02}", p)] = provider("File", proxies);
    }
    Json v = view("", Json{{"a", node("Http")}}, providers);
    ASSERT_EQ(v["records"].size(), 1u + 12 * 11);
    std::string last;
    for (const auto& [id, record] : v["records"].items()) {
        EXPECT_LT(last, id);
        last = id;
    }
    ASSERT_EQ(v["providers"].size(), 12u);
    for (int p = 0; p < 12; ++p) {
        const Json& ids = v["providers"][p]["proxyRecordIds"];
        ASSERT_EQ(ids.size(), 11u);
        for (int j = 0; j < 11; ++j) {
            ASSERT_EQ(ids[j], fmt::format("p:{}:{}", p, j));
            const Json& record = v["records"][ids[j].get<std::string>()];
            EXPECT_EQ(record["name"], fmt::format("x{}-{}", p, j));
            EXPECT_EQ(record["source"]["providerName"], fmt::format("p{:02}", p));
        }
    }
}

// The core's table as listed, without folding repeated names: the reply's text as a core
// writes it, a repeated name at each of its places.
dravlin::models::ShownProxies listed(const std::vector<std::pair<std::string, Json>>& entries) {
    std::string body = R"({"proxies":{)";
    for (const auto& [name, value] : entries) {
        Json v = value;
        v["name"] = name;
        if (body.back() != '{') body += ',';
        body += Json(name).dump() + ':' + v.dump();
    }
    body += "}}";
    auto r = dravlin::models::read_shown_proxies_body(body);
    EXPECT_TRUE(r.has_value()) << body;
    return r ? *r : dravlin::models::ShownProxies{};
}

std::string view_text(const std::vector<std::pair<std::string, Json>>& entries) {
    auto v = pv::build_groups({}, listed(entries), {}, dravlin::models::ShownProxyProviders{});
    std::string text = written_text(v);
    EXPECT_EQ(text,
              ipc::proxy_view_to_json(v).dump(-1, ' ', false, Json::error_handler_t::replace));
    return text;
}

// Entries already in name order and entries in any other order give the same view; a name
// listed twice counts once, as its last entry, node or group.
TEST(ProxyView, EntryOrderAndRepeatedNames) {
    const Json a = node("Http");
    const Json b = node("Vmess");
    const Json g = group({"a", "b", "G2"});
    const Json g2 = group({"b"}, "URLTest");
    const std::string sorted = view_text({{"G", g}, {"G2", g2}, {"a", a}, {"b", b}});
    EXPECT_EQ(view_text({{"b", b}, {"a", a}, {"G2", g2}, {"G", g}}), sorted);
    EXPECT_EQ(view_text({{"a", a}, {"G", g}, {"b", b}, {"G2", g2}}), sorted);
    EXPECT_EQ(view_text({{"a", b}, {"G", g}, {"b", b}, {"a", a}, {"G2", g2}}), sorted);
    // A large reply is read in runs: wherever they begin and end, the view is the same, and
    // the repeated name's last entry still counts when it lies in a later run.
    for (std::size_t at = 0; at <= 5; ++at) {
        for (std::size_t to = at; to <= 5; ++to) {
            auto read = listed({{"a", b}, {"G", g}, {"b", b}, {"a", a}, {"G2", g2}});
            auto& runs = read.rest;
            runs.emplace_back(std::make_move_iterator(read.proxies.begin() + at),
                              std::make_move_iterator(read.proxies.begin() + to));
            runs.emplace_back(std::make_move_iterator(read.proxies.begin() + to),
                              std::make_move_iterator(read.proxies.end()));
            read.proxies.resize(at);
            const auto v =
                pv::build_groups({}, std::move(read), {}, dravlin::models::ShownProxyProviders{});
            EXPECT_EQ(written_text(v), sorted) << at << " " << to;
        }
    }

    struct Case {
        std::vector<std::pair<std::string, Json>> entries;
        V members;  // of G
        std::size_t records;
    } cases[] = {
        {{{"a", a}, {"G", group({"a"})}, {"a", group({})}}, {"group:a"}, 0},
        {{{"a", group({})}, {"G", group({"a"})}, {"a", a}}, {"node:a:c:0"}, 1},
        {{{"G", group({"a"})}, {"a", a}, {"G", group({"a", "a"})}},
         {"node:a:c:0", "node:a:c:0"},
         1},
    };
    for (const auto& c : cases) {
        Json v = Json::parse(view_text(c.entries));
        EXPECT_EQ(members(v, "G"), c.members) << v.dump();
        EXPECT_EQ(v["records"].size(), c.records) << v.dump();
    }
}

// Core records are numbered in byte order of name wherever two names first differ: past
// their eighth byte, at the end of the shorter one, at a zero byte, or at a byte above ASCII.
TEST(ProxyView, CoreNumbersFollowNameBytesPastTheFirstEight) {
    const std::vector<std::string> names = {"abcdefgh",
                                            "abcdefghi",
                                            "abcdefgh0",
                                            "abcdefgg~",
                                            "abcdefgi",
                                            "abcdefg",
                                            "abc",
                                            std::string("abc\0", 4),
                                            std::string("abcdefgh\0", 9),
                                            "\xC3\xA9-node",
                                            "ab\xC3\xA9",
                                            "abz",
                                            "\xE2\x82\xAC",
                                            "\x7F",
                                            "z",
                                            ""};
    std::vector<std::pair<std::string, Json>> entries;
    for (const auto& n : names) entries.emplace_back(n, node("Http"));
    auto v = pv::build_groups({}, listed(entries), {}, dravlin::models::ShownProxyProviders{});
    auto sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::map<std::string, std::string> name_of;
    for (const auto& r : v.records) name_of[r.record_id] = r.name;
    ASSERT_EQ(name_of.size(), sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        EXPECT_EQ(name_of[fmt::format("c:{}", i)], sorted[i]) << i;
}

TEST(ProxyView, GroupOrder) {
    Json core{{"D", group({})}, {"C", group({})}, {"B", group({})}, {"A", group({})}};
    struct Case {
        const char* config;
        V order;
        const char* source;
    } cases[] = {
        {"", {"A", "B", "C", "D"}, "fallback"},
        {"mode: rule\n", {"A", "B", "C", "D"}, "fallback"},
        {"proxy-groups: {name: B}\n", {"A", "B", "C", "D"}, "fallback"},
        {"proxy-groups: [{name: B}, {name: A}]\n", {"B", "A", "C", "D"}, "runtime"},
        {"proxy-groups: [{name: Z}, {name: ''}, {name: GLOBAL}]\n",
         {"A", "B", "C", "D"},
         "fallback"},
        {"proxy-groups: [{name: C}, !g {name: B}, {name: C}, 7, {name: 3}]\n",
         {"C", "B", "A", "D"},
         "runtime"},
    };
    for (const auto& c : cases) {
        Json v = view(c.config, core);
        EXPECT_EQ(group_order(v), c.order) << c.config;
        EXPECT_EQ(v["orderSource"], c.source) << c.config;
    }
}

TEST(ProxyView, GlobalDirectRejectAndStandalone) {
    Json core{{"b", node("Http")},      {"REJECT", node("Reject")},    {"a", node("Http")},
              {"GLOBAL", group({"a"})}, {"Global", group({"GLOBAL"})}, {"Empty", group({})}};
    Json v = view("", core);
    EXPECT_EQ(v["direct"], nullptr);
    EXPECT_EQ(v["standalone"], Json::array({"c:0", "c:1", "c:2"}));
    EXPECT_EQ(v["records"]["c:0"]["name"], "REJECT");
    EXPECT_EQ(v["global"]["name"], "GLOBAL");
    EXPECT_EQ(group_order(v), (V{"Empty", "Global"}));
    EXPECT_EQ(members(v, "Global"), (V{"group:GLOBAL"}));
    EXPECT_EQ(v["groups"][0]["members"], Json::array());

    core["DIRECT"] = node("Direct");
    v = view("", core);
    EXPECT_EQ(v["direct"], "c:0");
    EXPECT_EQ(v["standalone"], Json::array({"c:0", "c:1", "c:2", "c:3"}));
    EXPECT_EQ(v["records"]["c:1"]["name"], "REJECT");
}

TEST(ProxyView, ProvidersOfUnknownOrCompatibleVehicleAreLeftOut) {
    Json providers{{"c", provider("HTTP", {pnode("c1"), pnode("c2")})},
                   {"b", provider("Compatible", {pnode("b1")})},
                   {"e", provider("Ferry", {pnode("e1")})},
                   {"a", provider("File", {pnode("a1")})},
                   {"d", provider("Inline", {})}};
    Json v = view("", Json::object(), providers);
    ASSERT_EQ(v["providers"].size(), 3u);
    EXPECT_EQ(v["providers"][0]["name"], "a");
    EXPECT_EQ(v["providers"][1]["name"], "c");
    EXPECT_EQ(v["providers"][1]["proxyRecordIds"], Json::array({"p:1:0", "p:1:1"}));
    EXPECT_EQ(v["providers"][2]["vehicleType"], "Inline");
    EXPECT_EQ(v["records"].size(), 3u);
    EXPECT_FALSE(v["providers"][0].contains("updatedAt"));
    EXPECT_FALSE(v["providers"][0].contains("subscriptionInfo"));
}

// The core's own shape: GET /proxies lists the proxies of its providers among its own, with
// the ids they have in GET /providers/proxies; the configuration's proxies sit in hidden
// Compatible providers as well. Keys sorted as the core writes them.
constexpr std::string_view kRealProxies = R"({"proxies":{
"DIRECT":{"alive":true,"dialer-proxy":"","extra":{},"history":[],"id":"d0","interface":"","mptcp":false,"name":"DIRECT","routing-mark":0,"smux":false,"tfo":false,"type":"Direct","udp":true,"uot":false,"xudp":false},
"GLOBAL":{"alive":true,"all":["DIRECT","REJECT","hk-1","Proxy"],"dialer-proxy":"","extra":{},"hidden":false,"history":[],"icon":"","id":"g0","interface":"","mptcp":false,"name":"GLOBAL","now":"DIRECT","routing-mark":0,"smux":false,"testUrl":"","tfo":false,"type":"Selector","udp":true,"uot":false,"xudp":false},
"Proxy":{"alive":true,"all":["hk-1","sub-a","sub-b"],"dialer-proxy":"","expectedStatus":"*","extra":{},"hidden":false,"history":[{"time":"2026-12-19T10:00:00.1+00:00","delay":80}],"icon":"","id":"g1","interface":"","mptcp":false,"name":"Proxy","now":"sub-a","routing-mark":0,"smux":false,"testUrl":"https://www.gstatic.com/generate_204","tfo":false,"type":"Selector","udp":true,"uot":false,"xudp":false},
"REJECT":{"alive":true,"dialer-proxy":"","extra":{},"history":[],"id":"r0","interface":"","mptcp":false,"name":"REJECT","routing-mark":0,"smux":false,"tfo":false,"type":"Reject","udp":true,"uot":false,"xudp":false},
"hk-1":{"alive":true,"dialer-proxy":"","extra":{"https://t":{"alive":true,"history":[]}},"history":[],"id":"n1","interface":"","mptcp":false,"name":"hk-1","routing-mark":0,"smux":false,"tfo":false,"type":"Shadowsocks","udp":true,"uot":false,"xudp":true},
"sub-a":{"alive":true,"dialer-proxy":"","extra":{},"history":[],"id":"s1","interface":"","mptcp":false,"name":"sub-a","routing-mark":0,"smux":false,"tfo":false,"type":"Vmess","udp":false,"uot":false,"xudp":false},
"sub-b":{"alive":false,"dialer-proxy":"","extra":{},"history":[],"id":"s2","interface":"","mptcp":false,"name":"sub-b","routing-mark":0,"smux":false,"tfo":true,"type":"Trojan","udp":true,"uot":false,"xudp":false}
}}
)";
constexpr std::string_view kRealProviders = R"({"providers":{
"Proxy":{"expectedStatus":"*","name":"Proxy","proxies":[{"alive":true,"dialer-proxy":"","extra":{},"history":[],"id":"n1","interface":"","mptcp":false,"name":"hk-1","routing-mark":0,"smux":false,"tfo":false,"type":"Shadowsocks","udp":true,"uot":false,"xudp":true}],"testUrl":"","type":"Proxy","vehicleType":"Compatible"},
"default":{"expectedStatus":"*","name":"default","proxies":[{"alive":true,"dialer-proxy":"","extra":{},"history":[],"id":"d0","interface":"","mptcp":false,"name":"DIRECT","routing-mark":0,"smux":false,"tfo":false,"type":"Direct","udp":true,"uot":false,"xudp":false},{"alive":true,"dialer-proxy":"","extra":{},"history":[],"id":"n1","interface":"","mptcp":false,"name":"hk-1","routing-mark":0,"smux":false,"tfo":false,"type":"Shadowsocks","udp":true,"uot":false,"xudp":true}],"testUrl":"","type":"Proxy","vehicleType":"Compatible"},
"sub":{"expectedStatus":"*","name":"sub","proxies":[{"alive":true,"dialer-proxy":"","extra":{},"history":[],"id":"s1","interface":"","mptcp":false,"name":"sub-a","routing-mark":0,"smux":false,"tfo":false,"type":"Vmess","udp":false,"uot":false,"xudp":false},{"alive":false,"dialer-proxy":"","extra":{},"history":[],"id":"s2","interface":"","mptcp":false,"name":"sub-b","routing-mark":0,"smux":false,"tfo":true,"type":"Trojan","udp":true,"uot":false,"xudp":false}],"subscriptionInfo":{"Download":2,"Expire":0,"Total":3,"Upload":1},"testUrl":"","type":"Proxy","updatedAt":"2026-12-19T09:00:00.5+00:00","vehicleType":"HTTP"}
}}
)";

TEST(ProxyView, ProviderNodesTheCoreAlsoListsAmongItsOwnAreShownOnce) {
    auto proxies = dravlin::models::read_shown_proxies_body(kRealProxies);
    ASSERT_TRUE(proxies) << proxies.error().chained();
    auto providers = dravlin::models::read_shown_proxy_providers(kRealProviders);
    ASSERT_TRUE(providers) << providers.error().chained();
    auto config =
        config_of("proxy-providers: {sub: {}}\nproxy-groups: [{name: Proxy, use: [sub]}]\n");
    Json v = ipc::proxy_view_to_json(pv::build_groups(pv::group_names(&config), std::move(*proxies),
                                                      pv::group_members(&config),
                                                      std::move(*providers)));
    EXPECT_EQ(v["standalone"], Json::array({"c:0", "c:1", "c:2"}));
    std::vector<std::string> names;
    for (auto& [id, record] : v["records"].items())
        names.push_back(id + "=" + record["name"].get<std::string>());
    EXPECT_EQ(names, (V{"c:0=DIRECT", "c:1=REJECT", "c:2=hk-1", "p:0:0=sub-a", "p:0:1=sub-b"}));
    EXPECT_EQ(members(v, "Proxy"), (V{"node:hk-1:c:2", "node:sub-a:p:0:0", "node:sub-b:p:0:1"}));
    EXPECT_EQ(members(v, "GLOBAL"),
              (V{"node:DIRECT:c:0", "node:REJECT:c:1", "node:hk-1:c:2", "group:Proxy"}));
    ASSERT_EQ(v["providers"].size(), 1u);
    EXPECT_EQ(v["providers"][0]["proxyRecordIds"], Json::array({"p:0:0", "p:0:1"}));
    EXPECT_EQ(v["records"]["p:0:1"]["tfo"], true);
}

TEST(ProxyView, OnlyTheSameProxyOfAProviderLeavesTheCoresNodes) {
    // A core proxy that shares a provider node's name but not its id stays the core's; so do
    // entries without an id, and all of them while the providers cannot be read.
    struct Case {
        Json core_x;
        std::string provider_id;
        bool readable;
        V standalone;
        V member;
    } cases[] = {
        {Json{{"type", "Vmess"}, {"id", "s1"}}, "s1", true, {"c:0"}, {"node:X:p:0:0"}},
        {Json{{"type", "Http"}, {"id", "other"}}, "s1", true, {"c:0", "c:1"}, {"node:X:c:1"}},
        {Json{{"type", "Vmess"}}, "s1", true, {"c:0", "c:1"}, {"node:X:c:1"}},
        {Json{{"type", "Vmess"}, {"id", ""}}, "", true, {"c:0", "c:1"}, {"node:X:c:1"}},
        {Json{{"type", "Vmess"}, {"id", "s1"}}, "s1", false, {"c:0", "c:1"}, {"node:X:c:1"}},
    };
    for (auto& c : cases) {
        Json core{{"DIRECT", node("Direct")}, {"X", c.core_x}, {"G", group({"X"})}};
        core["X"]["history"] = Json::array();
        Json x = pnode("X", "Vmess");
        x["id"] = c.provider_id;
        std::optional<Json> providers;
        if (c.readable) providers = Json{{"sub", provider("HTTP", {x})}};
        Json v = view("", core, providers);
        EXPECT_EQ(v["standalone"], Json(c.standalone)) << c.core_x.dump();
        EXPECT_EQ(members(v, "G"), c.member) << c.core_x.dump();
    }
}

TEST(ProxyView, UnreadableProvidersLeaveProviderMembersUnresolved) {
    Json core{{"a", node("Http")}, {"G", group({"a", "G2", "X"})}, {"G2", group({})}};
    Json v =
        view("proxy-providers: {p: {}}\nproxy-groups: [{name: G, use: [p]}]\n", core, std::nullopt);
    EXPECT_EQ(v["providerState"], "unavailable");
    EXPECT_EQ(v["providers"], Json::array());
    for (auto& [k, _] : v["records"].items()) EXPECT_EQ(k.rfind("p:", 0), std::string::npos);
    EXPECT_EQ(members(v, "G"), (V{"node:a:c:0", "group:G2", "unresolved:X:provider-unavailable"}));
}

TEST(ProxyView, MemberResolution) {
    Json providers{{"a", provider("File", {pnode("X", "Vmess"), pnode("Y")})},
                   {"b", provider("HTTP", {pnode("X"), pnode("Both")})},
                   {"c", provider("HTTP", {pnode("Z", "Shadowsocks")})}};
    Json core{{"Both", node("Http")},
              {"GLOBAL", group({"X"})},
              {"G", group({"X", "X", "X", "Y", "Both", "Nope"})},
              {"Ex", group({"X", "X"})},
              {"OnlyA", group({"X"})},
              {"Free", group({"X", "Y", "Z"})},
              {"Pieces", group({"Z"})},
              {"Blank", group({"Z"})},
              {"IncFalse", group({"X"})},
              {"IncAll", group({"X"})}};
    std::string config = R"(
proxy-providers: {b: {}, a: {}, c: {}}
proxy-groups:
  - {name: G, use: [a, b]}
  - {name: Ex, use: [a, b], exclude-type: vmess}
  - {name: OnlyA, use: [a], exclude-type: VMESS}
  - {name: Pieces, use: [c], exclude-type: "Vless|"}
  - {name: Blank, use: [c], exclude-type: ""}
  - {name: IncFalse, include-all: false, use: [b]}
  - {name: IncAll, include-all: true, use: [b], exclude-type: Shadowsocks}
  - {name: GLOBAL, use: [b]}
)";
    Json v = view(config, core, providers);
    EXPECT_EQ(members(v, "G"), (V{"node:X:p:0:0", "node:X:p:1:0", "node:X:p:0:0", "node:Y:p:0:1",
                                  "node:Both:c:0", "unresolved:Nope:missing"}));
    EXPECT_EQ(members(v, "Ex"), (V{"node:X:p:1:0", "node:X:p:1:0"}));
    EXPECT_EQ(members(v, "OnlyA"), (V{"unresolved:X:ambiguous"}));
    EXPECT_EQ(members(v, "Free"), (V{"unresolved:X:ambiguous", "node:Y:p:0:1", "node:Z:p:2:0"}));
    EXPECT_EQ(members(v, "Pieces"), (V{"node:Z:p:2:0"}));
    EXPECT_EQ(members(v, "Blank"), (V{"node:Z:p:2:0"}));
    EXPECT_EQ(members(v, "IncFalse"), (V{"node:X:p:1:0"}));
    EXPECT_EQ(members(v, "IncAll"), (V{"node:X:p:0:0"}));
    EXPECT_EQ(members(v, "GLOBAL"), (V{"node:X:p:1:0"}));

    // Without b's X the single candidate decides, whatever its type.
    providers["b"]["proxies"] = Json::array({pnode("Both")});
    v = view(config, core, providers);
    EXPECT_EQ(members(v, "OnlyA"), (V{"node:X:p:0:0"}));
}

TEST(ProxyView, ConfiguredSourcesAndNames) {
    auto config = config_of(R"(
proxy-providers: {z: {}, a: {}, 5: {}}
proxy-groups:
  - {name: G, use: [a]}
  - {name: H, include-all-providers: true, exclude-type: "ss|"}
  - {name: I, include-all: "yes", use: [z, 3, a, z]}
  - {name: G, use: [z]}
  - {name: "", exclude-type: vmess}
  - {name: GLOBAL, include-all: true}
  - !custom {name: T, use: [a]}
)");
    EXPECT_EQ(pv::group_names(&config), (V{"G", "H", "I", "T"}));
    auto sources = pv::group_members(&config);
    using S = pv::GroupMemberSource;
    EXPECT_EQ(sources.at("G"), (S{{"z"}, {}}));
    EXPECT_EQ(sources.at("H"), (S{{"a", "z"}, {"ss", ""}}));
    EXPECT_EQ(sources.at("I"), (S{{"z", "a", "z"}, {}}));
    EXPECT_EQ(sources.at(""), (S{{}, {"vmess"}}));
    EXPECT_EQ(sources.at("GLOBAL"), (S{{"a", "z"}, {}}));
    EXPECT_EQ(sources.at("T"), (S{{"a"}, {}}));
    EXPECT_EQ(sources.size(), 6u);
    EXPECT_TRUE(pv::group_members(nullptr).empty());
    EXPECT_TRUE(pv::group_names(nullptr).empty());
}

// Names the text writer must escape or pass on as the tree does (the view helper compares
// the two forms).
TEST(ProxyView, NamesOutsidePlainAsciiInBothForms) {
    const std::string flag = "\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 HK";
    const std::string quoted = "say \"hi\" \\ now";
    const std::string control = "line\nbreak\t\x01";
    Json core{{flag, node("Vmess")}, {quoted, node("Trojan")}, {"G", group({flag, quoted})}};
    Json p = provider("HTTP", {pnode(control.c_str())});
    p["updatedAt"] = "2024-01-02T00:00:00Z";
    Json v =
        view("proxy-groups:\n  - {name: G, use: [\"\\u00e9\"]}\n", core, Json{{"\xC3\xA9", p}});
    std::set<std::string> names;
    for (const auto& [id, record] : v["records"].items()) names.insert(record["name"]);
    EXPECT_EQ(names, (std::set<std::string>{flag, quoted, control}));
    EXPECT_EQ(v["providers"][0]["name"], "\xC3\xA9");
}

// 10,000 nodes, half of them only in a provider, in 100 groups of 100 that the
// configuration lists in reverse.
TEST(ProxyView, TenThousandNodesInAHundredGroups) {
    // With workers to share it, the text of a view this large is written in parts.
    (void)tw_test::test_runtime();
    Json core = Json::object();
    std::vector<Json> provided;
    for (int i = 0; i < 10000; ++i) {
        std::string name = fmt::format("n-{}", i);
        if (i < 5000) {
            core[name] = node("Trojan");
        } else {
            provided.push_back(pnode(name.c_str()));
        }
    }
    std::string config = "proxy-providers: {p: {}}\nproxy-groups:\n";
    for (int g = 0; g < 100; ++g) {
        std::vector<std::string> all;
        for (int i = 0; i < 100; ++i) all.push_back(fmt::format("n-{}", g * 100 + i));
        core[fmt::format("g-{}", g)] = group(all);
        config += fmt::format("  - {{name: g-{}, use: [p]}}\n", 99 - g);
    }
    Json v = view(config, core, Json{{"p", provider("File", provided)}});
    ASSERT_EQ(v["records"].size(), 10000u);
    ASSERT_EQ(v["groups"].size(), 100u);
    EXPECT_EQ(v["orderSource"], "runtime");
    EXPECT_EQ(v["standalone"].size(), 5000u);
    EXPECT_EQ(v["providers"][0]["proxyRecordIds"].size(), 5000u);
    std::unordered_map<std::string, const Json*> records;
    for (const auto& [id, record] : v["records"].items()) records[id] = &record;
    for (int g = 0; g < 100; ++g) {
        const Json& group = v["groups"][g];
        ASSERT_EQ(group["name"], fmt::format("g-{}", 99 - g));
        ASSERT_EQ(group["members"].size(), 100u);
        for (const auto& m : group["members"]) {
            ASSERT_EQ(m["kind"], "node") << m.dump();
            const Json& record = *records.at(m["recordId"].get<std::string>());
            ASSERT_EQ(record["name"], m["name"]);
            const int n = std::stoi(m["name"].get<std::string>().substr(2));
            ASSERT_EQ(record["source"]["kind"], n < 5000 ? "core" : "provider");
        }
    }
}

// A large view's text is written in parts on two workers: whatever the share of the other
// worker (half the records, all of them), the parts join into the tree's text.
TEST(ProxyView, ALargeViewsTextWrittenInPartsIsTheTreesText) {
    (void)tw_test::test_runtime();
    struct Case {
        int nodes;
        int groups;  // each listing every node
    };
    for (const Case c : {Case{2048, 0}, Case{2100, 10}, Case{3001, 1}}) {
        Json core = Json::object();
        std::vector<std::string> all;
        for (int i = 0; i < c.nodes; ++i) {
            all.push_back(fmt::format("n\"{}", i));
            core[all.back()] = node(i % 2 ? "Trojan" : "Vmess");
        }
        for (int g = 0; g < c.groups; ++g) core[fmt::format("g{}", g)] = group(all);
        Json v = view("", core);  // compares the text with the tree
        ASSERT_EQ(v["records"].size(), static_cast<std::size_t>(c.nodes));
        EXPECT_EQ(v["groups"].size(), static_cast<std::size_t>(c.groups));
    }
}

}  // namespace
