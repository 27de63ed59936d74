#include "dravlin/client/command_operations.hpp"
#include "fixture.hpp"

namespace dravlin::plugin_it {
namespace {

Json script(std::string method, std::string path, unsigned status, std::string body) {
    return {{"method", std::move(method)},
            {"path", std::move(path)},
            {"status", status},
            {"body", std::move(body)}};
}

class FailuresTest : public PluginTest {};

TEST_F(FailuresTest, CoreRefusalsArriveAsThePluginsErrorText) {
    struct Case {
        std::string command;
        Json args;
        Json script;
        bool ok;
        std::string answer;  // the JSON text
    } cases[] = {
        {"get_proxies", Json::object(),
         script("GET", "/proxies", 500, R"({"message":"boom","code":1})"), false,
         quoted("Failed Response, boom")},
        {"get_proxies", Json::object(), script("GET", "/proxies", 400, "{}"), false,
         quoted("Failed Response, ")},
        // An older core lacks the route: its router answers in plain text.
        {"flush_dns", Json::object(),
         script("POST", "/cache/dns/flush", 404, "404 page not found\n"), false,
         quoted("Failed Response, flush dns cache failed, not supported by this core")},
        {"flush_dns", Json::object(), script("POST", "/cache/dns/flush", 500, "not json\nmore"),
         false, quoted("Failed Response, flush dns cache failed, the core answered 500: not json")},
        {"flush_fakeip", Json::object(),
         script("POST", "/cache/fakeip/flush", 503, R"({"message":"fake-ip off"})"), false,
         quoted("Failed Response, fake-ip off")},
        {"reload_config", Json{{"force", false}, {"configPath", "/x.yaml"}},
         script("PUT", "/configs", 400, R"({"message":"bad path"})"), false,
         quoted("Failed Response, bad path")},
        {"reload_config", Json{{"force", false}, {"configPath", "/x.yaml"}},
         script("PUT", "/configs", 400, "<html>"), false,
         quoted("Failed Response, reload base config failed, the core answered 400: <html>")},
        {"patch_base_config", Json{{"data", nullptr}},
         script("PATCH", "/configs", 400, R"({"message":"x"} trailing)"), false,
         quoted(
             R"(Failed Response, patch base config failed, the core answered 400: {"message":"x"} trailing)")},
        {"update_rule_provider", Json{{"providerName", "my rules"}},
         script("PUT", "/providers/rules/my%20rules", 404, ""), false,
         quoted("Failed Response, update rule provider[my rules] failed, not supported by this "
                "core")},
        {"unfixed_proxy", Json{{"groupName", "nope"}},
         script("DELETE", "/proxies/nope", 404, R"({"message":"Resource not found"})"), false,
         quoted("Failed Response, Resource not found")},
        {"close_all_connections", Json::object(), script("DELETE", "/connections", 500, "oops"),
         false,
         quoted("Failed Response, close all connections failed, the core answered 500: oops")},
        {"upgrade_geo", Json::object(), script("POST", "/upgrade/geo", 500, "plain text"), false,
         quoted("Failed Response, upgrade geo database failed, the core answered 500: plain "
                "text")},
        {"upgrade_core", Json{{"channel", "release"}, {"force", false}},
         script("POST", "/upgrade", 500,
                R"({"message":"update error: Already using LATEST version."})"),
         false, quoted("Failed Response, already using latest version")},
        {"upgrade_core", Json{{"channel", "release"}, {"force", false}},
         script("POST", "/upgrade", 500, R"({"message":"Download Failed"})"), false,
         quoted("Failed Response, Download Failed")},
        {"restart", Json::object(), script("POST", "/restart", 299, ""), true, "null"},
        {"restart", Json::object(), script("POST", "/restart", 300, R"(["moved"])"), false,
         quoted("Failed Response, moved")},
        // A refused delay test is the core's verdict on the proxy: a delay of 0.
        {"delay_proxy_by_name", Json{{"proxyName", "p"}, {"testUrl", "u"}, {"timeout", 1}},
         script("GET", "/proxies/p/delay", 504, R"({"message":"Timeout"})"), true,
         R"({"delay":0})"},
        {"delay_proxy_by_name", Json{{"proxyName", "p"}, {"testUrl", "u"}, {"timeout", 1}},
         script("GET", "/proxies/p/delay", 503, "{}"), true, R"({"delay":0})"},
        {"delay_proxy_by_name", Json{{"proxyName", "p q"}, {"testUrl", "u"}, {"timeout", 1}},
         script("GET", "/proxies/p%20q/delay", 503, "<html>"), false,
         quoted("Failed Response, delay proxy[p q] failed, the core answered 503: <html>")},
        {"healthcheck_node_in_provider",
         Json{{"providerName", "P"}, {"proxyName", "n"}, {"testUrl", "u"}, {"timeout", 1}},
         script("GET", "/providers/proxies/P/n/healthcheck", 500, R"({"message":"unreachable"})"),
         true, R"({"delay":0})"},
        {"healthcheck_node_in_provider",
         Json{{"providerName", "P"}, {"proxyName", "n"}, {"testUrl", "u"}, {"timeout", 1}},
         script("GET", "/providers/proxies/P/n/healthcheck", 500, "x"), false,
         quoted("Failed Response, healthcheck node[n] failed, the core answered 500: x")},
    };
    for (const Case& c : cases) {
        core().reset();
        core().script(c.script);
        const Outcome got = call(c.command, c.args);
        EXPECT_EQ(got.ok, c.ok) << c.command << ": " << got;
        EXPECT_EQ(got.json, c.answer) << c.command;
    }
}

// A reply the client cannot understand, or no reply at all, is a failure; never a delay
// of 0 and never a partial record.
TEST_F(FailuresTest, UndecodableRepliesAndBrokenConnectionsFail) {
    struct Case {
        std::string command;
        Json args;
        Json script;
        std::string cause;  // expected in the text
    } cases[] = {
        {"delay_proxy_by_name",
         Json{{"proxyName", "p"}, {"testUrl", "u"}, {"timeout", 1}},
         {{"path", "/proxies/p/delay"}, {"drop", true}},
         ""},
        {"delay_proxy_by_name", Json{{"proxyName", "p"}, {"testUrl", "u"}, {"timeout", 1}},
         script("GET", "/proxies/p/delay", 200, R"({"delay":-1})"), "error decoding response body"},
        {"delay_proxy_by_name", Json{{"proxyName", "p"}, {"testUrl", "u"}, {"timeout", 1}},
         script("GET", "/proxies/p/delay", 200, R"({"delay":1e3})"),
         "error decoding response body"},
        {"delay_proxy_by_name", Json{{"proxyName", "p"}, {"testUrl", "u"}, {"timeout", 1}},
         script("GET", "/proxies/p/delay", 200, "[7]"), "error decoding response body"},
        {"healthcheck_node_in_provider",
         Json{{"providerName", "P"}, {"proxyName", "n"}, {"testUrl", "u"}, {"timeout", 1}},
         {{"path", "/providers/proxies/P/n/healthcheck"}, {"drop", true}},
         ""},
        {"delay_group",
         Json{{"groupName", "G"}, {"testUrl", "u"}, {"timeout", 1}, {"keepFixed", false}},
         script("GET", "/group/G/delay", 200, R"({"A":12.5})"), "error decoding response body"},
        {"get_version", Json::object(), script("GET", "/version", 200, R"({"meta":"yes"})"),
         "error decoding response body"},
        {"get_base_config", Json::object(), script("GET", "/configs", 200, R"({"mode":"Global"})"),
         "error decoding response body"},
        {"get_rules", Json::object(), script("GET", "/rules", 200, R"({"rules":[{"size":"1"}]})"),
         "error decoding response body"},
        {"get_connections", Json::object(),
         script("GET", "/connections", 200, R"({"connections":[{"chains":null}]})"),
         "error decoding response body"},
        {"get_groups", Json::object(),
         script("GET", "/group", 200, R"({"proxies":[],"proxies":[]})"),
         "error decoding response body"},
    };
    for (const Case& c : cases) {
        core().reset();
        core().script(c.script);
        const Outcome got = call(c.command, c.args);
        EXPECT_FALSE(got.ok) << c.command << ": " << got;
        const std::string text = Json::parse(got.json).get<std::string>();
        EXPECT_FALSE(text.starts_with("Failed Response")) << c.command << ": " << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << c.command << ": " << text;
    }
}

TEST_F(FailuresTest, GroupDelayStopsAtTheFirstFailedRequest) {
    const Json args = {{"groupName", "G"}, {"testUrl", "u"}, {"timeout", 1}, {"keepFixed", true}};
    struct Case {
        std::vector<Json> scripts;
        std::size_t requests;
        std::string answer;
    } cases[] = {
        {{script("GET", "/group/G", 404, R"({"message":"no group"})")},
         1,
         "Failed Response, no group"},
        {{script("GET", "/group/G", 200, R"({"fixed":"A"})"),
          script("GET", "/group/G/delay", 500, "x")},
         2,
         "Failed Response, delay group[G] failed, the core answered 500: x"},
        {{script("GET", "/group/G", 200, R"({"fixed":"A"})"),
          script("GET", "/group/G/delay", 200, R"({"A":1})"),
          script("PUT", "/proxies/G", 400, "x")},
         3,
         "Failed Response, select node[A] for group[G] failed, the core answered 400: x"},
    };
    for (const Case& c : cases) {
        core().reset();
        for (const Json& s : c.scripts) core().script(s);
        const Outcome got = call("delay_group", args);
        EXPECT_FALSE(got.ok) << got;
        EXPECT_EQ(got.json, quoted(c.answer));
        EXPECT_EQ(requests().size(), c.requests) << c.answer;
    }
}

TEST_F(FailuresTest, RefusedArgumentsSendNothing) {
    struct Case {
        std::string command;
        Payload payload;
        std::string answer;
    } cases[] = {
        {"delay_group", Json{{"groupName", "G"}, {"testUrl", "u"}, {"timeout", 1}},
         "invalid args `keepFixed` for command `delay_group`: command delay_group missing required "
         "key keepFixed"},
        {"delay_proxy_by_name", Json{{"proxyName", "p"}, {"testUrl", "u"}, {"timeout", 5000.0}},
         "invalid args `timeout` for command `delay_proxy_by_name`: invalid type: floating point "
         "`5000.0`, expected u32"},
        {"delay_proxy_by_name", Json{{"proxyName", "p"}, {"testUrl", "u"}, {"timeout", -1}},
         "invalid args `timeout` for command `delay_proxy_by_name`: invalid value: integer `-1`, "
         "expected u32"},
        {"delay_proxy_by_name", Json{{"proxyName", "p"}, {"testUrl", "u"}, {"timeout", 4294967296}},
         "invalid args `timeout` for command `delay_proxy_by_name`: invalid value: integer "
         "`4294967296`, expected u32"},
        {"reload_config", Json{{"force", "true"}, {"configPath", "/x"}},
         "invalid args `force` for command `reload_config`: invalid type: string \"true\", "
         "expected a boolean"},
        {"close_connection", Json{{"connectionId", 7}},
         "invalid args `connectionId` for command `close_connection`: invalid type: integer `7`, "
         "expected a string"},
        {"patch_base_config", Json{{"payload", 1}},
         "invalid args `data` for command `patch_base_config`: command patch_base_config missing "
         "required key data"},
        {"upgrade_core", Json{{"channel", "Alpha"}, {"force", true}},
         "invalid args `channel` for command `upgrade_core`: unknown variant `Alpha`, expected one "
         "of `release`, `alpha`, `auto`"},
        {"upgrade_core", Json{{"channel", {{"auto", 1}}}, {"force", true}},
         "invalid args `channel` for command `upgrade_core`: invalid type: integer `1`, expected "
         "unit variant"},
        {"upgrade_core", Json{{"channel", "auto"}, {"force", "true"}},
         "invalid args `force` for command `upgrade_core`: invalid type: string \"true\", expected "
         "a boolean"},
        {"update_controller", Json{{"port", "9090"}},
         "invalid args `port` for command `update_controller`: invalid type: string \"9090\", "
         "expected u16"},
        {"update_controller", Json{{"host", 1}},
         "invalid args `host` for command `update_controller`: invalid type: integer `1`, expected "
         "a string"},
        {"ws_disconnect", Json{{"id", "not-a-uuid"}},
         "invalid args `id` for command `ws_disconnect`: invalid value: \"not-a-uuid\", expected a "
         "UUID"},
        {"ws_logs", Json{{"level", "Info"}, {"onMessage", "x"}},
         "invalid args `level` for command `ws_logs`: unknown variant `Info`, expected one of "
         "`DEBUG`, `INFO`, `WARNING`, "
         "`ERROR`, `SILENT`, `debug`, `info`, `warning`, `error` or `silent`"},
        // An array has no keys: every required argument is missing.
        {"get_proxy_by_name", Json::array({"p"}),
         "invalid args `proxyName` for command `get_proxy_by_name`: command get_proxy_by_name "
         "missing required key proxyName"},
        {"update_secret", BytesPayload{"raw"},
         "invalid args `secret` for command `update_secret`: command update_secret expected a "
         "value for key secret but the "
         "IPC call used a bytes payload"},
    };
    for (const Case& c : cases) {
        const Outcome got = call(c.command, c.payload);
        EXPECT_FALSE(got.ok) << c.command;
        EXPECT_EQ(got.json, quoted(c.answer)) << c.command;
    }
    EXPECT_TRUE(requests().empty()) << requests().dump();
    EXPECT_EQ(mihomo::load_settings(*state_)->external_port, std::optional<std::uint16_t>(9090));
}

TEST_F(FailuresTest, LooseArgumentsThatAreAccepted) {
    // Extra keys are ignored, a bytes payload does not matter to a command without arguments,
    // and null is a value the configuration patch passes on. The core holds no group G and
    // no proxy p, and would refuse a timeout beyond 16 bits: its answers are scripted.
    core().script(Json::array({script("PUT", "/proxies/G", 204, ""),
                               script("GET", "/proxies/p/delay", 200, R"({"delay":100})")}));
    EXPECT_EQ(
        call("select_node_for_group", Json{{"groupName", "G"}, {"node", "A"}, {"unused", 1}}).json,
        "null");
    EXPECT_EQ(call("get_version", BytesPayload{"raw"}).json,
              R"({"meta":true,"version":"v1.19.12"})");
    EXPECT_EQ(call("patch_base_config", Json{{"data", nullptr}}).json, "null");
    EXPECT_EQ(call("delay_proxy_by_name",
                   Json{{"proxyName", "p"}, {"testUrl", "u"}, {"timeout", 4294967295u}})
                  .json,
              R"({"delay":100})");
    const Json rec = requests();
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_EQ(rec[2]["body"], "null");
    EXPECT_EQ(rec[3]["target"], "/proxies/p/delay?timeout=4294967295&url=u");
}

TEST_F(FailuresTest, WithoutTheStateNothingRuns) {
    for (const char* cmd : {"update_secret", "get_version", "clear_all_ws_connections"}) {
        Invoke inv = make_invoke(cmd, Json{{"secret", "x"}});
        inv.state = [] { return std::shared_ptr<mihomo::Mihomo>(); };
        const Outcome got = call(std::move(inv));
        EXPECT_EQ(
            got.json,
            quoted(fmt::format("state not managed for field `state` on command `{}`. You must call "
                               "`.manage()` before using this command",
                               cmd)));
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(FailuresTest, NamesOutsideTheTableAreDeclinedUnanswered) {
    for (const char* name :
         {"Get_version", "get_versions", "", "ws_disconnect ", "plugin:mihomo|get_version"}) {
        Invoke inv = make_invoke(name, Json::object());
        bool answered = false;
        inv.resolve = [&answered](Answer) { answered = true; };
        EXPECT_FALSE(invoke_handler(std::move(inv))) << name;
        EXPECT_FALSE(answered) << name;
    }
    EXPECT_EQ(command_names().front(), "update_controller");
    EXPECT_EQ(command_names().back(), "clear_all_ws_connections");
}

TEST(DelayTimeout, IsTheTestTimePlusFiveSeconds) {
    using namespace std::chrono;
    EXPECT_EQ(mihomo::delay_request_timeout(0), seconds(5));
    EXPECT_EQ(mihomo::delay_request_timeout(2500), milliseconds(7500));
    EXPECT_EQ(mihomo::delay_request_timeout(10000), seconds(15));
    EXPECT_EQ(mihomo::delay_request_timeout(4294967295u), milliseconds(4294967295ull + 5000));
}

}  // namespace
}  // namespace dravlin::plugin_it
