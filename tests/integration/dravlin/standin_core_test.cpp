// The stand-in core answers as the real core does on Linux, so the client tests meet the
// real behaviour: its command line and configuration test, regexp2 group filters, the
// router's plain-text 404 and 405, the handlers' error bodies and the reload's refusals.
#include "standin_run.hpp"

namespace standin_test {
namespace {

constexpr const char* kNodes = R"(
proxies:
  - {name: HK-01, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}
  - {name: hk02 fast, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}
  - {name: 香港 03, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}
  - {name: JP 01, type: trojan, server: a, port: 1, password: p}
  - {name: Japan-hk relay, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}
)";

TEST_F(StandinCoreTest, GroupFiltersAreRegexp2Patterns) {
    struct Case {
        std::string filter;
        std::string exclude;
        std::vector<std::string> members;
    };
    const std::vector<Case> cases = {
        {"(?i)港|hk", "", {"HK-01", "hk02 fast", "香港 03", "Japan-hk relay"}},
        {"^HK", "", {"HK-01"}},
        {"\\p{Han}", "", {"香港 03"}},
        {"^J.*?01$", "", {"JP 01"}},
        // Each "`"-separated pattern in turn: the Japanese nodes come first.
        {"^J`(?i)^hk", "", {"JP 01", "Japan-hk relay", "HK-01", "hk02 fast"}},
        {"(?i)hk", "relay|fast", {"HK-01"}},
        {"", "[0-9]{2}$", {"hk02 fast", "Japan-hk relay"}},
        // .NET's look-arounds and back-references.
        {"(?<=J)P", "", {"JP 01"}},
        {"^(?!J)", "(?<=h)k0", {"HK-01", "香港 03"}},
        {"(a)p\\1", "", {"Japan-hk relay"}},
    };
    for (const Case& c : cases) {
        std::string config = kNodes;
        config += "proxy-groups:\n  - {name: G, type: select, include-all-proxies: true";
        if (!c.filter.empty()) config += ", filter: '" + c.filter + "'";
        if (!c.exclude.empty()) config += ", exclude-filter: '" + c.exclude + "'";
        config += "}\n";
        fs::remove_all(home());
        RunningCore core(home(), config);
        OJson group = core.get_json("/proxies/G");
        EXPECT_EQ(group["all"], OJson(c.members)) << c.filter << " / " << c.exclude;
    }
}

// `error` is the error line's msg as logrus writes it; `panic` the value of the Go panic
// on standard error. Refusals of unmarshaling come before the loading's info lines.
struct ConfigTestCase {
    std::string name;
    std::string config;
    std::vector<std::string> home_files;
    int status;
    std::string error;  // empty: any
    std::string panic;
    bool loading;  // the info lines of loading come before the verdict
};

std::vector<ConfigTestCase> configuration_test_cases() {
    const std::string ss_node =
        "proxies:\n  - {name: a, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p}\n";
    const auto group = [&](const std::string& fields) {
        return ss_node + "proxy-groups:\n  - {name: G, type: select, proxies: [a]" + fields + "}\n";
    };
    return {
        {"valid",
         "mode: Rule\nmixed-port: 7890\nallow-lan: yes\n" + ss_node +
             "rules:\n  - DOMAIN,x.example,a\n  - MATCH,DIRECT\n",
         {},
         0,
         "",
         "",
         true},
        {"a text for a port",
         "mixed-port: abc\n",
         {},
         1,
         R"(msg="yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int")",
         "",
         false},
        {"a long text for a port and a number for a switch",
         "port: seventy-eight-ninety\nipv6: 1\n",
         {},
         1,
         R"(msg="yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `seventy...` into int\n  line 2: cannot unmarshal !!int `1` into bool")",
         "",
         false},
        {"an unknown mode",
         "mixed-port: abc\nmode: script\n",
         {},
         1,
         R"(msg="invalid mode")",
         "",
         false},
        {"a repeated key",
         "mixed-port: 1\nallow-lan: true\nmixed-port: 2\n",
         {},
         1,
         R"(msg="yaml: unmarshal errors:\n  line 3: mapping key \"mixed-port\" already defined at line 1")",
         "",
         false},
        {"a loop between groups",
         ss_node + "proxy-groups:\n  - {name: top, type: select, proxies: [G]}\n"
                   "  - {name: G, type: select, proxies: [H, a]}\n"
                   "  - {name: H, type: select, proxies: [G]}\n",
         {},
         1,
         R"(msg="loop is detected in ProxyGroup, please check following ProxyGroups: [G H]")",
         "",
         true},
        {"ss without password",
         "proxies:\n  - {name: a, type: ss, server: s, port: 1, cipher: aes-128-gcm}\n",
         {},
         1,
         R"(msg="proxy 0: key 'password' missing")",
         "",
         true},
        {"unknown rule target", ss_node + "rules:\n  - MATCH,nowhere\n", {}, 1, "", "", true},
        {"group member unknown",
         ss_node + "proxy-groups:\n  - {name: G, type: select, proxies: [a, b]}\n",
         {},
         1,
         R"(msg="proxy group[0]: G: 'b' not found")",
         "",
         true},
        {"GEOIP without its database", "rules:\n  - GEOIP,CN,DIRECT\n", {}, 1, "", "", true},
        {"GEOIP with its database",
         "rules:\n  - GEOIP,CN,DIRECT\n",
         {"Country.mmdb"},
         0,
         "",
         "",
         true},
        {"GEOSITE without its database",
         "rules:\n  - GEOSITE,cn,DIRECT\n",
         {"Country.mmdb"},
         1,
         "",
         "",
         true},
        {"look-arounds and a back-reference",
         group(R"(, filter: '(?<=x)a`(?!x)b`(a)\1', exclude-filter: '(?i)\p{Han}')"),
         {},
         0,
         "",
         "",
         true},
        {"a filter without its closing parenthesis",
         group(", include-all: true, filter: '(?<=a'"),
         {},
         2,
         "",
         "regexp2: Compile(`(?<=a`): error parsing regexp: missing closing ) in `(?<=a`",
         true},
        // Every group compiles its patterns, also one that filters nothing.
        {"an open set in the exclude filter of a group of its own members",
         group(", exclude-filter: 'x`[a'"),
         {},
         2,
         "",
         "regexp2: Compile(`[a`): error parsing regexp: unterminated [] set in `[a`",
         true},
        {"not YAML", "proxies: [\n", {}, 1, "", "", false},
    };
}

