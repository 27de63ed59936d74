#include <gtest/gtest.h>

#include "cases.hpp"
#include "dravlin/models/base_config.hpp"

namespace {

using namespace dravlin::models;

const cases::ReadWrite kConfig = cases::via(read_base_config, write_base_config);

const std::string kDefaultTun =
    R"({"enable":false,"device":"","stack":"Mixed","dnsHijack":[],"autoRoute":false,)"
    R"("autoDetectInterface":false,"fileDescriptor":0})";
const std::string kDefaultTuic =
    R"({"enable":false,"listen":"","certificate":"","privateKey":"","echKey":""})";

std::string default_form(std::string_view tail = "") {
    return R"({"port":0,"socksPort":0,"redirPort":0,"tproxyPort":0,"mixedPort":0,"tun":)" +
           kDefaultTun + R"(,"tuicServer":)" + kDefaultTuic +
           R"(,"ssConfig":"","vmessConfig":"","authentication":null,"skipAuthPrefixes":null,)"
           R"("lanAllowedIps":null,"lanDisallowedIps":null,"allowLan":false,"bindAddress":"",)"
           R"("inboundTfo":false,"inboundMptcp":false,"mode":"rule","unifiedDelay":false,"logLevel":"INFO",)"
           R"("ipv6":false,"interfaceName":"","routingMark":0,"geoxUrl":{"geoIp":"","mmdb":"","asn":"",)"
           R"("geoSite":""},"geoAutoUpdate":false,"geoUpdateInterval":0,"geodataMode":false,)"
           R"("geodataLoader":"","geositeMatcher":"","tcpConcurrent":false,"findProcessMode":"Off",)"
           R"("sniffing":false,"globalUa":"","etagSupport":false,"keepAliveInterval":0,"keepAliveIdle":0,)"
           R"("disableKeepAlive":false)" +
           std::string(tail) + "}";
}

TEST(BaseConfig, EmptyObjectGivesEveryDefault) {
    cases::run(kConfig, {{"{}", default_form()}, {" \n{ }\t", default_form()}});
    auto c = read_base_config("{}");
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, BaseConfig{});
}

TEST(BaseConfig, FullReplyIsWrittenInCamelCase) {
    const std::string reply = R"({
      "port": 7890, "socks-port": 7891, "redir-port": 7892, "tproxy-port": 7893, "mixed-port": 7897,
      "tun": {"enable": true, "stack": "gVisor", "dns-hijack": ["any:53"], "auto-route": true,
              "mtu": 9000, "file-descriptor": -1},
      "tuic-server": {"enable": true, "listen": "0.0.0.0:10443", "alpn": ["h3"]},
      "ss-config": "ss", "vmess-config": "vm",
      "authentication": ["u:p"], "skip-auth-prefixes": ["127.0.0.1/32"], "lan-allowed-ips": ["0.0.0.0/0"],
      "lan-disallowed-ips": [],
      "allow-lan": true, "bind-address": "*", "inbound-tfo": true, "inbound-mptcp": true, "mode": "global",
      "unified-delay": true, "log-level": "debug", "ipv6": true, "interface-name": "eth0",
      "routing-mark": -1,
      "geox-url": {"geo-ip": "gi", "mmdb": "mm", "asn": "as", "geo-site": "gs"},
      "geo-auto-update": true, "geo-update-interval": 24, "geodata-mode": true, "geodata-loader": "memconservative",
      "geosite-matcher": "succinct", "tcp-concurrent": true, "find-process-mode": "strict", "sniffing": true,
      "global-ua": "tarnwick-test-agent", "etag-support": true, "keep-alive-interval": 15, "keep-alive-idle": 600,
      "disable-keep-alive": true, "dns": {"enable": true, "nameserver": ["1.1.1.1"]}, "x": 1.5
    })";
    const std::string want =
        R"({"port":7890,"socksPort":7891,"redirPort":7892,"tproxyPort":7893,"mixedPort":7897,)"
        R"("tun":{"enable":true,"device":"","stack":"gVisor","dnsHijack":["any:53"],"autoRoute":true,)"
        R"("autoDetectInterface":false,"mtu":9000,"fileDescriptor":-1},)"
        R"("tuicServer":{"enable":true,"listen":"0.0.0.0:10443","certificate":"","privateKey":"","echKey":"",)"
        R"("alpn":["h3"]},"ssConfig":"ss","vmessConfig":"vm","authentication":["u:p"],)"
        R"("skipAuthPrefixes":["127.0.0.1/32"],"lanAllowedIps":["0.0.0.0/0"],"lanDisallowedIps":[],)"
        R"("allowLan":true,"bindAddress":"*","inboundTfo":true,"inboundMptcp":true,"mode":"global",)"
        R"("unifiedDelay":true,"logLevel":"DEBUG","ipv6":true,"interfaceName":"eth0","routingMark":-1,)"
        R"("geoxUrl":{"geoIp":"gi","mmdb":"mm","asn":"as","geoSite":"gs"},"geoAutoUpdate":true,)"
        R"("geoUpdateInterval":24,"geodataMode":true,"geodataLoader":"memconservative",)"
        R"("geositeMatcher":"succinct","tcpConcurrent":true,"findProcessMode":"Strict","sniffing":true,)"
        R"("globalUa":"tarnwick-test-agent","etagSupport":true,"keepAliveInterval":15,"keepAliveIdle":600,)"
        R"("disableKeepAlive":true,"dns":{"enable":true,"nameserver":["1.1.1.1"]},"x":1.5})";
    cases::run(kConfig, {{reply, want}});
    auto c = read_base_config(reply);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->mixed_port, 7897);
    EXPECT_EQ(c->log_level, CoreLogLevel::Debug);
    EXPECT_EQ(c->find_process_mode, FindProcessMode::Strict);
    EXPECT_EQ(c->tun.stack, TunStack::Kind::gVisor);
}

