#include "core/listener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/ip/address.hpp>

#include "base/yaml.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace core::listener;
namespace ip = boost::asio::ip;
using T = ListenerTransport;

base::YamlMapping yaml(std::string_view text) {
    auto v = base::yaml::parse(text);
    EXPECT_TRUE(v.has_value());
    return *v->as_mapping();
}

std::vector<std::string> scope_text(const ListenerScope& s) {
    std::vector<std::string> out;
    for (auto& a : s) out.push_back(a.to_string());
    return out;
}

// A socket held on 127.0.0.1 at a port the system picks; closed with the object.
struct Held {
    int fd = -1;
    std::uint16_t port = 0;
    Held(int type, bool listen_too, const char* address = "127.0.0.1") {
        fd = ::socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = 0;
        inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (listen_too) {
            EXPECT_EQ(::listen(fd, 4), 0);
        }
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Held() { ::close(fd); }
};

TEST(ListenerScope, FollowsAllowLanBindAddressAndIpv6) {
    struct Case {
        std::string config;
        std::vector<std::string> scope;
    } cases[] = {
        {"bind-address: 10.0.0.1\n", {"127.0.0.1"}},
        {"allow-lan: false\nbind-address: '*'\n", {"127.0.0.1"}},
        {"allow-lan: true\n", {"0.0.0.0", "::"}},
        {"allow-lan: true\nipv6: false\n", {"0.0.0.0"}},
        {"allow-lan: true\nbind-address: '  '\nipv6: false\n", {"0.0.0.0"}},
        {"allow-lan: true\nbind-address: '[::1]'\n", {"::1"}},
        {"allow-lan: true\nbind-address: LOCALHOST\n", {"127.0.0.1"}},
        {"allow-lan: !!bool true\nbind-address: ' 192.168.1.5 '\n", {"192.168.1.5"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.config);
        auto s = derive_listener_scope(yaml(c.config));
        ASSERT_TRUE(s.has_value()) << s.error().chained();
        EXPECT_EQ(scope_text(*s), c.scope);
    }
    auto bad = derive_listener_scope(yaml("allow-lan: true\nbind-address: '[lan-host]'\n"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "invalid bind-address [lan-host]");
    EXPECT_NE(bad.error().cause(), nullptr);
}

TEST(ListenerSpecs, BuildsTheTableRowsInOrder) {
    auto wanted = proxy_listener_specs(
        yaml("mixed-port: 7897\nsocks-port: '7898'\nredir-port: nonsense\ntproxy-port: 0\n"));
    ASSERT_TRUE(wanted.has_value()) << wanted.error().chained();
    auto lo = ip::make_address("127.0.0.1");
    std::vector<ListenerSpec> expected = {{"mixed", 7897, lo, T::Tcp},
                                          {"mixed", 7897, lo, T::Udp},
                                          {"socks", 7898, lo, T::Tcp},
                                          {"socks", 7898, lo, T::Udp}};
    EXPECT_EQ(*wanted, expected);

    for (auto bad :
         {"port: 0\n", "port: 70000\n", "port: '-1'\n", "port: ' 80'\n", "port: [1]\n"}) {
        SCOPED_TRACE(bad);
        auto r = proxy_listener_specs(yaml(bad));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "port must be an integer between 1 and 65535");
    }
    auto plus = proxy_listener_specs(yaml("port: '+8080'\n"));
    ASSERT_TRUE(plus.has_value());
    EXPECT_EQ(plus->at(0).port, 8080);
}

TEST(ListenerOverlap, SamePortTransportFamilyAndAddressOrWildcard) {
    auto want = [](const char* a, std::uint16_t p, T t) {
        return ListenerSpec{"x", p, ip::make_address(a), t};
    };
    EXPECT_TRUE(listeners_overlap(want("127.0.0.1", 80, T::Tcp), want("0.0.0.0", 80, T::Tcp)));
    EXPECT_TRUE(listeners_overlap(want("::", 80, T::Udp), want("::1", 80, T::Udp)));
    EXPECT_FALSE(listeners_overlap(want("0.0.0.0", 80, T::Tcp), want("::", 80, T::Tcp)));
    EXPECT_FALSE(listeners_overlap(want("127.0.0.1", 80, T::Tcp), want("127.0.0.1", 80, T::Udp)));
    EXPECT_FALSE(listeners_overlap(want("127.0.0.1", 80, T::Tcp), want("127.0.0.2", 80, T::Tcp)));
}

TEST(ListenerProbe, RealSocketsDecide) {
    auto lo = ip::make_address("127.0.0.1");
    {
        Held tcp(SOCK_STREAM, true);
        EXPECT_EQ(probe_listener_specs({{"mixed", tcp.port, lo, T::Tcp}}),
                  ListenerProbeOutcome::conflict(tcp.port, T::Tcp));
        // The same port is free over UDP.
        EXPECT_EQ(probe_listener_specs({{"mixed", tcp.port, lo, T::Udp}}),
                  ListenerProbeOutcome::available());
    }
    {
        Held udp(SOCK_DGRAM, false);
        EXPECT_EQ(probe_listener_specs(
                      {{"mixed", udp.port, lo, T::Tcp}, {"mixed", udp.port, lo, T::Udp}}),
                  ListenerProbeOutcome::conflict(udp.port, T::Udp));
    }
    {
        // Bound but not listening: the bind fails, yet nothing answers, so the port passes.
        Held bound(SOCK_STREAM, false);
        EXPECT_EQ(probe_listener_specs({{"mixed", bound.port, lo, T::Tcp}}),
                  ListenerProbeOutcome::available());
    }
    // A want claimed earlier in the list holds its port against a later one.
    std::uint16_t free_port;
    {
        Held pick(SOCK_STREAM, false);
        free_port = pick.port;
    }
    EXPECT_EQ(probe_listener_specs({{"mixed", free_port, ip::make_address("0.0.0.0"), T::Udp},
                                    {"socks", free_port, lo, T::Udp}}),
              ListenerProbeOutcome::conflict(free_port, T::Udp));
    EXPECT_EQ(probe_listener_specs({}), ListenerProbeOutcome::available());
    // An address this machine does not have.
    auto r =
        probe_listener_specs({{"listener", free_port, ip::make_address("192.0.2.55"), T::Tcp}});
    EXPECT_EQ(r.status, ListenerProbeOutcome::Status::Invalid);
    EXPECT_TRUE(r.message.starts_with("listener cannot listen on 192.0.2.55:")) << r.message;
}

TEST(ListenerProbe, TheListenerTableIsConsultedForSpecificAddresses) {
    tw_test::TempAppHome home;
    std::uint16_t port;
    {
        Held pick(SOCK_STREAM, false);
        port = pick.port;
    }
    const std::string header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    auto row = fmt::format(
        "   0: 00000000:{:04X} 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0       "
        " 0 1\n",
        port);
    struct Case {
        std::string v4;
        ListenerProbeOutcome::Status status;
        std::string message_start;
    } cases[] = {
        // A wildcard listener in the table while nothing answers: treated as free.
        {header + row, ListenerProbeOutcome::Status::Available, ""},
        {"", ListenerProbeOutcome::Status::Indeterminate, "unable to verify mixed on 127.0.0.1:"},
        {header + "   0: 0000:1F 00000000:0000 0A\n", ListenerProbeOutcome::Status::Indeterminate,
         "unable to verify mixed on 127.0.0.1:"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.v4);
        auto v4 = home.write("tcp", c.v4);
        auto v6 = home.write("tcp6", header);
        core::listener::ProcListenerTable table(v4.string(), v6.string());
        auto r =
            probe_listener_specs({{"mixed", port, ip::make_address("127.0.0.1"), T::Tcp}}, table);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.message.starts_with(c.message_start)) << r.message;
    }
    auto bad = [&] {
        auto v4 = home.write("tcp", header + "   0: 0000:1F 00000000:0000 0A\n");
        core::listener::ProcListenerTable table(v4.string(), v4.string());
        auto r =
            probe_listener_specs({{"mixed", port, ip::make_address("127.0.0.1"), T::Tcp}}, table);
        return r.message;
    }();
    EXPECT_NE(bad.find("Windows returned a malformed TCP listener table"), std::string::npos)
        << bad;
}

TEST(ListenerProbe, TheSystemTableShowsWildcardListenersOnly) {
    Held wildcard(SOCK_STREAM, true, "0.0.0.0");
    Held loopback(SOCK_STREAM, true);
    Held unlistened(SOCK_STREAM, false, "0.0.0.0");
    auto listening_on_unspecified = [](bool v6, std::uint16_t port) {
        return core::listener::system_listener_table().unspecified_listener(v6, port);
    };
    EXPECT_EQ(listening_on_unspecified(false, wildcard.port), true);
    EXPECT_EQ(listening_on_unspecified(false, loopback.port), false);
    EXPECT_EQ(listening_on_unspecified(false, unlistened.port), false);
    EXPECT_EQ(listening_on_unspecified(true, wildcard.port), false);
}

TEST(ListenerProbeAddress, ChecksTheTypedAddress) {
    struct Case {
        std::string address;
        std::vector<T> transports;
        std::string message;
    } cases[] = {
        {"localhost", {T::Tcp}, "listener address must include a port"},
        {"127.0.0.1:0", {T::Tcp}, "listener port must be between 1 and 65535"},
        {"localhost:0", {T::Tcp}, "listener port must be between 1 and 65535"},
        {"localhost:70000", {T::Tcp}, "invalid listener port 70000"},
        {"localhost:", {T::Tcp}, "invalid listener port "},
        {"lan-host:80", {T::Tcp}, "invalid listener host lan-host"},
        {"localhost:7890", {}, "listener transport list cannot be empty"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(probe_listener_address({c.address, c.transports}),
                  ListenerProbeOutcome::invalid(c.message));
    }
    Held tcp(SOCK_STREAM, true);
    EXPECT_EQ(
        probe_listener_address({fmt::format(" localhost:{} ", tcp.port), {T::Udp, T::Udp, T::Tcp}}),
        ListenerProbeOutcome::conflict(tcp.port, T::Tcp));
    EXPECT_EQ(probe_listener_address({fmt::format("127.0.0.1:{}", tcp.port), {T::Udp}}),
              ListenerProbeOutcome::available());
}

TEST(ListenerChange, OwnListenersAreNotConflicts) {
    Held core_socket(SOCK_STREAM, true);
    const auto p = core_socket.port;
    auto current = yaml(fmt::format("mixed-port: {}\n", p));
    // The running core holds its own mixed port: not probed while it runs.
    EXPECT_EQ(check_proxy_listener_change(current, current, true),
              ListenerProbeOutcome::available());
    EXPECT_EQ(check_proxy_listener_change(current, current, false),
              ListenerProbeOutcome::conflict(p, T::Tcp));
    // Two listeners of the candidate on one port collide before any socket is opened.
    auto twice = yaml("mixed-port: 7897\nsocks-port: 7897\n");
    EXPECT_EQ(check_proxy_listener_change(current, twice, true),
              ListenerProbeOutcome::conflict(7897, T::Tcp));
    auto broken = check_proxy_listener_change(yaml("mixed-port: 0\n"), current, true);
    EXPECT_EQ(broken,
              ListenerProbeOutcome::invalid("current proxy listener configuration is invalid: "
                                            "mixed-port must be an integer between 1 and 65535"));
    // The current configuration is not read while no core runs.
    EXPECT_EQ(check_proxy_listener_change(yaml("mixed-port: 0\n"), yaml("port: x\n"), false),
              ListenerProbeOutcome::invalid("candidate proxy listener configuration is invalid: "
                                            "port must be an integer between 1 and 65535"));
}

TEST(ListenerJson, InterfaceForms) {
    EXPECT_EQ(ListenerProbeOutcome::conflict(7897, T::Udp).to_json().dump(),
              R"({"status":"conflict","port":7897,"transport":"udp"})");
    EXPECT_EQ(ListenerProbeOutcome::available().to_json().dump(), R"({"status":"available"})");
    EXPECT_EQ(ListenerProbeOutcome::indeterminate("x").to_json().dump(),
              R"({"status":"indeterminate","message":"x"})");
    auto probe = ListenerProbe::from_json(
        nlohmann::ordered_json::parse(R"({"address":"a:1","transports":["tcp","udp"]})"));
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->transports, (std::vector<T>{T::Tcp, T::Udp}));
    EXPECT_FALSE(ListenerProbe::from_json(
        nlohmann::ordered_json::parse(R"({"address":"a:1","transports":["TCP"]})")));
    auto settings = ProxyPortSettings::from_json(nlohmann::ordered_json::parse(
        R"({"mixedPort":7897,"socks":{"enabled":true,"port":7898},"http":{"enabled":false,"port":7899},)"
        R"("redir":{"enabled":false,"port":7895},"tproxy":{"enabled":false,"port":7896}})"));
    ASSERT_TRUE(settings.has_value()) << settings.error().chained();
    EXPECT_EQ(settings->socks.port, 7898);
    EXPECT_TRUE(settings->socks.enabled);
    EXPECT_EQ(settings->to_json()["mixedPort"], 7897);
}

// The argument readers: every accepted form, and each refusal with its exact text.
TEST(ListenerJson, ReadersAcceptTheirFormsAndRefuseWithTheirTexts) {
    auto probe = [](std::string_view transports) {
        return ListenerProbe::from_json(nlohmann::ordered_json::parse(
            R"({"address":"127.0.0.1:7890","transports":)" + std::string(transports) + "}"));
    };
    struct Transports {
        const char* json;
        std::vector<T> want;
        const char* error;
    };
    const Transports transports[] = {
        {R"(["tcp","udp","tcp"])", {T::Tcp, T::Udp, T::Tcp}, nullptr},
        {"[]", {}, nullptr},
        {R"([{"udp":null}])", {T::Udp}, nullptr},
        {R"(["TCP"])", {}, "unknown variant `TCP`, expected `tcp` or `udp`"},
        {R"([{"udp":1}])", {}, "invalid type: integer `1`, expected unit"},
        {R"([{"tcp":null,"udp":null}])", {}, "invalid value: map, expected map with a single key"},
        {R"([{}])", {}, "invalid value: map, expected map with a single key"},
        {R"([{"sctp":null}])", {}, "unknown variant `sctp`, expected `tcp` or `udp`"},
        {"[5]", {}, "invalid type: integer `5`, expected string or map"},
        {R"("tcp")", {}, R"(invalid type: string "tcp", expected a sequence)"},
    };
    for (const auto& c : transports) {
        auto got = probe(c.json);
        if (c.error == nullptr) {
            ASSERT_TRUE(got) << c.json << ": " << got.error().message();
            EXPECT_EQ(got->transports, c.want) << c.json;
        } else {
            ASSERT_FALSE(got) << c.json;
            EXPECT_EQ(got.error().message(), c.error) << c.json;
        }
    }

    struct Probe {
        const char* json;
        const char* error;
    };
    const Probe probes[] = {
        {R"(["a:1",["tcp"]])", nullptr},
        {"[]", "invalid length 0, expected struct ListenerProbe with 2 elements"},
        {R"(["a:1"])", "invalid length 1, expected struct ListenerProbe with 2 elements"},
        {R"(["a:1",[],3])", "invalid length 3, expected fewer elements in array"},
        {R"({"transports":[]})", "missing field `address`"},
        {R"({"address":"a:1"})", "missing field `transports`"},
        {"7", "invalid type: integer `7`, expected struct ListenerProbe"},
    };
    for (const auto& c : probes) {
        auto got = ListenerProbe::from_json(nlohmann::ordered_json::parse(c.json));
        if (c.error == nullptr) {
            EXPECT_TRUE(got) << c.json << ": " << got.error().message();
        } else {
            ASSERT_FALSE(got) << c.json;
            EXPECT_EQ(got.error().message(), c.error) << c.json;
        }
    }

    // One toggleable port, as the socks entry of otherwise valid settings.
    auto socks = [](std::string_view port) {
        return ProxyPortSettings::from_json(nlohmann::ordered_json::parse(
            R"({"mixedPort":7897,"socks":)" + std::string(port) +
            R"(,"http":[false,7899],"redir":[false,7895],"tproxy":[false,7896]})"));
    };
    struct Port {
        const char* json;
        int want;
        const char* error;
    };
    const Port ports[] = {
        {R"({"enabled":true,"port":7890,"other":"x"})", 7890, nullptr},
        {R"({"enabled":true,"port":0})", 0, nullptr},
        {R"({"enabled":true,"port":65535})", 65535, nullptr},
        {"[true,7890]", 7890, nullptr},
        {R"({"port":7890})", 0, "missing field `enabled`"},
        {"{}", 0, "missing field `enabled`"},
        {R"({"enabled":true})", 0, "missing field `port`"},
        {R"({"enabled":1,"port":7890})", 0, "invalid type: integer `1`, expected a boolean"},
        {R"({"enabled":true,"port":65536})", 0, "invalid value: integer `65536`, expected u16"},
        {R"({"enabled":true,"port":-1})", 0, "invalid value: integer `-1`, expected u16"},
        {R"({"enabled":true,"port":7890.0})", 0,
         "invalid type: floating point `7890.0`, expected u16"},
        {"[true]", 0, "invalid length 1, expected struct ToggleableProxyPort with 2 elements"},
        {"[]", 0, "invalid length 0, expected struct ToggleableProxyPort with 2 elements"},
        {"[7890,true]", 0, "invalid type: integer `7890`, expected a boolean"},
        {"[true,7890,1]", 0, "invalid length 3, expected fewer elements in array"},
        {R"("on")", 0, R"(invalid type: string "on", expected struct ToggleableProxyPort)"},
    };
    for (const auto& c : ports) {
        auto got = socks(c.json);
        if (c.error == nullptr) {
            ASSERT_TRUE(got) << c.json << ": " << got.error().message();
            EXPECT_EQ(got->socks.port, c.want) << c.json;
            EXPECT_TRUE(got->socks.enabled) << c.json;
        } else {
            ASSERT_FALSE(got) << c.json;
            EXPECT_EQ(got.error().message(), c.error) << c.json;
        }
    }
    auto short_settings = ProxyPortSettings::from_json(nlohmann::ordered_json::parse("[7897]"));
    ASSERT_FALSE(short_settings);
    EXPECT_EQ(short_settings.error().message(),
              "invalid length 1, expected struct ProxyPortSettings with 5 elements");
}

}  // namespace
