#include <tuple>
#include <vector>

#include "fixture.hpp"

namespace dravlin::plugin_it {
namespace {

struct Sent {
    std::string method;
    std::string target;
    std::string body;
};

struct Golden {
    std::string command;
    Json args;
    std::vector<Json> replies;  // what the core answers, by method and path
    std::vector<Sent> sent;     // what must reach the core, in order
    std::string answer;         // the exact JSON the interface receives
};

Json reply(std::string method, std::string path, Json body, unsigned status = 200) {
    return {{"method", std::move(method)},
            {"path", std::move(path)},
            {"status", status},
            {"json", std::move(body)}};
}
Json raw_reply(std::string method, std::string path, std::string body, unsigned status) {
    return {{"method", std::move(method)},
            {"path", std::move(path)},
            {"status", status},
            {"body", std::move(body)}};
}

// The interface form of a proxy the core described only by name and type.
std::string bare_proxy(const std::string& name, const std::string& type,
                       const std::string& head = "") {
    return "{" + head + R"("alive":false,"history":[],"extra":{},"name":")" + name +
           R"(","udp":false,"uot":false,"type":")" + type +
           R"(","xudp":false,"tfo":false,"mptcp":false,"smux":false,"interface":"","dialerProxy":"","routingMark":0,"providerName":""})";
}

const std::string kDefaultMetadata =
    R"({"network":"tcp","type":"HTTP","sourceIP":"","destinationIP":"","sourceGeoIP":null,"destinationGeoIP":null,)"
    R"("sourceIPASN":"","destinationIPASN":"","sourcePort":"","destinationPort":"","inboundIP":"","inboundPort":"",)"
    R"("inboundName":"","inboundUser":"","host":"","dnsMode":"normal","uid":0,"process":"","processPath":"",)"
    R"("specialProxy":"","specialRules":"","remoteDestination":"","dscp":0,"sniffHost":""})";

const std::string kModeOnlyConfig =
    R"({"port":0,"socksPort":0,"redirPort":0,"tproxyPort":0,"mixedPort":0,)"
    R"("tun":{"enable":false,"device":"","stack":"Mixed","dnsHijack":[],"autoRoute":false,"autoDetectInterface":false,"fileDescriptor":0},)"
    R"("tuicServer":{"enable":false,"listen":"","certificate":"","privateKey":"","echKey":""},)"
    R"("ssConfig":"","vmessConfig":"","authentication":null,"skipAuthPrefixes":null,"lanAllowedIps":null,"lanDisallowedIps":null,)"
    R"("allowLan":false,"bindAddress":"","inboundTfo":false,"inboundMptcp":false,"mode":"global","unifiedDelay":false,)"
    R"("logLevel":"INFO","ipv6":false,"interfaceName":"","routingMark":0,"geoxUrl":{"geoIp":"","mmdb":"","asn":"","geoSite":""},)"
    R"("geoAutoUpdate":false,"geoUpdateInterval":0,"geodataMode":false,"geodataLoader":"","geositeMatcher":"",)"
    R"("tcpConcurrent":false,"findProcessMode":"Off","sniffing":false,"globalUa":"","etagSupport":false,)"
    R"("keepAliveInterval":0,"keepAliveIdle":0,"disableKeepAlive":false})";

class CommandsTest : public PluginTest {
  protected:
    void check(const Golden& g) {
        core().reset();
        for (const Json& r : g.replies) core().script(r);
        const Outcome got = call(g.command, g.args);
        EXPECT_TRUE(got.ok) << g.command << ": " << got;
        EXPECT_EQ(got.json, g.answer) << g.command;
        const Json rec = requests();
        ASSERT_EQ(rec.size(), g.sent.size()) << g.command << ": " << rec.dump();
        for (std::size_t i = 0; i < g.sent.size(); ++i) {
            EXPECT_EQ(rec[i]["method"], g.sent[i].method) << g.command << " #" << i;
            EXPECT_EQ(rec[i]["target"], g.sent[i].target) << g.command << " #" << i;
            EXPECT_EQ(rec[i]["body"], g.sent[i].body) << g.command << " #" << i;
        }
    }
};

