// The "tun" and "tuic-server" sections and the pieces they share, read through the
// whole configuration record as the core sends them.
#include <gtest/gtest.h>

#include "cases.hpp"
#include "dravlin/models/base_config.hpp"

namespace {

using namespace dravlin::models;

// The section's interface object, cut out of the whole record's form.
cases::ReadWrite section(std::string core_key, std::string out_key, std::string next_key) {
    return [=](std::string_view value) -> base::Result<std::string> {
        auto c = read_base_config("{\"" + core_key + "\":" + std::string(value) + "}");
        if (!c) return std::unexpected(c.error());
        const std::string text = write_base_config(*c);
        const std::string open = "\"" + out_key + "\":";
        const std::string close = ",\"" + next_key + "\":";
        const auto from = text.find(open) + open.size();
        return text.substr(from, text.find(close) - from);
    };
}

const auto kTun = section("tun", "tun", "tuicServer");
const auto kTuic = section("tuic-server", "tuicServer", "ssConfig");

TEST(TunConfig, EmptyAndFull) {
    const std::string full_in =
        R"({"enable":true,"device":"utun","stack":"System","dns-hijack":["any:53","tcp://any:53"],
      "auto-route":true,"auto-detect-interface":true,"mtu":1500,"gso":true,"gso-max-size":65536,
      "inet4-address":["172.19.0.1/30"],"inet6-address":["fdfe::1/126"],"iproute2-table-index":2022,
      "iproute2-rule-index":9000,"auto-redirect":false,"auto-redirect-input-mark":8193,
      "auto-redirect-output-mark":8194,"auto-redirect-iproute2-fallback-rule-index":32768,
      "loopback-address":["10.7.0.1"],"strict-route":true,"route-address":["0.0.0.0/1"],
      "route-address-set":["ruleset"],"route-exclude-address":["192.168.0.0/16"],
      "route-exclude-address-set":["cn"],"include-interface":["eth0"],"exclude-interface":["wlan0"],
      "include-uid":[0,1000],"include-uid-range":["1000:2000"],"exclude-uid":[4294967295],
      "exclude-uid-range":["3000:4000"],"exclude-src-port":[80,443],"exclude-src-port-range":["1:100"],
      "exclude-dst-port":[65535],"exclude-dst-port-range":["200:300"],"include-android-user":[0,-10],
      "include-package":["a.b"],"exclude-package":["c.d"],"include-mac-address":["00:11"],
      "exclude-mac-address":["22:33"],"endpoint-independent-nat":true,"udp-timeout":-300,
      "disable-icmp-forwarding":true,"file-descriptor":7,"inet4-route-address":["1.0.0.0/8"],
      "inet6-route-address":["::/1"],"inet4-route-exclude-address":["2.0.0.0/8"],
      "inet6-route-exclude-address":["fc00::/7"],"recvmsgx":false,"sendmsgx":true,"new-thing":{"k":[1]}})";
    const std::string full_out =
        R"({"enable":true,"device":"utun","stack":"System","dnsHijack":["any:53","tcp://any:53"],)"
        R"("autoRoute":true,"autoDetectInterface":true,"mtu":1500,"gso":true,"gsoMaxSize":65536,)"
        R"("inet4Address":["172.19.0.1/30"],"inet6Address":["fdfe::1/126"],"iproute2TableIndex":2022,)"
        R"("iproute2RuleIndex":9000,"autoRedirect":false,"autoRedirectInputMark":8193,)"
        R"("autoRedirectOutputMark":8194,"autoRedirectIproute2FallbackRuleIndex":32768,)"
        R"("loopbackAddress":["10.7.0.1"],"strictRoute":true,"routeAddress":["0.0.0.0/1"],)"
        R"("routeAddressSet":["ruleset"],"routeExcludeAddress":["192.168.0.0/16"],)"
        R"("routeExcludeAddressSet":["cn"],"includeInterface":["eth0"],"excludeInterface":["wlan0"],)"
        R"("includeUid":[0,1000],"includeUidRange":["1000:2000"],"excludeUid":[4294967295],)"
        R"("excludeUidRange":["3000:4000"],"excludeSrcPort":[80,443],"excludeSrcPortRange":["1:100"],)"
        R"("excludeDstPort":[65535],"excludeDstPortRange":["200:300"],"includeAndroidUser":[0,-10],)"
        R"("includePackage":["a.b"],"excludePackage":["c.d"],"includeMacAddress":["00:11"],)"
        R"("excludeMacAddress":["22:33"],"endpointIndependentNat":true,"udpTimeout":-300,)"
        R"("disableIcmpForwarding":true,"fileDescriptor":7,"inet4RouteAddress":["1.0.0.0/8"],)"
        R"("inet6RouteAddress":["::/1"],"inet4RouteExcludeAddress":["2.0.0.0/8"],)"
        R"("inet6RouteExcludeAddress":["fc00::/7"],"recvmsgx":false,"sendmsgx":true,"new-thing":{"k":[1]}})";
    cases::run(
        kTun,
        {
            {"{}",
             R"({"enable":false,"device":"","stack":"Mixed","dnsHijack":[],"autoRoute":false,)"
             R"("autoDetectInterface":false,"fileDescriptor":0})"},
            {full_in, full_out},
        });
}