// What the run wrote for the case's verdict.
void expect_verdict(const ConfigTestCase& c, const CoreRun& r, const std::string& path) {
    const auto out = lines_of(r.out);
    const auto info = messages_at(r.out, "info");
    if (c.loading) {
        ASSERT_GE(info.size(), 2u) << r.out;
        EXPECT_EQ(info[0], R"(msg="Start initial configuration in progress")");
        EXPECT_EQ(info[1], R"(msg="Geodata Loader mode: memconservative")");
        EXPECT_NE(out.front().find(" level=info "), std::string::npos) << r.out;
    } else {
        EXPECT_TRUE(info.empty()) << r.out;
    }
    if (c.status == 0) {
        EXPECT_EQ(out.back(), "configuration file " + path + " test is successful");
        EXPECT_TRUE(messages_at(r.out, "error").empty()) << r.out;
        EXPECT_EQ(r.err, "");
    } else if (c.status == 1) {
        const auto errors = messages_at(r.out, "error");
        ASSERT_EQ(errors.size(), 1u) << r.out;
        if (!c.error.empty()) {
            EXPECT_EQ(errors[0], c.error);
        }
        // The verdict comes last, after the error line.
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out.back(), "configuration file " + path + " test failed");
        EXPECT_NE(out[out.size() - 2].find(" level=error "), std::string::npos) << r.out;
    } else {
        // A panic: no error line, no verdict, the panic and its trace on standard error.
        EXPECT_TRUE(messages_at(r.out, "error").empty()) << r.out;
        EXPECT_EQ(r.out.find("test "), std::string::npos) << r.out;
        EXPECT_TRUE(r.err.starts_with("panic: " + c.panic + "\n\ngoroutine 1 [running]:\n"))
            << r.err;
    }
}

TEST_F(StandinCoreTest, ConfigurationTestAnswersAsTheCore) {
    for (const ConfigTestCase& c : configuration_test_cases()) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        for (const auto& f : c.home_files) write_file(home() / f, "x");
        write_file(home() / "in/c.yaml", c.config);
        // A relative -f is taken from the working directory; Go's flag forms.
        CoreRun r = run_core({"-t", "--d", home().string(), "-f=in/c.yaml"}, home());
        const std::string path = (home() / "in/c.yaml").string();
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        expect_verdict(c, r, path);
        if (HasFatalFailure()) return;
    }
}