TEST_F(CommandsTest, EveryCoreCommandSendsItsRequestsAndAnswersItsExactJson) {
    const Golden table[] = {
        {"get_version",
         Json::object(),
         {reply("GET", "/version", {{"version", "v1.19.2"}, {"buildTime", "2026-01-02"}})},
         {{"GET", "/version", ""}},
         R"({"meta":false,"version":"v1.19.2","buildTime":"2026-01-02"})"},
        {"flush_fakeip", Json::object(), {}, {{"POST", "/cache/fakeip/flush", ""}}, "null"},
        // A newer core, which has the route.
        {"flush_dns",
         Json::object(),
         {raw_reply("POST", "/cache/dns/flush", "", 204)},
         {{"POST", "/cache/dns/flush", ""}},
         "null"},
        {"get_connections",
         Json::object(),
         {reply("GET", "/connections", {{"downloadTotal", 5}, {"connections", nullptr}})},
         {{"GET", "/connections", ""}},
         R"({"downloadTotal":5,"uploadTotal":0,"connections":null,"memory":0})"},
        {"close_all_connections", Json::object(), {}, {{"DELETE", "/connections", ""}}, "null"},
        {"close_connection",
         {{"connectionId", "abc"}},
         {},
         {{"DELETE", "/connections/abc", ""}},
         "null"},
        {"get_groups",
         Json::object(),
         {reply("GET", "/group",
                {{"proxies",
                  Json::array(
                      {{{"name", "G"}, {"type", "Selector"}, {"all", {"A", "B"}}, {"now", "A"}}})},
                 {"version", 2}})},
         {{"GET", "/group", ""}},
         R"({"proxies":[)" + bare_proxy("G", "Selector", R"("all":["A","B"],"now":"A",)") + "]}"},
        {"get_group_by_name",
         {{"groupName", "G 1"}},
         {reply("GET", "/group/G%201", {{"name", "G 1"}, {"type", "URLTest"}, {"fixed", ""}})},
         {{"GET", "/group/G%201", ""}},
         bare_proxy("G 1", "URLTest", R"("fixed":"",)")},
        {"delay_group",
         {{"groupName", "Auto-1"},
          {"testUrl", "http://t.example/a b&c"},
          {"timeout", 3000},
          {"keepFixed", true}},
         {reply("GET", "/group/Auto%2D1", {{"name", "Auto-1"}, {"fixed", "HK"}}),
          reply("GET", "/group/Auto%2D1/delay", {{"HK", 120}, {"JP", 0}}),
          raw_reply("PUT", "/proxies/Auto%2D1", "", 204)},
         {{"GET", "/group/Auto%2D1", ""},
          {"GET", "/group/Auto%2D1/delay?url=http%3A%2F%2Ft.example%2Fa+b%26c&timeout=3000", ""},
          {"PUT", "/proxies/Auto%2D1", R"({"name":"HK"})"}},
         R"({"HK":120,"JP":0})"},
        {"get_proxy_providers",
         Json::object(),
         {reply("GET", "/providers/proxies",
                {{"providers",
                  {{"P",
                    {{"name", "P"},
                     {"type", "Proxy"},
                     {"vehicleType", "HTTP"},
                     {"testUrl", "http://t/"},
                     {"subscriptionInfo",
                      {{"Upload", 1}, {"Download", 2}, {"Total", 3}, {"Expire", 4}}}}}}}})},
         {{"GET", "/providers/proxies", ""}},
         R"({"providers":{"P":{"name":"P","type":"Proxy","vehicleType":"HTTP","proxies":[],"testUrl":"http://t/",)"
         R"("expectedStatus":"","updatedAt":null,"subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4}}}})"},
        {"get_proxy_provider_by_name",
         {{"providerName", "My Sub"}},
         {reply("GET", "/providers/proxies/My%20Sub",
                {{"name", "My Sub"},
                 {"vehicleType", "inline"},
                 {"proxies", Json::array({{{"name", "n1"}, {"type", "Vless"}}})},
                 {"updatedAt", "2026-01-01T00:00:00Z"},
                 {"favourite", true}})},
         {{"GET", "/providers/proxies/My%20Sub", ""}},
         R"({"name":"My Sub","type":"Proxy","vehicleType":"inline","proxies":[)" +
             bare_proxy("n1", "Vless") +
             R"(],"testUrl":"","expectedStatus":"","updatedAt":"2026-01-01T00:00:00Z","subscriptionInfo":null,"favourite":true})"},
        {"update_proxy_provider",
         {{"providerName", "My Sub"}},
         {raw_reply("PUT", "/providers/proxies/My%20Sub", "", 204)},
         {{"PUT", "/providers/proxies/My%20Sub", ""}},
         "null"},
        {"healthcheck_proxy_provider",
         {{"providerName", "My Sub"}},
         {raw_reply("GET", "/providers/proxies/My%20Sub/healthcheck", "", 204)},
         {{"GET", "/providers/proxies/My%20Sub/healthcheck", ""}},
         "null"},
        {"healthcheck_node_in_provider",
         {{"providerName", "P1"},
          {"proxyName", "node-1"},
          {"testUrl", "http://t/"},
          {"timeout", 5000}},
         {reply("GET", "/providers/proxies/P1/node%2D1/healthcheck",
                {{"delay", 42}, {"meanDelay", 40}})},
         {{"GET", "/providers/proxies/P1/node%2D1/healthcheck?url=http%3A%2F%2Ft%2F&timeout=5000",
           ""}},
         R"({"delay":42})"},
        {"get_proxies",
         Json::object(),
         {reply("GET", "/proxies",
                {{"proxies",
                  {{"DIRECT",
                    {{"name", "DIRECT"},
                     {"type", "Direct"},
                     {"udp", true},
                     {"history", Json::array({{{"time", "t1"}, {"delay", 5}}})}}}}},
                 {"other", 1}})},
         {{"GET", "/proxies", ""}},
         R"({"proxies":{"DIRECT":{"alive":false,"history":[{"time":"t1","delay":5}],"extra":{},"name":"DIRECT","udp":true,)"
         R"("uot":false,"type":"Direct","xudp":false,"tfo":false,"mptcp":false,"smux":false,"interface":"",)"
         R"("dialerProxy":"","routingMark":0,"providerName":""}}})"},
        {"get_proxy_by_name",
         {{"proxyName", "HK 01/a"}},
         {reply("GET", "/proxies/HK%2001%2Fa",
                {{"name", "HK 01/a"},
                 {"type", "Hysteria3"},
                 {"routing-mark", -3},
                 {"speed", {{"up", 1}}}})},
         {{"GET", "/proxies/HK%2001%2Fa", ""}},
         R"({"alive":false,"history":[],"extra":{},"name":"HK 01/a","udp":false,"uot":false,"type":"Hysteria3",)"
         R"("xudp":false,"tfo":false,"mptcp":false,"smux":false,"interface":"","dialerProxy":"","routingMark":-3,)"
         R"("providerName":"","speed":{"up":1}})"},
        {"select_node_for_group",
         {{"groupName", "G/1"}, {"node", "A b"}},
         {raw_reply("PUT", "/proxies/G%2F1", "", 204)},
         {{"PUT", "/proxies/G%2F1", R"({"name":"A b"})"}},
         "null"},
        {"unfixed_proxy",
         {{"groupName", "\xC3\xA9"}},
         {raw_reply("DELETE", "/proxies/%C3%A9", "", 204)},
         {{"DELETE", "/proxies/%C3%A9", ""}},
         "null"},
        {"delay_proxy_by_name",
         {{"proxyName", "a-b_c.d"}, {"testUrl", "https://t.example/"}, {"timeout", 2500}},
         {reply("GET", "/proxies/a%2Db%5Fc%2Ed/delay", {{"delay", 123}})},
         {{"GET", "/proxies/a%2Db%5Fc%2Ed/delay?timeout=2500&url=https%3A%2F%2Ft.example%2F", ""}},
         R"({"delay":123})"},
        {"get_rules",
         Json::object(),
         {reply(
             "GET", "/rules",
             {{"rules",
               Json::array(
                   {{{"type", "Match"}, {"proxy", "DIRECT"}, {"extra", {{"hits", 3}}}},
                    {{"type", "domainsuffix"}, {"index", 1}, {"payload", "x.org"}, {"size", -1}}})},
              {"total", 2}})},
         {{"GET", "/rules", ""}},
         R"({"rules":[{"type":"Match","index":0,"payload":"","proxy":"DIRECT","size":0,"extra":{"hits":3}},)"
         R"({"type":"domainsuffix","index":1,"payload":"x.org","proxy":"","size":-1}]})"},
        {"get_rule_providers",
         Json::object(),
         {reply("GET", "/providers/rules",
                {{"providers",
                  {{"R",
                    {{"behavior", "Classical"},
                     {"format", "MrsRule"},
                     {"name", "R"},
                     {"ruleCount", 7},
                     {"vehicleType", "HTTP"},
                     {"payloadHash", "h"}}}}}})},
         {{"GET", "/providers/rules", ""}},
         R"({"providers":{"R":{"behavior":"Classical","format":"MrsRule","name":"R","ruleCount":7,"type":"Proxy",)"
         R"("updatedAt":"","vehicleType":"HTTP","payloadHash":"h"}}})"},
        {"update_rule_provider",
         {{"providerName", "my rules.v2"}},
         {raw_reply("PUT", "/providers/rules/my%20rules%2Ev2", "", 204)},
         {{"PUT", "/providers/rules/my%20rules%2Ev2", ""}},
         "null"},
        {"get_base_config",
         Json::object(),
         {reply("GET", "/configs", {{"mode", "global"}})},
         {{"GET", "/configs", ""}},
         kModeOnlyConfig},
        {"reload_config",
         {{"force", true}, {"configPath", "C:\\a b\\c.yaml"}},
         {raw_reply("PUT", "/configs", "", 204)},
         {{"PUT", "/configs?force=true", R"({"path":"C:\\a b\\c.yaml"})"}},
         "null"},
        {"patch_base_config",
         {{"data",
           {{"mode", "rule"},
            {"allow-lan", true},
            {"tun", {{"stack", "gvisor"}, {"enable", true}}}}}},
         {},
         {{"PATCH", "/configs",
           R"({"allow-lan":true,"mode":"rule","tun":{"enable":true,"stack":"gvisor"}})"}},
         "null"},
        {"update_geo",
         Json::object(),
         {raw_reply("POST", "/configs/geo", "", 204)},
         {{"POST", "/configs/geo", ""}},
         "null"},
        {"restart",
         Json::object(),
         {reply("POST", "/restart", {{"status", "ok"}})},
         {{"POST", "/restart", ""}},
         "null"},
        {"upgrade_core",
         {{"channel", "alpha"}, {"force", true}},
         {reply("POST", "/upgrade", {{"status", "ok"}})},
         {{"POST", "/upgrade?channel=alpha&force=true", ""}},
         "null"},
        {"upgrade_core",
         {{"channel", {{"auto", nullptr}}}, {"force", false}},
         {reply("POST", "/upgrade", {{"status", "ok"}})},
         {{"POST", "/upgrade?channel=auto&force=false", ""}},
         "null"},
        {"upgrade_ui",
         Json::object(),
         {reply("POST", "/upgrade/ui", {{"status", "ok"}})},
         {{"POST", "/upgrade/ui", ""}},
         "null"},
        {"upgrade_geo",
         Json::object(),
         {raw_reply("POST", "/upgrade/geo", "", 204)},
         {{"POST", "/upgrade/geo", ""}},
         "null"},
    };
    for (const Golden& g : table) check(g);
}

