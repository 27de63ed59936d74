// "get_proxy_view" through the application's dispatcher against the stand-in core, which
// serves the proxies, groups and providers of the same configuration the runtime record
// holds: nested, filtered and hidden groups, providers of three vehicle types (members
// that only they carry), and GLOBAL.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <set>

#include "base/json.hpp"
#include "cmd/runtime.hpp"
#include "config/config.hpp"
#include "dravlin/client/state.hpp"
#include "ipc/handler.hpp"
#include "shell/ipc.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/standin_core.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using Json = base::JsonValue;

constexpr std::string_view kConfig = R"(mixed-port: 7897
proxy-providers:
  sub:
    type: http
    url: http://127.0.0.1:9/sub
    path: ./providers/sub.yaml
    x-standin-subscription: {upload: 10, download: 20, total: 100, expire: 1700000000}
  local:
    type: file
    path: ./providers/local.yaml
  inl:
    type: inline
    payload:
      - {name: hk-0, type: vmess, server: a.example, port: 1, uuid: u, udp: true}
proxies:
  - {name: hk-1, type: ss, server: s.example, port: 1, cipher: aes-128-gcm, password: p, udp: true}
  - {name: jp-1, type: trojan, server: s.example, port: 2, password: p, tfo: true}
proxy-groups:
  - {name: Proxy, type: select, proxies: [Auto, HK, jp-1, DIRECT]}
  - {name: Auto, type: url-test, use: [sub], url: "http://test.example/204", icon: auto.png}
  - {name: HK, type: select, include-all: true, filter: hk, exclude-type: vmess}
  - {name: Hidden, type: fallback, proxies: [jp-1], use: [local], hidden: true}
  - {name: Any, type: select, use: [local, sub]}
)";

constexpr std::string_view kSub = R"(proxies:
  - {name: us-1, type: vmess, server: a, port: 1, uuid: u}
  - {name: hk-2, type: hysteria2, server: a, port: 2, password: p, udp: true}
  - {name: only-sub, type: trojan, server: a, port: 3, password: p}
)";
constexpr std::string_view kLocal = R"(proxies:
  - {name: us-1, type: ss, server: b, port: 1, cipher: aes-128-gcm, password: p}
  - {name: hk-3, type: vless, server: b, port: 2, uuid: u}
)";

class ProxyViewCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        dravlin::mihomo::ControllerSettings s;
        s.protocol = dravlin::mihomo::Protocol::LocalSocket;
        s.socket_path = core_.socket_path();
        s.timeout = 30s;
        s.client = *dravlin::mihomo::build_http_client(s.protocol, s.socket_path);
        state_ = dravlin::mihomo::create_state(std::move(s), tw_test::test_runtime().executor());
        managed_.emplace(state_);
        commands_.emplace(managed_->manager, tw_test::own_config());
    }

    // The configuration becomes what the core loaded and what the runtime record holds.
    void load(std::string_view yaml) {
        home_.write("providers/sub.yaml", kSub);
        home_.write("providers/local.yaml", kLocal);
        auto path = home_.write("tarnwick.yaml", yaml);
        core_.control("POST", "/__proxy_config", Json{{"path", path.string()}});
        auto value = base::yaml::parse(yaml);
        ASSERT_TRUE(value && value->is_mapping());
        set_runtime(*value->as_mapping());
    }
    static void set_runtime(std::optional<base::YamlMapping> config) {
        tw_test::block_on([](std::optional<base::YamlMapping> c) -> boost::asio::awaitable<void> {
            auto d = co_await tw_test::own_config().runtime();
            d.edit_draft([&](config::runtime::IRuntime& r) { r.config = std::move(c); });
            d.apply();
        }(std::move(config)));
    }

    ipc::InvokeResult invoke(bool text_answer) {
        std::promise<ipc::InvokeResult> done;
        auto answered = done.get_future();
        ipc::Invocation inv;
        inv.command = "get_proxy_view";
        inv.args = Json::object();
        inv.text_answer = text_answer;
        EXPECT_TRUE(
            ipc::dispatch(ipc::command_table(),
                          ipc::Call{std::move(inv),
                                    [&done](ipc::InvokeResult r) { done.set_value(std::move(r)); }},
                          tw_test::test_runtime().executor(), ipc::Contexts(*commands_)));
        return answered.get();
    }

    Json call() {
        auto r = invoke(false);
        if (r) return Json{{"ok", true}, {"value", *r}};
        return Json{{"ok", false}, {"error", r.error()}};
    }

    // The answer a call that asked for text gets: the view written straight to text.
    std::string call_text() {
        auto r = invoke(true);
        if (!r) return "failed: " + r.error().dump();
        auto text = ipc::json_text_of(*r);
        return text ? std::string(*text) : "not text: " + r->dump();
    }

    tw_test::TempAppHome home_;
    tw_test::StandinCore core_{tw_test::StandinCore::Options{true, false, std::nullopt}};
    std::shared_ptr<dravlin::mihomo::Mihomo> state_;
    std::optional<tw_test::TestManager> managed_;
    std::optional<cmd::runtime::Context> commands_;
};