const std::string kTunDefaults = R"("autoDetectInterface":false,"fileDescriptor":0)";

TEST(TunConfig, Fields) {
    cases::run(
        kTun,
        {
            {R"({"stack":"gVisor"})", "~\"stack\":\"gVisor\""},
            {R"({"stack":"gvisor"})", "~\"stack\":\"gvisor\""},
            {R"({"stack":"mixed"})", "~\"stack\":\"mixed\""},
            {R"({"stack":""})", "~\"stack\":\"\""},
            {R"({"stack":null})", "!invalid type: null, expected a string"},
            {R"({"enable":null})", "!invalid type: null, expected a boolean"},
            {R"({"device":null})", "!invalid type: null, expected a string"},
            {R"({"dns-hijack":null})", "!invalid type: null, expected a sequence"},
            {R"({"auto-route":null})", "!invalid type: null, expected a boolean"},
            {R"({"auto-detect-interface":null})", "!invalid type: null, expected a boolean"},
            {R"({"file-descriptor":null})", "!invalid type: null, expected i64"},
            {R"({"mtu":null})", "~" + kTunDefaults + "}"},
            {R"({"mtu":1500.0})", "!invalid type: floating point `1500.0`, expected u32"},
            {R"({"mtu":-1})", "!invalid value: integer `-1`, expected u32"},
            {R"({"mtu":4294967295})", "~\"mtu\":4294967295,"},
            {R"({"exclude-src-port":[65536]})", "!invalid value: integer `65536`, expected u16"},
            {R"({"exclude-src-port":[]})", "~\"excludeSrcPort\":[],"},
            {R"({"exclude-src-port":[80,443]})", "~\"excludeSrcPort\":[80,443],"},
            {R"({"include-uid-range":["1000:x","?"]})", "~\"includeUidRange\":[\"1000:x\",\"?\"]"},
            {R"({"include-uid-range":["1000:2000",5]})",
             "!invalid type: integer `5`, expected a string"},
            {R"({"udp-timeout":-1,"file-descriptor":-2,"iproute2-table-index":-3,)"
             R"("iproute2-rule-index":-4,"auto-redirect-iproute2-fallback-rule-index":-5,)"
             R"("include-android-user":[-6]})",
             "~\"iproute2TableIndex\":-3,\"iproute2RuleIndex\":-4,"},
            {R"({"mtu":null,"mtu":1500})", "!duplicate field `mtu`"},
            {R"({"x":1,"x":[2]})", "~" + kTunDefaults + ",\"x\":[2]}"},
            {R"({"autoRoute":true})", "~\"autoRoute\":false,"},
            {R"({"autoRoute":true})", "~" + kTunDefaults + ",\"autoRoute\":true}"},
            {R"({"Enable":true})", "~{\"enable\":false,"},
            {R"({"en\u0061ble":true})", "~{\"enable\":true,"},
            {R"({"dns-hijack":[1]})", "!invalid type: integer `1`, expected a string"},
            {R"({"inet4-address":[null]})", "!invalid type: null, expected a string"},
            {R"({"gso":"yes"})", "!invalid type: string \"yes\", expected a boolean"},
        });
}

