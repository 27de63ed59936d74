// The shapes the command registry describes the plugin's answers by, held against what the
// writers really write: a member the shape leaves out, or one of another kind, shows here.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "dravlin/client/command_operations.hpp"
#include "dravlin/commands/commands.hpp"
#include "dravlin/models/base_config.hpp"
#include "dravlin/models/connection.hpp"
#include "dravlin/models/provider.hpp"
#include "dravlin/models/proxy.hpp"
#include "dravlin/models/rule.hpp"

namespace {

using namespace dravlin::models;
using Json = nlohmann::ordered_json;
using Kind = Shape::Kind;

// The first place where `v` is not of shape `s`, or empty when it is.
std::string mismatch(const Json& v, const Shape& s, const std::string& at) {
    const auto is_int = [&](bool sign) {
        if (!v.is_number_integer()) return false;
        if (v.is_number_unsigned()) {
            const auto n = v.get<std::uint64_t>();
            return s.bits >= 64 || n < (std::uint64_t{1} << (sign ? s.bits - 1 : s.bits));
        }
        const auto n = v.get<std::int64_t>();
        return sign && (s.bits >= 64 || n >= -(std::int64_t{1} << (s.bits - 1)));
    };
    switch (s.kind) {
        case Kind::Unit:
            return v.is_null() ? "" : at + ": not null";
        case Kind::Boolean:
            return v.is_boolean() ? "" : at + ": not a boolean";
        case Kind::Text:
            return v.is_string() ? "" : at + ": not a text";
        case Kind::Unsigned:
            return is_int(false) ? "" : at + ": not a u" + std::to_string(s.bits);
        case Kind::Signed:
            return is_int(true) ? "" : at + ": not an i" + std::to_string(s.bits);
        case Kind::Json:
        case Kind::Channel:
            return "";
        case Kind::Omitted:
            return mismatch(v, s.of.at(0), at);
        case Kind::Nullable:
            return v.is_null() ? "" : mismatch(v, s.of.at(0), at);
        case Kind::List: {
            if (!v.is_array()) return at + ": not a list";
            for (std::size_t i = 0; i < v.size(); ++i)
                if (auto m = mismatch(v[i], s.of.at(0), at + "[" + std::to_string(i) + "]");
                    !m.empty())
                    return m;
            return "";
        }
        case Kind::Map: {
            if (!v.is_object()) return at + ": not a map";
            for (const auto& [k, x] : v.items())
                if (auto m = mismatch(x, s.of.at(0), at + "." + k); !m.empty()) return m;
            return "";
        }
        case Kind::Names: {
            for (auto text : s.keys)
                if (v.is_string() && v.get<std::string>() == text) return "";
            return at + ": not one of " + std::string(s.name);
        }
        case Kind::Record: {
            if (!v.is_object()) return at + ": not a " + std::string(s.name);
            for (std::size_t i = 0; i < s.keys.size(); ++i) {
                const std::string key(s.keys[i]);
                if (!v.contains(key)) {
                    if (s.of[i].kind != Kind::Omitted) return at + "." + key + ": missing";
                    continue;
                }
                if (auto m = mismatch(v.at(key), s.of[i], at + "." + key); !m.empty()) return m;
            }
            if (!s.open) {
                for (const auto& [k, _] : v.items()) {
                    bool known = false;
                    for (auto key : s.keys) known = known || key == k;
                    if (!known) return at + "." + k + ": not in " + std::string(s.name);
                }
            }
            return "";
        }
    }
    return at + ": unknown shape";
}

template <class T, class Read, class Write>
void expect_conforms(std::string_view reply, Read read, Write write) {
    SCOPED_TRACE(std::string(reply));
    auto value = read(reply);
    ASSERT_TRUE(value) << value.error().message();
    const Json written = Json::parse(write(*value));
    EXPECT_EQ(mismatch(written, shape_of<T>(), "$"), "") << written.dump();
}

// Every member filled, so that the members left out when empty are checked too, and empty,
// so that no member the shape requires is missing.
TEST(InterfaceForm, TheAnswersAreOfTheirShapes) {
    const std::string proxy =
        R"({"all":["a"],"expectedStatus":"204","fixed":"a","hidden":false,"icon":"i","now":"a",
        "testUrl":"http://t","id":"x","alive":true,"history":[{"time":"t","delay":65535}],
        "extra":{"http://t":{"alive":true,"history":[{"time":"t","delay":1}]}},"name":"G",
        "udp":true,"uot":true,"type":"Selector","xudp":true,"tfo":true,"mptcp":true,"smux":true,
        "interface":"eth0","dialer-proxy":"d","routing-mark":-1,"provider-name":"p","port":443})";
    for (const std::string& p : {std::string("{}"), proxy}) {
        expect_conforms<Proxy>(p, read_proxy_body, write_proxy);
        expect_conforms<Groups>(R"({"proxies":[)" + p + "]}", read_groups_body, write_groups);
        expect_conforms<Proxies>(R"({"proxies":{"G":)" + p + "}}", read_proxies_body,
                                 write_proxies);
        expect_conforms<ProxyProviders>(
            R"({"providers":{"p":{"name":"p","type":"Proxy","vehicleType":"HTTP","proxies":[)" + p +
                R"(],"testUrl":"u","expectedStatus":"*","updatedAt":"t",
                "subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4}}}})",
            read_proxy_providers, serialize_proxy_providers);
    }
    expect_conforms<ProxyProvider>("{}", read_proxy_provider_body, write_proxy_provider);
    expect_conforms<Connections>(
        R"({"downloadTotal":1,"uploadTotal":2,"memory":3,"connections":[{"id":"c",
        "metadata":{"network":"udp","type":"Tun","sourceGeoIP":["CN"],"uid":7,"dscp":4},
        "upload":1,"download":2,"start":"s","chains":["a"],"providerChains":["p"],
        "rule":"MATCH","rulePayload":""}]})",
        read_connections, serialize_connections);
    expect_conforms<Connections>("{}", read_connections, serialize_connections);
    expect_conforms<Rules>(
        R"({"rules":[{"type":"Match","index":0,"payload":"","proxy":"DIRECT","size":-1}]})",
        read_rules, serialize_rules);
    expect_conforms<RuleProviders>(
        R"({"providers":{"r":{"behavior":"domain","format":"yaml","name":"r","ruleCount":3,
        "type":"Rule","updatedAt":"t","vehicleType":"HTTP"}}})",
        read_rule_providers, serialize_rule_providers);
    const std::string config =
        R"({"port":7890,"mode":"global","log-level":"debug","find-process-mode":"always",
        "routing-mark":5,"geox-url":{"geo-ip":"a","mmdb":"b","asn":"c","geo-site":"d"},
        "authentication":["u:p"],"tun":{"enable":true,"stack":"gvisor","dns-hijack":["any:53"],
        "mtu":9000,"include-uid":[1],"exclude-src-port":[80],"iproute2-table-index":2022},
        "tuic-server":{"enable":false,"users":{"u":"p"},"max-idle-time":15000,
        "mux-option":{"padding":true,"brutal":{"enabled":true,"up":"1","down":"2"}}}})";
    expect_conforms<BaseConfig>(config, read_base_config, write_base_config);
    expect_conforms<BaseConfig>("{}", read_base_config, write_base_config);
    // The delay answers are written by hand, beside their shapes.
    EXPECT_EQ(mismatch(Json::parse(dravlin::commands::serialize_proxy_delay(
                           std::numeric_limits<std::uint32_t>::max())),
                       shape_of<dravlin::mihomo::ProxyDelay>(), "$"),
              "");
    EXPECT_EQ(mismatch(Json::parse(dravlin::commands::serialize_group_delay({{"a", 1}, {"b", 0}})),
                       shape_of<dravlin::mihomo::GroupDelay>(), "$"),
              "");
}

// The check itself: a member missing, one of another kind and one the shape does not list.
TEST(InterfaceForm, AnAnswerOfAnotherFormIsCaught) {
    const Shape delay = shape_of<dravlin::mihomo::ProxyDelay>();
    EXPECT_EQ(mismatch(Json::parse("{}"), delay, "$"), "$.delay: missing");
    EXPECT_EQ(mismatch(Json::parse(R"({"delay":-1})"), delay, "$"), "$.delay: not a u32");
    EXPECT_EQ(mismatch(Json::parse(R"({"delay":1,"x":0})"), delay, "$"), "$.x: not in ProxyDelay");
    auto groups = read_groups_body(R"({"proxies":[{}]})");
    ASSERT_TRUE(groups);
    EXPECT_EQ(mismatch(Json::parse(write_groups(*groups)), shape_of<Proxies>(), "$"),
              "$.proxies: not a map");
}

}  // namespace