TEST_F(StandinCoreTest, AStartOnAFilterTheCoreCannotCompilePanicsAfterItsInfoLines) {
    write_file(home() / "config.yaml",
               "proxy-groups:\n  - {name: G, type: select, proxies: [DIRECT], filter: '(a'}\n");
    CoreRun r = run_core({"-d", home().string(), "-f", (home() / "config.yaml").string(),
                          "-ext-ctl-unix", (home() / "run/ctl.sock").string()},
                         home());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(R"(level=info msg="Start initial configuration in progress")"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("ready"), std::string::npos) << r.out;
    EXPECT_TRUE(
        r.err.starts_with("panic: regexp2: Compile(`(a`): error parsing regexp: missing "
                          "closing ) in `(a`\n\ngoroutine 1 [running]:\n"))
        << r.err;
    EXPECT_FALSE(fs::exists(home() / "run/ctl.sock"));
}

TEST_F(StandinCoreTest, ConfigurationTestOfBase64TextAndRefusedFlags) {
    fs::create_directories(home());
    CoreRun ok = run_core({"-t", "-d", home().string(), "-config", "bWl4ZWQtcG9ydDogNzg5MAo="},
                          home());  // "mixed-port: 7890"
    EXPECT_EQ(ok.status, 0);
    EXPECT_TRUE(ok.out.ends_with("\nconfiguration test is successful\n")) << ok.out;
    EXPECT_EQ(messages_at(ok.out, "info").front(),
              R"(msg="Start initial configuration in progress")");
    CoreRun bad = run_core({"-t", "-d", home().string(), "-config", "cnVsZXM6IFsnTUFUQ0gseCddCg=="},
                           home());  // "rules: ['MATCH,x']"
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("proxy [x] not found"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("configuration test failed\n"), std::string::npos) << bad.out;

    CoreRun unknown = run_core({"-bogus"}, home());
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("flag provided but not defined: -bogus"), std::string::npos);
    EXPECT_NE(unknown.err.find("Usage of "), std::string::npos);
    EXPECT_EQ(unknown.out, "");
    CoreRun missing = run_core({"-d"}, home());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("flag needs an argument: -d"), std::string::npos);
}