// Capabilities as the five inline keys.
std::string caps(bool udp, bool tfo = false) {
    return fmt::format(R"("udp":{},"xudp":false,"tfo":{},"mptcp":false,"smux":false)", udp, tfo);
}
std::string core_node(const char* id, const char* name, const char* type, bool udp = false,
                      bool tfo = false) {
    return fmt::format(R"("{0}":{{"recordId":"{0}","name":"{1}","type":"{2}","history":[],{3},)"
                       R"("source":{{"kind":"core","proxyName":"{1}"}}}})",
                       id, name, type, caps(udp, tfo));
}
std::string provider_node(const char* id, const char* provider, const char* name, const char* type,
                          bool udp = false) {
    return fmt::format(R"("{0}":{{"recordId":"{0}","name":"{2}","type":"{3}","history":[],{4},)"
                       R"("source":{{"kind":"provider","providerName":"{1}","proxyName":"{2}"}}}})",
                       id, provider, name, type, caps(udp));
}
std::string node_ref(const char* name, const char* id) {
    return fmt::format(R"({{"kind":"node","name":"{}","recordId":"{}"}})", name, id);
}
std::string group_ref(const char* name) {
    return fmt::format(R"({{"kind":"group","name":"{}"}})", name);
}
std::string unresolved(const char* name, const char* reason) {
    return fmt::format(R"({{"kind":"unresolved","name":"{}","reason":"{}"}})", name, reason);
}
// A group carries UDP as its current node does.
std::string group(const char* name, const char* type, const char* extra,
                  std::vector<std::string> members, bool udp = false) {
    return fmt::format(R"({{"name":"{}","type":"{}",{}"history":[],{},"members":[{}]}})", name,
                       type, extra, caps(udp), fmt::join(members, ","));
}

