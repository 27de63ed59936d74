#include <gtest/gtest.h>

#include "cases.hpp"
#include "dravlin/models/connection.hpp"

namespace {

using namespace dravlin::models;

const cases::ReadWrite kConnections = cases::via(read_connections, serialize_connections);

const std::string kEmptyMeta =
    R"({"network":"tcp","type":"HTTP","sourceIP":"","destinationIP":"","sourceGeoIP":null,)"
    R"("destinationGeoIP":null,"sourceIPASN":"","destinationIPASN":"","sourcePort":"","destinationPort":"",)"
    R"("inboundIP":"","inboundPort":"","inboundName":"","inboundUser":"","host":"","dnsMode":"normal",)"
    R"("uid":0,"process":"","processPath":"","specialProxy":"","specialRules":"","remoteDestination":"",)"
    R"("dscp":0,"sniffHost":""})";

const std::string kEmptyConnection =
    R"({"id":"","metadata":)" + kEmptyMeta +
    R"(,"upload":0,"download":0,"start":"","chains":[],"providerChains":null,)"
    R"("rule":"","rulePayload":""})";

// One connection's metadata, cut out of the whole snapshot's form.
base::Result<std::string> metadata(std::string_view value) {
    auto c = read_connections(R"({"connections":[{"metadata":)" + std::string(value) + "}]}");
    if (!c) return std::unexpected(c.error());
    const std::string text = serialize_connections(*c);
    const auto from = text.find("\"metadata\":") + 11;
    return text.substr(from, text.find(",\"upload\":") - from);
}

TEST(Connections, Snapshot) {
    cases::run(
        kConnections,
        {
            {"{}", R"({"downloadTotal":0,"uploadTotal":0,"connections":null,"memory":0})"},
            {R"({"connections":null})",
             R"({"downloadTotal":0,"uploadTotal":0,"connections":null,"memory":0})"},
            {R"({"connections":[]})",
             R"({"downloadTotal":0,"uploadTotal":0,"connections":[],"memory":0})"},
            {R"({"connections":[{}]})", R"({"downloadTotal":0,"uploadTotal":0,"connections":[)" +
                                            kEmptyConnection + R"(],"memory":0})"},
            {R"({"downloadTotal":18446744073709551615,"uploadTotal":1,"memory":2,"x":{"deep":[null]}})",
             R"({"downloadTotal":18446744073709551615,"uploadTotal":1,"connections":null,"memory":2,"x":{"deep":[null]}})"},
            {R"({"memory":null})", "!invalid type: null, expected u64"},
            {R"({"connections":null,"connections":[]})", "!duplicate field `connections`"},
            {R"({"connections":[null]})", "!invalid type: null, expected struct Connection"},
            {R"({"connections":[[]]})", "!invalid type: sequence, expected struct Connection"},
            {R"({"connections":["x"]})", "!invalid type: string \"x\", expected struct Connection"},
            {R"({"connections":{}})", "!invalid type: map, expected a sequence"},
            {"[]", "!invalid type: sequence, expected struct Connections"},
            {"{} []", "!trailing characters"},
        });
}

TEST(Connections, ConnectionFields) {
    cases::run(
        kConnections,
        {
            {R"({"connections":[{"id":"c1","upload":18446744073709551615,"download":3,"start":"2024-01-01T00:00:00.1Z",)"
             R"("chains":["DIRECT","G"],"providerChains":["p"],"rule":"Match","rulePayload":"","metadata":{},"x":1.25}]})",
             R"(~{"id":"c1","metadata":)" + kEmptyMeta +
                 R"(,"upload":18446744073709551615,"download":3,"start":"2024-01-01T00:00:00.1Z",)"
                 R"("chains":["DIRECT","G"],"providerChains":["p"],"rule":"Match","rulePayload":"","x":1.25}])"},
            {R"({"connections":[{"providerChains":null}]})", R"(~"providerChains":null,)"},
            {R"({"connections":[{"chains":null}]})", "!invalid type: null, expected a sequence"},
            {R"({"connections":[{"chains":[1]}]})",
             "!invalid type: integer `1`, expected a string"},
            {R"({"connections":[{"upload":18446744073709551616}]})",
             "!invalid value: integer `18446744073709551616`, expected u64"},
            {R"({"connections":[{"upload":-1}]})", "!invalid value: integer `-1`, expected u64"},
            {R"({"connections":[{"upload":-0}]})", "!invalid value: integer `-0`, expected u64"},
            {R"({"connections":[{"upload":1.5}]})",
             "!invalid type: floating point `1.5`, expected u64"},
            {R"({"connections":[{"upload":1e3}]})",
             "!invalid type: floating point `1e3`, expected u64"},
            {R"({"connections":[{"upload":"1"}]})", "!invalid type: string \"1\", expected u64"},
            {R"({"connections":[{"upload":null}]})", "!invalid type: null, expected u64"},
            {R"({"connections":[{"id":"a","id":"a"}]})", "!duplicate field `id`"},
            {R"({"connections":[{"k":1,"k":2}]})", R"(~"rulePayload":"","k":2})"},
            {R"({"connections":[{"ID":"x"}]})", R"(~{"id":"","metadata")"},
            {R"({"connections":[{"ID":"x"}]})", R"(~"rulePayload":"","ID":"x"})"},
            {R"({"connections":[{"metadata":null}]})",
             "!invalid type: null, expected struct ConnectionMetaData"},
            {R"({"connections":[{}, {"metadata":{"uid":-1}}]})",
             "!invalid value: integer `-1`, expected u32"},
        });
}

TEST(ConnectionMetaData, Fields) {
    cases::run(metadata,
               {
                   {"{}", kEmptyMeta},
                   {R"({"type":"Shadowsocks"})", R"(~"type":"Shadowsocks")"},
                   {R"({"type":"ShadowSocks"})", R"(~"type":"ShadowSocks")"},
                   {R"({"network":"TCP"})", R"(~"network":"TCP")"},
                   {R"({"network":""})", R"(~"network":"")"},
                   {R"({"dnsMode":"fake-ip"})", R"(~"dnsMode":"fake-ip")"},
                   {R"({"network":1})", "!invalid type: integer `1`, expected a string"},
                   {R"({"sourcePort":443})", "!invalid type: integer `443`, expected a string"},
                   {R"({"sourcePort":"443"})", R"(~"sourcePort":"443")"},
                   {R"({"uid":"1"})", "!invalid type: string \"1\", expected u32"},
                   {R"({"host":null})", "!invalid type: null, expected a string"},
                   {R"({"uid":4294967295})", R"(~"uid":4294967295,)"},
                   {R"({"uid":4294967296})", "!invalid value: integer `4294967296`, expected u32"},
                   {R"({"uid":-1})", "!invalid value: integer `-1`, expected u32"},
                   {R"({"uid":-0})", "!invalid value: integer `-0`, expected u32"},
                   {R"({"dscp":255})", R"(~"dscp":255,)"},
                   {R"({"dscp":256})", "!invalid value: integer `256`, expected u8"},
                   {R"({"dscp":1.0})", "!invalid type: floating point `1.0`, expected u8"},
                   {R"({"sourceGeoIP":null})", kEmptyMeta},
                   {R"({"sourceGeoIP":[]})", R"(~"sourceGeoIP":[],)"},
                   {R"({"sourceGeoIP":["CN","private"]})", R"(~"sourceGeoIP":["CN","private"],)"},
                   {R"({"sourceGeoIP":[null]})", "!invalid type: null, expected a string"},
                   {R"({"sourceGeoIP":"CN"})", "!invalid type: string \"CN\", expected a sequence"},
                   {R"({"host":"a","host":"a"})", "!duplicate field `host`"},
                   {R"({"sourceIp":"1.1.1.1"})", R"(~"sourceIP":"",)"},
                   {R"({"sourceIp":"1.1.1.1"})", R"(~"sniffHost":"","sourceIp":"1.1.1.1"})"},
                   {R"({"k":1,"k":{"a":[1.5,-2]}})", R"(~"sniffHost":"","k":{"a":[1.5,-2]}})"},
                   {R"({"host":"h\"\n\u0001é"})", R"(~"host":"h\"\n\u0001é",)"},
               });
}

TEST(ConnectionMetaData, EveryTypeNameRoundTrips) {
    for (auto name : ConnectionTypeTraits::names) {
        auto t = ConnectionType::parse(name);
        EXPECT_NE(t.kind(), ConnectionType::Kind::Other) << name;
        EXPECT_EQ(t.name(), name);
    }
    EXPECT_EQ(DnsMode::parse("redir-host"), DnsMode::Kind::RedirHost);
    EXPECT_EQ(ConnectionNetwork::parse("udp"), ConnectionNetwork::Kind::Udp);
}

}  // namespace