TEST_F(StandinCoreTest, ErrorRepliesAreTheRoutersAndTheHandlers) {
    RunningCore core(home(), std::string(kNodes) + R"(
  - {name: slow, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p, x-standin-delay: 900}
proxy-groups:
  - {name: G, type: select, proxies: [HK-01, slow]}
  - {name: LB, type: load-balance, proxies: [HK-01]}
  - {name: U, type: url-test, proxies: [HK-01, slow]}
rules:
  - MATCH,G
)");
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        unsigned status;
        std::string reply;  // the exact body
    };
    const std::vector<Case> cases = {
        {"GET", "/nowhere", "", 404, "404 page not found\n"},
        {"POST", "/proxies", "", 405, ""},
        {"GET", "/proxies/none", "", 404, "{\"message\":\"Resource not found\"}\n"},
        {"PUT", "/proxies/HK-01", R"({"name":"x"})", 400, "{\"message\":\"Must be a Selector\"}\n"},
        {"PUT", "/proxies/LB", R"({"name":"HK-01"})", 400,
         "{\"message\":\"Must be a Selector\"}\n"},
        {"PUT", "/proxies/G", R"({"name":"JP 01"})", 400,
         "{\"message\":\"Selector update error: proxy not exist\"}\n"},
        {"PUT", "/proxies/G", "not json", 400, "{\"message\":\"Body invalid\"}\n"},
        {"GET", "/proxies/HK-01/delay?url=http%3A%2F%2Fx%2F&timeout=70000", "", 400,
         "{\"message\":\"Body invalid\"}\n"},
        {"GET", "/proxies/HK-01/delay?url=http%3A%2F%2Fx%2F&timeout=5000&expected=200", "", 503,
         "{\"message\":\"An error occurred in the delay test\"}\n"},
        {"GET", "/proxies/slow/delay?url=http%3A%2F%2Fx%2F&timeout=500", "", 504,
         "{\"message\":\"Timeout\"}\n"},
        {"GET", "/proxies/HK-01/delay?url=http%3A%2F%2Fx%2F&timeout=5000&expected=200-299", "", 200,
         "{\"delay\":100}\n"},
        {"GET", "/group/HK-01", "", 404, "{\"message\":\"Resource not found\"}\n"},
        {"PUT", "/configs", R"({"path":"rel/c.yaml"})", 400,
         "{\"message\":\"path is not a absolute path\"}\n"},
        {"POST", "/cache/dns/flush", "", 404, "404 page not found\n"},
        // Only an automatic group has a pin to release.
        {"DELETE", "/proxies/G", "", 400, "{\"message\":\"Body invalid\"}\n"},
        {"DELETE", "/proxies/GLOBAL", "", 400, "{\"message\":\"Body invalid\"}\n"},
        {"DELETE", "/proxies/HK-01", "", 400, "{\"message\":\"Body invalid\"}\n"},
        {"DELETE", "/proxies/LB", "", 204, ""},
        {"GET", "/logs?level=loud", "", 400, "{\"message\":\"Body invalid\"}\n"},
        {"GET", "/version", "", 200, "{\"meta\":true,\"version\":\"v1.19.12\"}\n"},
        {"GET", "/", "", 200, "{\"hello\":\"mihomo\"}\n"},
    };
    for (const Case& c : cases) {
        Reply r = core.request(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << ": " << r.body;
        EXPECT_EQ(r.body, c.reply) << c.method << " " << c.target;
        if (c.status == 404 && c.reply.front() != '{') {
            EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
        }
    }
    // A selection the core accepts is what it reports; a pinned automatic group is released.
    EXPECT_EQ(core.request("PUT", "/proxies/G", R"({"name":"slow"})").status, 204u);
    EXPECT_EQ(core.get_json("/proxies/G")["now"], "slow");
    EXPECT_EQ(core.request("PUT", "/proxies/U", R"({"name":"slow"})").status, 204u);
    EXPECT_EQ(core.get_json("/proxies/U")["fixed"], "slow");
    EXPECT_EQ(core.request("DELETE", "/proxies/U").status, 204u);
    EXPECT_EQ(core.get_json("/proxies/U")["fixed"], "");

    // The router names the methods a path takes; JSON replies vary by origin; a reply past
    // Go's 2,048-byte buffer is chunked, a shorter one sized.
    Reply wrong = core.request("POST", "/proxies/G");
    EXPECT_EQ(wrong.status, 405u);
    auto allow = wrong.all("Allow");
    std::sort(allow.begin(), allow.end());
    EXPECT_EQ(allow, (std::vector<std::string>{"DELETE", "GET", "PUT"}));
    EXPECT_EQ(core.request("POST", "/version").all("Allow"), std::vector<std::string>{"GET"});
    Reply small = core.request("GET", "/version");
    EXPECT_EQ(small.all("Vary"), std::vector<std::string>{"Origin"});
    EXPECT_FALSE(small.chunked);
    EXPECT_EQ(small.all("Content-Length"), std::vector<std::string>{"35"});
    EXPECT_EQ(core.request("GET", "/proxies/none").all("Vary"), std::vector<std::string>{"Origin"});
    EXPECT_TRUE(core.request("GET", "/nowhere").all("Vary").empty());
    Reply big = core.request("GET", "/proxies");
    ASSERT_GT(big.body.size(), 2048u);
    EXPECT_TRUE(big.chunked);
    EXPECT_TRUE(big.all("Content-Length").empty());
    EXPECT_EQ(big.all("Vary"), std::vector<std::string>{"Origin"});
}

TEST_F(StandinCoreTest, ReloadTakesThePayloadBeforeThePathAndRefusesWhatTheParserRefuses) {
    RunningCore core(home(), "mixed-port: 0\n");
    const std::string good =
        R"(proxies:\n  - {name: from-payload, type: ss, server: a, port: 1, cipher: c, password: p}\n)";
    Reply r = core.request("PUT", "/configs?force=true",
                           R"({"path":"/no/such/file.yaml","payload":")" + good + R"("})");
    EXPECT_EQ(r.status, 204u) << r.body;
    EXPECT_TRUE(core.get_json("/proxies")["proxies"].contains("from-payload"));

    Reply missing =
        core.request("PUT", "/configs",
                     R"({"payload":"proxies:\n  - {name: x, type: ss, server: a, port: 1}\n"})");
    EXPECT_EQ(missing.status, 400u);
    EXPECT_EQ(missing.body, "{\"message\":\"proxy 0: key 'cipher' missing\"}\n");
    // A refused reload leaves what runs as it was.
    EXPECT_TRUE(core.get_json("/proxies")["proxies"].contains("from-payload"));

    Reply absent = core.request("PUT", "/configs", R"({"path":"/no/such/file.yaml"})");
    EXPECT_EQ(absent.status, 400u);
    EXPECT_EQ(absent.body,
              "{\"message\":\"stat /no/such/file.yaml: no such file or directory\"}\n");
}

}  // namespace
}  // namespace standin_test