TEST_F(ProxyViewCommand, GroupsNodesAndProvidersOfTheRunningConfiguration) {
    load(kConfig);
    // The core lists the providers' nodes among its own too (us-1 once, under one of its
    // two providers); each is shown once, as its provider's.
    std::vector<std::string> records = {
        core_node("c:0", "COMPATIBLE", "Compatible", true),
        core_node("c:1", "DIRECT", "Direct", true),
        core_node("c:2", "PASS", "Pass"),
        core_node("c:3", "REJECT", "Reject", true),
        core_node("c:4", "REJECT-DROP", "RejectDrop"),
        core_node("c:5", "hk-1", "Shadowsocks", true),
        core_node("c:6", "jp-1", "Trojan", false, true),
        provider_node("p:0:0", "inl", "hk-0", "Vmess", true),
        provider_node("p:1:0", "local", "us-1", "Shadowsocks"),
        provider_node("p:1:1", "local", "hk-3", "Vless"),
        provider_node("p:2:0", "sub", "us-1", "Vmess"),
        provider_node("p:2:1", "sub", "hk-2", "Hysteria2", true),
        provider_node("p:2:2", "sub", "only-sub", "Trojan"),
    };
    // What the core shows of every group: its choice, and the defaults of what the file
    // leaves out; a selector has no test URL of its own.
    const auto shown = [](const char* now, bool automatic, bool hidden = false,
                          const char* icon = "",
                          const char* url = "https://www.gstatic.com/generate_204") {
        return fmt::format(R"("now":"{}",{}"hidden":{},"icon":"{}",{})", now,
                           automatic ? R"("fixed":"",)" : "", hidden, icon,
                           automatic ? fmt::format(R"("testUrl":"{}",)", url) : "");
    };
    const std::string proxy_now = shown("Auto", false),
                      auto_now = shown("us-1", true, false, "auto.png", "http://test.example/204"),
                      hk_now = shown("hk-1", false), hidden_now = shown("jp-1", true, true),
                      any_now = shown("us-1", false), global_now = shown("DIRECT", false);
    std::vector<std::string> groups = {
        group("Proxy", "Selector", proxy_now.c_str(),
              {group_ref("Auto"), group_ref("HK"), node_ref("jp-1", "c:6"),
               node_ref("DIRECT", "c:1")}),
        group(
            "Auto", "URLTest", auto_now.c_str(),
            {node_ref("us-1", "p:2:0"), node_ref("hk-2", "p:2:1"), node_ref("only-sub", "p:2:2")}),
        // The file's own proxies first, then each provider's, less the excluded type.
        group("HK", "Selector", hk_now.c_str(),
              {node_ref("hk-1", "c:5"), node_ref("hk-3", "p:1:1"), node_ref("hk-2", "p:2:1")},
              true),
        group("Hidden", "Fallback", hidden_now.c_str(),
              {node_ref("jp-1", "c:6"), node_ref("us-1", "p:1:0"), node_ref("hk-3", "p:1:1")}),
        // A name two of its providers carry is each one's in turn.
        group("Any", "Selector", any_now.c_str(),
              {node_ref("us-1", "p:1:0"), node_ref("hk-3", "p:1:1"), node_ref("us-1", "p:2:0"),
               node_ref("hk-2", "p:2:1"), node_ref("only-sub", "p:2:2")}),
    };
    std::string global =
        group("GLOBAL", "Selector", global_now.c_str(),
              {node_ref("DIRECT", "c:1"), node_ref("REJECT", "c:3"), node_ref("hk-1", "c:5"),
               node_ref("jp-1", "c:6"), group_ref("Proxy"), group_ref("Auto"), group_ref("HK"),
               group_ref("Hidden"), group_ref("Any")},
              true);
    // Each provider's time is the one the core reports for it.
    const auto reported = core_.control("GET", "/providers/proxies")["providers"];
    const auto at = [&](const char* name) {
        return reported[name]["updatedAt"].get<std::string>();
    };
    std::string providers = fmt::format(
        R"([{{"name":"inl","vehicleType":"Inline","updatedAt":"{}","proxyRecordIds":["p:0:0"]}},)"
        R"({{"name":"local","vehicleType":"File","updatedAt":"{}","proxyRecordIds":["p:1:0","p:1:1"]}},)"
        R"({{"name":"sub","vehicleType":"HTTP","updatedAt":"{}",)"
        R"("subscriptionInfo":{{"upload":10,"download":20,"total":100,"expire":1700000000}},)"
        R"("proxyRecordIds":["p:2:0","p:2:1","p:2:2"]}}])",
        at("inl"), at("local"), at("sub"));
    std::string expected = fmt::format(
        R"({{"schemaVersion":1,"orderSource":"runtime","providerState":"ready","global":{},)"
        R"("direct":"c:1","groups":[{}],"records":{{{}}},)"
        R"("standalone":["c:1","c:3","c:0","c:2","c:4","c:5","c:6"],"providers":{}}})",
        global, fmt::join(groups, ","), fmt::join(records, ","), providers);
    auto answer = call();
    ASSERT_TRUE(answer["ok"]) << answer.dump();
    // The text answer is the same view; then the core's ids (made anew by every core) are
    // checked apart from the rest.
    EXPECT_EQ(call_text(), answer["value"].dump());
    Json value = answer["value"];
    std::set<std::string> ids;
    for (auto& [id, record] : value["records"].items()) {
        ASSERT_TRUE(record.contains("id") && record["id"].is_string()) << id;
        EXPECT_EQ(record["id"].get<std::string>().size(), 36u) << id;
        ids.insert(record["id"].get<std::string>());
        record.erase("id");
    }
    EXPECT_EQ(ids.size(), records.size());
    EXPECT_EQ(value.dump(), expected);
}

TEST_F(ProxyViewCommand, WithoutRuntimeConfigurationGroupsStandInNameOrder) {
    load(kConfig);
    set_runtime(std::nullopt);
    auto answer = call();
    ASSERT_TRUE(answer["ok"]) << answer.dump();
    const Json& v = answer["value"];
    EXPECT_EQ(v["orderSource"], "fallback");
    std::vector<std::string> order;
    for (auto& g : v["groups"]) order.push_back(g["name"]);
    EXPECT_EQ(order, (std::vector<std::string>{"Any", "Auto", "HK", "Hidden", "Proxy"}));
    // Without member sources Auto's us-1 has two candidates and nothing to choose by.
    EXPECT_EQ(v["groups"][1]["members"][0].dump(), unresolved("us-1", "ambiguous"));
}