TEST_F(CommandsTest, ConnectionsKeepEveryLevelAndItsUnnamedKeys) {
    check(
        {"get_connections",
         Json::object(),
         {reply("GET", "/connections",
                {{"connections", Json::array({{{"id", "c1"}, {"chains", {"DIRECT"}}, {"tag", 1}},
                                              {{"id", "c2"},
                                               {"metadata",
                                                {{"network", "UDP"},
                                                 {"type", "Hysteria"},
                                                 {"dnsMode", "fake-ip"},
                                                 {"zone", "z"}}}}})},
                 {"memory", 9},
                 {"sessions", Json::array()}})},
         {{"GET", "/connections", ""}},
         R"({"downloadTotal":0,"uploadTotal":0,"connections":[{"id":"c1","metadata":)" +
             kDefaultMetadata +
             R"(,"upload":0,"download":0,"start":"","chains":["DIRECT"],"providerChains":null,"rule":"","rulePayload":"","tag":1},)"
             R"({"id":"c2","metadata":{"network":"UDP","type":"Hysteria","sourceIP":"","destinationIP":"","sourceGeoIP":null,)"
             R"("destinationGeoIP":null,"sourceIPASN":"","destinationIPASN":"","sourcePort":"","destinationPort":"","inboundIP":"",)"
             R"("inboundPort":"","inboundName":"","inboundUser":"","host":"","dnsMode":"fake-ip","uid":0,"process":"",)"
             R"("processPath":"","specialProxy":"","specialRules":"","remoteDestination":"","dscp":0,"sniffHost":"","zone":"z"},)"
             R"("upload":0,"download":0,"start":"","chains":[],"providerChains":null,"rule":"","rulePayload":""}],"memory":9,"sessions":[]})"});
}