TEST(ConfigPieces, IntegerListsAndOptionalIndex) {
    cases::run(
        kTun,
        {
            {R"({"include-uid":[]})", "~\"includeUid\":[],"},
            {R"({"include-uid":null})", "~" + kTunDefaults + "}"},
            {R"({"include-uid":[0,4294967295]})", "~\"includeUid\":[0,4294967295],"},
            {R"({"include-uid":[4294967296]})",
             "!invalid value: integer `4294967296`, expected u32"},
            {R"({"include-uid":[-1]})", "!invalid value: integer `-1`, expected u32"},
            {R"({"include-uid":[1.0]})", "!invalid type: floating point `1.0`, expected u32"},
            {R"({"include-uid":["1"]})", "!invalid type: string \"1\", expected u32"},
            {R"({"include-uid":[null]})", "!invalid type: null, expected u32"},
            {R"({"include-uid":5})", "!invalid type: integer `5`, expected a sequence"},
            {R"({"include-uid":[1,]})", "!trailing comma"},
            {R"({"exclude-dst-port":[65536]})", "!invalid value: integer `65536`, expected u16"},
            {R"({"include-uid" 5})", "!expected `:`"},
            {R"({"iproute2-table-index":9223372036854775808})",
             "!invalid value: integer `9223372036854775808`, expected isize"},
            {R"({"iproute2-table-index":1.5})",
             "!invalid type: floating point `1.5`, expected isize"},
            {R"({"iproute2-table-index":"1"})", "!invalid type: string \"1\", expected isize"},
            {R"({"iproute2-table-index":-9223372036854775808})",
             "~\"iproute2TableIndex\":-9223372036854775808,"},
            {R"({"iproute2-table-index":null})", "~" + kTunDefaults + "}"},
        });
}

TEST(TuicServer, EmptyAndFull) {
    const std::string full_in =
        R"({"enable":true,"listen":"0.0.0.0:10443","token":["t1"],"users":{"u":"p"},
      "client-auth-type":"request","client-auth-cert":"ca.pem","certificate":"c.pem","private-key":"k.pem",
      "ech-key":"e","congestion-controller":"bbr","max-idle-time":15000,"authentication-timeout":1000,
      "alpn":["h3"],"max-udp-relay-packet-size":1500,"max-datagram-frame-size":1400,"cwnd":32,
      "bbr-profile":"standard","mux-option":{"padding":true,"brutal":{"enabled":true,"up":"30","down":"100"}},
      "other":null})";
    const std::string full_out =
        R"({"enable":true,"listen":"0.0.0.0:10443","token":["t1"],"users":{"u":"p"},"clientAuthType":"request",)"
        R"("clientAuthCert":"ca.pem","certificate":"c.pem","privateKey":"k.pem","echKey":"e",)"
        R"("congestionController":"bbr","maxIdleTime":15000,"authenticationTimeout":1000,"alpn":["h3"],)"
        R"("maxUdpRelayPacketSize":1500,"maxDatagramFrameSize":1400,"cwnd":32,"bbrProfile":"standard",)"
        R"("muxOption":{"padding":true,"brutal":{"enabled":true,"up":"30","down":"100"}},"other":null})";
    cases::run(
        kTuic,
        {
            {"{}", R"({"enable":false,"listen":"","certificate":"","privateKey":"","echKey":""})"},
            {full_in, full_out},
        });
}

const std::string kTuicTail = R"("echKey":"")";