// The core's replies may be kept between calls; a selection and a reload must still show.
TEST_F(ProxyViewCommand, FollowsTheCoresSelectionAndTheNextConfiguration) {
    load(kConfig);
    const auto group_now = [this](std::string_view group) -> Json {
        auto answer = call();
        if (!answer["ok"]) return answer;
        for (const auto& g : answer["value"]["groups"])
            if (g["name"] == group) return g.value("now", Json());
        return "no group " + std::string(group);
    };
    ASSERT_EQ(group_now("Proxy"), "Auto");
    core_.control("PUT", "/proxies/Proxy", Json{{"name", "jp-1"}});
    EXPECT_EQ(group_now("Proxy"), "jp-1");

    load(R"(proxy-providers:
  extra:
    type: inline
    payload:
      - {name: de-1, type: ss, server: c, port: 1, cipher: aes-128-gcm, password: p}
proxy-groups:
  - {name: Proxy, type: select, use: [extra]}
)");
    auto answer = call();
    ASSERT_TRUE(answer["ok"]) << answer.dump();
    EXPECT_EQ(answer["value"]["groups"][0]["members"].dump(),
              "[" + node_ref("de-1", "p:0:0") + "]");
    EXPECT_EQ(answer["value"]["providers"][0]["name"], "extra");
}

// A core of some hundred kilobytes of proxies, whose reply is read in runs side by side:
// every proxy once, in its group's order.
TEST_F(ProxyViewCommand, ALargeCoresProxiesEachOnce) {
    constexpr int kNodes = 800;
    std::string yaml = "proxies:\n";
    std::vector<std::string> names;
    for (int n = 0; n < kNodes; ++n) {
        names.push_back(fmt::format("node-{:03}", n));
        yaml += fmt::format(
            "  - {{name: {}, type: ss, server: s.example, port: {}, cipher: aes-128-gcm, "
            "password: p, udp: true}}\n",
            names.back(), 1000 + n);
    }
    yaml += fmt::format("proxy-groups:\n  - {{name: All, type: select, proxies: [{}]}}\n",
                        fmt::join(names, ", "));
    load(yaml);
    auto answer = call();
    ASSERT_TRUE(answer["ok"]) << answer.dump().substr(0, 500);
    const Json& v = answer["value"];
    // The file's proxies and the five built-ins.
    EXPECT_EQ(v["records"].size(), kNodes + 5u);
    ASSERT_EQ(v["groups"].size(), 1u);
    std::vector<std::string> members;
    for (const auto& m : v["groups"][0]["members"])
        members.push_back(m["kind"].get<std::string>() + ":" + m["name"].get<std::string>());
    std::vector<std::string> expected;
    for (const auto& n : names) expected.push_back("node:" + n);
    EXPECT_EQ(members, expected);
    std::set<std::string> ids;
    for (const auto& [id, record] : v["records"].items()) ids.insert(record["name"]);
    EXPECT_EQ(ids.size(), kNodes + 5u);
}

TEST_F(ProxyViewCommand, UnreadableProvidersAndUnreadableProxies) {
    load(kConfig);
    core_.script({{"method", "GET"},
                  {"path", "/providers/proxies"},
                  {"status", 500},
                  {"json", {{"message", "provider list broken"}}}});
    auto answer = call();
    ASSERT_TRUE(answer["ok"]) << answer.dump();
    const Json& v = answer["value"];
    EXPECT_EQ(v["providerState"], "unavailable");
    EXPECT_EQ(v["providers"], Json::array());
    // Without the providers the core's own list still names their nodes: the five built-ins,
    // the file's two and the providers' five (us-1 once), numbered in name order.
    EXPECT_EQ(v["records"].size(), 12u);
    EXPECT_EQ(v["groups"][1]["members"].dump(), "[" + node_ref("us-1", "c:11") + "," +
                                                    node_ref("hk-2", "c:7") + "," +
                                                    node_ref("only-sub", "c:10") + "]");

    core_.script({{"method", "GET"},
                  {"path", "/proxies"},
                  {"status", 500},
                  {"json", {{"message", "proxy list broken"}}}});
    answer = call();
    ASSERT_FALSE(answer["ok"]) << answer.dump();
    // The client's own text, with neither code nor operation.
    EXPECT_EQ(answer["error"].dump(), R"({"detail":"Failed Response, proxy list broken"})");
}

}  // namespace