// The core sends "unified-delay"; the Go field's own name, which a core without the JSON tag
// would send, is read too.
TEST(BaseConfig, UnifiedDelayUnderEitherName) {
    for (auto [reply, want] : {std::pair{R"({"UnifiedDelay":true})", true},
                               {R"({"UnifiedDelay":false,"mode":"rule"})", false},
                               {R"({"unified-delay":true})", true},
                               {R"({"UnifiedDelay":"yes"})", false},
                               {R"({})", false}}) {
        auto c = read_base_config(reply);
        ASSERT_TRUE(c) << reply;
        EXPECT_EQ(c->unified_delay, want) << reply;
    }
}

TEST(BaseConfig, Enumerations) {
    cases::run(kConfig,
               {
                   {R"({"log-level":"warning"})", "~\"logLevel\":\"WARNING\""},
                   {R"({"log-level":"SILENT"})", "~\"logLevel\":\"SILENT\""},
                   {R"({"log-level":"Warning"})",
                    "!unknown variant `Warning`, expected one of `DEBUG`, `INFO`, `WARNING`, "
                    "`ERROR`, `SILENT`, "
                    "`debug`, `info`, `warning`, `error`, `silent`"},
                   {R"({"log-level":"warn"})", "!unknown variant `warn`"},
                   {R"({"log-level":1})", "!invalid type: integer `1`"},
                   {R"({"find-process-mode":"always"})", "~\"findProcessMode\":\"Always\""},
                   {R"({"find-process-mode":"ALWAYS"})",
                    "!unknown variant `ALWAYS`, expected one of `Strict`, `Always`, `Off`, "
                    "`strict`, `always`, `off`"},
                   {R"({"mode":"direct"})", "~\"mode\":\"direct\""},
                   {R"({"mode":{"global":null}})", "~\"mode\":\"global\""},
                   {R"({"mode":"Rule"})",
                    "!unknown variant `Rule`, expected one of `rule`, `global`, `direct`"},
                   {R"({"mode":"GLOBAL"})", "!unknown variant `GLOBAL`"},
                   {R"({"mode":{"Rule":null}})", "!unknown variant `Rule`"},
                   {R"({"mode":null})", "!expected value"},
                   {R"({"mode":1})", "!expected value"},
                   {R"({"mode":["rule"]})", "!expected value"},
               });
}