// keepFixed decides how many requests a group test makes and whether a pinned member is
// selected again afterwards.
TEST_F(CommandsTest, GroupDelayRestoresOnlyANonEmptyFixedMember) {
    const std::string delay_target = "/group/G/delay?url=u&timeout=0";
    check({"delay_group",
           {{"groupName", "G"}, {"testUrl", "u"}, {"timeout", 0}, {"keepFixed", false}},
           {raw_reply("GET", "/group/G/delay", R"({"A":1,"B":3,"A":2})", 200)},
           {{"GET", delay_target, ""}},
           R"({"A":2,"B":3})"});
    check({"delay_group",
           {{"groupName", "G"}, {"testUrl", "u"}, {"timeout", 0}, {"keepFixed", true}},
           {reply("GET", "/group/G", {{"name", "G"}, {"fixed", ""}}),
            reply("GET", "/group/G/delay", Json::object())},
           {{"GET", "/group/G", ""}, {"GET", delay_target, ""}},
           "{}"});
    check({"delay_group",
           {{"groupName", "G"}, {"testUrl", "u"}, {"timeout", 0}, {"keepFixed", true}},
           {reply("GET", "/group/G", {{"name", "G"}}),
            reply("GET", "/group/G/delay", {{"A", 4294967295u}})},
           {{"GET", "/group/G", ""}, {"GET", delay_target, ""}},
           R"({"A":4294967295})"});
}