TEST(TuicServer, Fields) {
    cases::run(
        kTuic,
        {
            {R"({"token":[]})", "~\"listen\":\"\",\"token\":[],"},
            {R"({"token":null})", "~" + kTuicTail + "}"},
            {R"({"enable":null})", "!invalid type: null, expected a boolean"},
            {R"({"listen":null})", "!invalid type: null, expected a string"},
            {R"({"alpn":null})", "~" + kTuicTail + "}"},
            {R"({"cwnd":1.5})", "!invalid type: floating point `1.5`, expected isize"},
            {R"({"cwnd":-1})", "~\"cwnd\":-1}"},
            {R"({"cwnd":9223372036854775808})",
             "!invalid value: integer `9223372036854775808`, expected isize"},
            {R"({"alpn":null,"alpn":["h3"]})", "!duplicate field `alpn`"},
            {R"({"z":1,"z":2})", "~" + kTuicTail + ",\"z\":2}"},
            {R"({"maxIdleTime":5,"mux-option":{}})", "~\"muxOption\":{},\"maxIdleTime\":5}"},
            {R"({"privateKey":"x"})", "~\"privateKey\":\"\",\"echKey\":\"\",\"privateKey\":\"x\"}"},
            {R"({"users":{"a":"1","b":"2","a":"3"}})", "~\"users\":{\"a\":\"3\",\"b\":\"2\"}"},
            {R"({"users":{}})", "~\"users\":{},"},
            {R"({"users":{"a":1}})", "!invalid type: integer `1`, expected a string"},
            {R"({"users":[]})", "!invalid type: sequence, expected a map"},
        });
}

TEST(TuicServer, MuxAndBrutal) {
    const std::string mux = "~\"muxOption\":";
    cases::run(
        kTuic,
        {
            {R"({"mux-option":{}})", mux + "{}}"},
            {R"({"mux-option":{"padding":null,"brutal":null}})", mux + "{}}"},
            {R"({"mux-option":null})", "~" + kTuicTail + "}"},
            {R"({"mux-option":[true]})", mux + R"({"padding":true}})"},
            {R"({"mux-option":[]})", mux + "{}}"},
            {R"({"mux-option":[true,null,1]})", "!trailing characters"},
            {R"({"mux-option":{"padding":false,"x":{"deep":[1]}}})", mux + R"({"padding":false}})"},
            {R"({"mux-option":"x"})", "!invalid type: string \"x\", expected struct MuxOption"},
            {R"({"mux-option":{"padding":true,"padding":false}})", "!duplicate field `padding`"},
            {R"({"mux-option":{"brutal":null,"brutal":{}}})", "!duplicate field `brutal`"},
            // brutal
            {R"({"mux-option":{"brutal":{}}})", mux + R"({"brutal":{"enabled":false}}})"},
            {R"({"mux-option":{"brutal":{"enabled":true,"up":"30","down":null,"other":1}}})",
             mux + R"({"brutal":{"enabled":true,"up":"30"}}})"},
            {R"({"mux-option":{"brutal":{"enabled":null}}})",
             "!invalid type: null, expected a boolean"},
            {R"({"mux-option":{"brutal":{"enabled":"true"}}})",
             "!invalid type: string \"true\", expected a boolean"},
            {R"({"mux-option":{"brutal":{"up":5}}})",
             "!invalid type: integer `5`, expected a string"},
            {R"({"mux-option":{"brutal":{"up":"a","up":"b"}}})", "!duplicate field `up`"},
            {R"({"mux-option":{"brutal":{"up":null,"up":"b"}}})", "!duplicate field `up`"},
            {R"({"mux-option":{"brutal":[true,"10","20"]}})",
             mux + R"({"brutal":{"enabled":true,"up":"10","down":"20"}}})"},
            {R"({"mux-option":{"brutal":[true]}})", mux + R"({"brutal":{"enabled":true}}})"},
            {R"({"mux-option":[null,[false,null,"d"]]})",
             mux + R"({"brutal":{"enabled":false,"down":"d"}}})"},
            {R"({"mux-option":{"brutal":[true,"a","b","c"]}})", "!trailing characters"},
            {R"({"mux-option":{"brutal":"x"}})",
             "!invalid type: string \"x\", expected struct BrutalOption"},
        });
}

TEST(ConfigPieces, MemberWriters) {
    dravlin::json::Writer w;
    w.begin_object();
    serialize_base_config_part(w, "a", {0, 4294967295u});
    serialize_base_config_part_2(w, "b", {});
    serialize_base_config_part_3(w, "c", INT64_MIN);
    serialize_base_config_part_3(w, "d", 0);
    w.end_object();
    EXPECT_EQ(w.take(), R"({"a":[0,4294967295],"b":[],"c":-9223372036854775808,"d":0})");
}

}  // namespace