TEST(BaseConfig, ValueKindsAndRanges) {
    cases::run(
        kConfig,
        {
            {R"({"mixed-port":65535})", "~\"mixedPort\":65535"},
            {R"({"mixed-port":65536})", "!invalid value: integer `65536`, expected u16"},
            {R"({"mixed-port":-1})", "!invalid value: integer `-1`, expected u16"},
            {R"({"mixed-port":7890.0})", "!invalid type: floating point `7890.0`, expected u16"},
            {R"({"mixed-port":null})", "!invalid type: null, expected u16"},
            {R"({"mixed-port":01})", "!expected `,` or `}`"},
            {R"({"routing-mark":-1})", "~\"routingMark\":-1,"},
            {R"({"routing-mark":-9223372036854775808})", "~\"routingMark\":-9223372036854775808,"},
            {R"({"routing-mark":9223372036854775808})",
             "!invalid value: integer `9223372036854775808`, expected i64"},
            {R"({"authentication":null})", "~\"authentication\":null,"},
            {R"({"authentication":[]})", "~\"authentication\":[],"},
            {R"({"authentication":[1]})", "!invalid type: integer `1`, expected a string"},
            {R"({"authentication":"u:p"})", "!invalid type: string \"u:p\", expected a sequence"},
            {R"({"ipv6":null})", "!invalid type: null, expected a boolean"},
            {R"({"ipv6":"true"})", "!invalid type: string \"true\", expected a boolean"},
            {R"({"ss-config":null})", "!invalid type: null, expected a string"},
            {R"({"tun":null})", "!invalid type: null, expected struct TunConfig"},
            {R"({"tuic-server":[]})", "!invalid type: sequence, expected struct TuicServer"},
        });
}

TEST(BaseConfig, KeysDuplicatesAndExtras) {
    cases::run(
        kConfig,
        {
            {R"({"port":1,"port":1})", "!duplicate field `port`"},
            {R"({"authentication":null,"authentication":[]})", "!duplicate field `authentication`"},
            {R"({"p\u006frt":5})", "~{\"port\":5,"},
            {R"({"dns":{"a":[1,{"b":null}]}})", default_form(R"(,"dns":{"a":[1,{"b":null}]})")},
            {R"({"x":1,"y":2,"x":3})", default_form(R"(,"x":3,"y":2)")},
            // The camelCase spelling is not the field: both reach the interface.
            {R"({"mixedPort":7890})", "~\"mixedPort\":0,"},
            {R"({"mixedPort":7890})", "~\"disableKeepAlive\":false,\"mixedPort\":7890}"},
            {R"({"Port":5})", "~{\"port\":0,"},
        });
}

TEST(BaseConfig, GeoXUrlForms) {
    const std::string prefix = "~\"geoxUrl\":";
    cases::run(
        kConfig,
        {
            {R"({"geox-url":{"mmdb":"m"}})",
             prefix + R"({"geoIp":"","mmdb":"m","asn":"","geoSite":""})"},
            {R"({"geox-url":{"geoIp":"x","geo-site":"s"}})",
             prefix + R"({"geoIp":"","mmdb":"","asn":"","geoSite":"s"})"},
            {R"({"geox-url":["a","b"]})",
             prefix + R"({"geoIp":"a","mmdb":"b","asn":"","geoSite":""})"},
            {R"({"geox-url":[]})", prefix + R"({"geoIp":"","mmdb":"","asn":"","geoSite":""})"},
            {R"({"geox-url":["a","b","c","d","e"]})", "!trailing characters"},
            {R"({"geox-url":{"mmdb":"a","mmdb":"b"}})", "!duplicate field `mmdb`"},
            {R"({"geox-url":{"mmdb":null}})", "!invalid type: null, expected a string"},
            {R"({"geox-url":"x"})", "!invalid type: string \"x\", expected struct GeoXUrl"},
            {R"({"geox-url":null})", "!invalid type: null, expected struct GeoXUrl"},
        });
}

TEST(BaseConfig, BodyMustBeOneObject) {
    cases::run(kConfig, {
                            {"", "!EOF while parsing a value"},
                            {"   ", "!EOF while parsing a value"},
                            {"[]", "!invalid type: sequence, expected struct BaseConfig"},
                            {"null", "!invalid type: null, expected struct BaseConfig"},
                            {"{} x", "!"},
                            {"{}{}", "!trailing characters"},
                            {"\xEF\xBB\xBF{}", "!expected value"},
                            {R"({"port":1)", "!EOF while parsing an object"},
                            {R"({"dns":)" + std::string(200, '[') + std::string(200, ']') + "}",
                             "!recursion limit exceeded"},
                        });
}

}  // namespace