TEST_F(CommandsTest, StateCommandsChangeTheControllerWithoutTouchingTheCore) {
    Outcome r = call("update_controller", Json{{"host", "10.0.0.2"}, {"port", 0}});
    EXPECT_EQ(r.json, "null");
    auto s = mihomo::load_settings(*state_);
    EXPECT_EQ(s->external_host, std::optional<std::string>("10.0.0.2"));
    EXPECT_EQ(s->external_port, std::optional<std::uint16_t>(0));

    // A refused port leaves the host as it was.
    r = call("update_controller", Json{{"host", "127.0.0.1"}, {"port", 65536}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, quoted("invalid args `port` for command `update_controller`: invalid value: "
                             "integer `65536`, expected u16"));
    EXPECT_EQ(mihomo::load_settings(*state_)->external_host,
              std::optional<std::string>("10.0.0.2"));

    r = call("update_controller", Json::object());
    EXPECT_EQ(r.json, "null");
    EXPECT_EQ(mihomo::load_settings(*state_)->external_host, std::nullopt);
    EXPECT_EQ(mihomo::load_settings(*state_)->external_port, std::nullopt);

    EXPECT_EQ(call("update_secret", Json{{"secret", ""}}).json, "null");
    EXPECT_EQ(mihomo::load_settings(*state_)->secret, std::optional<std::string>(""));
    EXPECT_EQ(call("update_secret", Json{{"secret", nullptr}}).json, "null");
    EXPECT_EQ(mihomo::load_settings(*state_)->secret, std::nullopt);

    EXPECT_EQ(call("clear_all_ws_connections").json, "null");
    EXPECT_TRUE(requests().empty());
}

TEST_F(CommandsTest, StreamCommandsOpenAndCloseThroughTheDispatcher) {
    struct Recording : mihomo::Channel {
        bool send(std::string) override { return true; }
    };
    channel_lookup = [](std::string_view key) -> std::shared_ptr<mihomo::Channel> {
        return key == "onMessage" ? std::make_shared<Recording>() : nullptr;
    };
    const Json on_message = {{"onMessage", "__CHANNEL__:1"}};
    std::vector<std::string> ids;
    for (const char* cmd : {"ws_traffic", "ws_memory", "ws_connections", "ws_connections_count"}) {
        core().stream({{"path", std::string(cmd) == "ws_traffic"  ? "/traffic"
                                : std::string(cmd) == "ws_memory" ? "/memory"
                                                                  : "/connections"},
                       {"frames", Json::array({"{}"})},
                       {"after", "hang"}});
        Outcome r = call(cmd, on_message);
        ASSERT_TRUE(r.ok) << cmd << ": " << r;
        ids.push_back(Json::parse(r.json).get<std::string>());
        EXPECT_TRUE(Uuid::parse(ids.back())) << r.json;
    }
    core().stream({{"path", "/logs"}, {"frames", Json::array({"{}"})}, {"after", "hang"}});
    Outcome logs = call("ws_logs", Json{{"level", "WARNING"}, {"onMessage", "__CHANNEL__:2"}});
    ASSERT_TRUE(logs.ok) << logs;
    EXPECT_EQ(requests().back()["target"], "/logs?level=warning");

    EXPECT_EQ(call("ws_disconnect", Json{{"id", ids[0]}, {"forceTimeout", 0}}).json, "null");
    EXPECT_FALSE(call("ws_disconnect", Json{{"id", ids[0]}, {"forceTimeout", -1}}).ok);
    // The cancelled reader takes its own entry out of the table.
    EXPECT_TRUE(eventually([&] { return state_->stream_table->list_ids().size() == 4u; }));
    EXPECT_EQ(call("clear_all_ws_connections").json, "null");
    EXPECT_TRUE(state_->stream_table->list_ids().empty());

    // No channel behind the argument: refused before anything connects.
    channel_lookup = nullptr;
    const auto before = requests().size();
    Outcome r = call("ws_memory", Json{{"onMessage", 5}});
    EXPECT_EQ(r.json, quoted("invalid args `onMessage` for command `ws_memory`: invalid channel "
                             "value `5`, expected a "
                             "string in the `__CHANNEL__:ID` format"));
    r = call("ws_memory", Json::object());
    EXPECT_EQ(r.json, quoted("invalid args `onMessage` for command `ws_memory`: command ws_memory "
                             "missing required key onMessage"));
    EXPECT_EQ(requests().size(), before);
}

}  // namespace
}  // namespace dravlin::plugin_it
