// The stand-in core's replies as the real core gives them on Linux: the JSON encoding, file
// providers, the records, group delay tests, a taken mixed port, the Unix controller, the
// secret on TCP, and the streams.
#include "standin_run.hpp"

namespace standin_test {
namespace {

TEST_F(StandinCoreTest, RepliesAreEncodedAsGoEncodesThem) {
    RunningCore core(home(), R"(proxies:
  - {name: "a<b>&c", type: socks5, server: s, port: 1}
proxy-providers:
  sub: {type: inline, payload: [{name: from-sub, type: socks5, server: s, port: 1}]}
proxy-groups:
  - {name: G, type: select, proxies: ["a<b>&c"], use: [sub]}
)");
    Reply proxies = core.request("GET", "/proxies");
    EXPECT_NE(proxies.body.find("\"a\\u003cb\\u003e\\u0026c\""), std::string::npos);
    EXPECT_EQ(proxies.body.back(), '\n');
    EXPECT_EQ(proxies.content_type, "application/json; charset=utf-8");
    OJson all = OJson::parse(proxies.body)["proxies"];
    // A provider's proxies are listed at the top level too.
    EXPECT_TRUE(all.contains("from-sub"));
    // Map keys sorted, as Go writes a map.
    std::vector<std::string> keys;
    for (auto& [k, v] : all["G"].items()) keys.push_back(k);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << all["G"].dump();
    std::vector<std::string> names;
    for (auto& [k, v] : all.items()) names.push_back(k);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    OJson providers = core.get_json("/providers/proxies")["providers"];
    ASSERT_TRUE(providers.contains("G"));
    EXPECT_EQ(providers["G"]["vehicleType"], "Compatible");
    EXPECT_EQ(providers["default"]["vehicleType"], "Compatible");
    EXPECT_EQ(providers["sub"]["vehicleType"], "Inline");

    // The general settings in the core's field order.
    OJson configs = core.get_json("/configs");
    std::vector<std::string> order;
    for (auto& [k, v] : configs.items()) order.push_back(k);
    const std::vector<std::string> expected = {"port",
                                               "socks-port",
                                               "redir-port",
                                               "tproxy-port",
                                               "mixed-port",
                                               "tun",
                                               "tuic-server",
                                               "ss-config",
                                               "vmess-config",
                                               "authentication",
                                               "skip-auth-prefixes",
                                               "lan-allowed-ips",
                                               "lan-disallowed-ips",
                                               "allow-lan",
                                               "bind-address",
                                               "inbound-tfo",
                                               "inbound-mptcp",
                                               "mode",
                                               "unified-delay",
                                               "log-level",
                                               "ipv6",
                                               "interface-name",
                                               "routing-mark",
                                               "geox-url",
                                               "geo-auto-update",
                                               "geo-update-interval",
                                               "geodata-mode",
                                               "geodata-loader",
                                               "geosite-matcher",
                                               "tcp-concurrent",
                                               "find-process-mode",
                                               "sniffing",
                                               "global-client-fingerprint",
                                               "global-ua",
                                               "etag-support",
                                               "keep-alive-idle",
                                               "keep-alive-interval",
                                               "disable-keep-alive"};
    EXPECT_EQ(order, expected);
}

TEST_F(StandinCoreTest, FileProvidersResolveAgainstTheHomeAndOnlyGeoRulesHaveASize) {
    write_file(home() / "providers/p.yaml",
               "proxies:\n  - {name: in-home, type: socks5, server: s, port: 1}\n");
    write_file(dir_.path() / "elsewhere/providers/p.yaml",
               "proxies:\n  - {name: beside-the-file, type: socks5, server: s, port: 1}\n");
    fs::create_directories(home());
    write_file(home() / "Country.mmdb", "x");
    write_file(home() / "geosite.dat", "x");
    RunningCore core(home(), R"(proxy-providers:
  p: {type: file, path: ./providers/p.yaml}
rule-providers:
  r: {type: inline, behavior: domain, payload: [a.example, b.example]}
rules:
  - RULE-SET,r,DIRECT
  - GEOIP,CN,DIRECT
  - GEOSITE,cn,DIRECT
  - MATCH,DIRECT
)",
                     dir_.path() / "elsewhere/config.yaml");
    OJson provider = core.get_json("/providers/proxies/p");
    ASSERT_EQ(provider["proxies"].size(), 1u) << provider.dump();
    EXPECT_EQ(provider["proxies"][0]["name"], "in-home");
    std::vector<long> sizes;
    const OJson rules = core.get_json("/rules")["rules"];
    for (const auto& r : rules) sizes.push_back(r["size"].get<long>());
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], -1) << "a rule set has no size of its own";
    EXPECT_GT(sizes[1], 0);
    EXPECT_GT(sizes[2], 0);
    EXPECT_EQ(sizes[3], -1);
}

TEST_F(StandinCoreTest, RecordsCarryWhatTheCoreReports) {
    const fs::path nodes = home() / "providers/nodes.yaml";
    write_file(nodes, "proxies:\n  - {name: P1, type: socks5, server: s, port: 1}\n");
    // A provider's time is its file's: an exact one shows Go's form of it.
    fs::last_write_time(nodes, fs::file_time_type::clock::from_sys(
                                   std::chrono::sys_days{std::chrono::March / 4 / 2026} +
                                   std::chrono::hours(5) + std::chrono::minutes(6) +
                                   std::chrono::seconds(7) + std::chrono::milliseconds(500)));
    RunningCore core(home(), R"(proxies:
  - {name: T1, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}
  - {name: U1, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p, udp: true}
  - {name: H2, type: hysteria2, server: a, port: 1, password: p}
proxy-providers:
  file: {type: file, path: ./providers/nodes.yaml, health-check: {enable: true, url: "http://t.example/204", interval: 300, expected-status: "204"}}
  inl: {type: inline, payload: [{name: P2, type: socks5, server: s, port: 1}]}
proxy-groups:
  - {name: S, type: select, proxies: [T1, U1]}
  - {name: A, type: url-test, proxies: [U1, T1]}
rules:
  - DOMAIN-SUFFIX,x.example,S
  - MATCH,DIRECT
)");
    // Written from the core's record: a selector has no id and no test of its own, and its
    // UDP is its current node's.
    EXPECT_EQ(core.request("GET", "/proxies/S").body,
              R"({"alive":true,"all":["T1","U1"],"dialer-proxy":"","extra":{},"hidden":false,)"
              R"("history":[],"icon":"","interface":"","mptcp":false,"name":"S","now":"T1",)"
              R"("routing-mark":0,"smux":false,"tfo":false,"type":"Selector","udp":false,)"
              R"("uot":false,"xudp":false})"
              "\n");
    EXPECT_EQ(core.request("PUT", "/proxies/S", R"({"name":"U1"})").status, 204u);
    OJson all = core.get_json("/proxies")["proxies"];
    EXPECT_EQ(all["S"]["udp"], true);
    EXPECT_EQ(all["A"]["udp"], true) << "its current node U1 carries UDP";
    for (const char* key : {"id", "testUrl", "expectedStatus"}) {
        EXPECT_FALSE(all["GLOBAL"].contains(key)) << key;
        EXPECT_TRUE(all["A"].contains(key)) << key;
    }
    EXPECT_EQ(all["A"]["expectedStatus"], "*");
    EXPECT_EQ(all["A"]["fixed"], "");
    struct Udp {
        const char* name;
        bool udp;
    };
    for (const Udp& u : {Udp{"T1", false}, Udp{"U1", true}, Udp{"H2", true}, Udp{"REJECT", true},
                         Udp{"COMPATIBLE", true}, Udp{"DIRECT", true}})
        EXPECT_EQ(all[u.name]["udp"], u.udp) << u.name;

    OJson providers = core.get_json("/providers/proxies")["providers"];
    EXPECT_EQ(providers["file"]["testUrl"], "http://t.example/204");
    EXPECT_EQ(providers["file"]["expectedStatus"], "204");
    EXPECT_EQ(providers["file"]["updatedAt"], "2026-03-04T05:06:07.5Z");
    EXPECT_EQ(providers["inl"]["testUrl"], "");
    EXPECT_EQ(providers["inl"]["expectedStatus"], "*");
    const std::string loaded = providers["inl"]["updatedAt"];
    EXPECT_EQ(loaded.size() >= 20 && loaded.back() == 'Z' && loaded[10] == 'T', true) << loaded;

    // Rules carry no index; lists the file leaves out, and no connections, are null.
    EXPECT_EQ(core.request("GET", "/rules").body,
              R"({"rules":[{"type":"DomainSuffix","payload":"x.example","proxy":"S","size":-1},)"
              R"({"type":"Match","payload":"","proxy":"DIRECT","size":-1}]})"
              "\n");
    const std::string configs = core.request("GET", "/configs").body;
    for (const char* part :
         {R"("authentication":null)", R"("skip-auth-prefixes":null)",
          R"("lan-disallowed-ips":null)", R"("lan-allowed-ips":["0.0.0.0/0","::/0"])"})
        EXPECT_NE(configs.find(part), std::string::npos) << part;
    EXPECT_EQ(core.request("GET", "/connections").body,
              R"({"downloadTotal":0,"uploadTotal":0,"connections":null,"memory":0})"
              "\n");
}

TEST_F(StandinCoreTest, AGroupDelayTestLeavesOutTheMembersThatFailed) {
    RunningCore core(home(), R"(proxies:
  - {name: fast, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p, x-standin-delay: 40}
  - {name: slow, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p, x-standin-delay: 900}
  - {name: broken, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p, x-standin-delay: error}
proxy-groups:
  - {name: G, type: select, proxies: [fast, slow, broken, REJECT]}
  - {name: D, type: select, proxies: [slow, broken]}
)");
    Reply some = core.request("GET", "/group/G/delay?url=http%3A%2F%2Fx%2F&timeout=500");
    EXPECT_EQ(some.status, 200u);
    EXPECT_EQ(some.body, "{\"fast\":40}\n");
    Reply none = core.request("GET", "/group/D/delay?url=http%3A%2F%2Fx%2F&timeout=500");
    EXPECT_EQ(none.status, 504u);
    EXPECT_EQ(none.body, "{\"message\":\"Timeout\"}\n");
}

TEST_F(StandinCoreTest, ATakenMixedPortIsAnErrorLineAndTheCoreRunsWithoutIt) {
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    const int port = taken.local_endpoint().port();
    RunningCore core(home(), "mixed-port: " + std::to_string(port) + "\n");
    EXPECT_NE(core.log().find("level=error msg=\"Start Mixed(http+socks) server error: listen "
                              "tcp 127.0.0.1:" +
                              std::to_string(port) + ": bind: address already in use\""),
              std::string::npos)
        << core.log();
    EXPECT_EQ(core.get_json("/configs")["mixed-port"], 0);
}

TEST_F(StandinCoreTest, TheUnixControllerIsMadeAsTheCoreMakesIt) {
    RunningCore core(home(), "secret: s3cret\n");
    struct stat st {};
    ASSERT_EQ(::stat(core.socket_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(::stat((home() / "run").c_str(), &st), 0);
    EXPECT_EQ(
        st.st_mode & 0777, 0755u & ~[] {
            mode_t m = ::umask(0);
            ::umask(m);
            return m;
        }());
    // No secret on the Unix socket.
    EXPECT_EQ(core.request("GET", "/version").status, 200u);
}

TEST_F(StandinCoreTest, TheSecretIsCheckedOnTcp) {
    tw_test::StandinCore core(tw_test::StandinCore::Options{false, true, "s3cret"});
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), core.tcp_port()});
    http::request<http::string_body> req{http::verb::get, "/version", 11};
    req.set(http::field::host, "localhost");
    req.set(http::field::authorization, "Bearer wrong");
    http::write(s, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(s, buffer, res);
    EXPECT_EQ(res.result_int(), 401u);
    EXPECT_EQ(res.body(), "{\"message\":\"Unauthorized\"}\n");
}

// A WebSocket stream of a running core, its frames as text with when each came.
class CoreStream {
  public:
    // Taken before the request: the core cannot start counting before it, while the end of
    // the handshake may reach a busy test well after the core has started.
    CoreStream(const RunningCore& core, const std::string& target)
        : ws_(io_), opened_(std::chrono::steady_clock::now()) {
        ws_.next_layer().connect(unix_proto::endpoint(core.socket_path()));
        ws_.handshake("localhost", target);
    }
    std::string next() {
        boost::beast::flat_buffer frame;
        ws_.read(frame);
        last_ = std::chrono::steady_clock::now();
        return boost::beast::buffers_to_string(frame.data());
    }
    // From `since` to the reading of the last frame.
    std::chrono::milliseconds waited(std::chrono::steady_clock::time_point since) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(last_ - since);
    }
    std::chrono::steady_clock::time_point opened() const { return opened_; }
    websocket::stream<unix_proto::socket>& ws() { return ws_; }
    asio::io_context& io() { return io_; }

  private:
    asio::io_context io_;
    websocket::stream<unix_proto::socket> ws_;
    std::chrono::steady_clock::time_point opened_;
    std::chrono::steady_clock::time_point last_;
};

TEST_F(StandinCoreTest, TrafficAndMemoryTickWithRealFiguresAndACloseFrameGoesUnanswered) {
    using namespace std::chrono_literals;
    RunningCore core(home(), "mixed-port: 0\n");
    // A shorter tick than the core's second keeps the test quick; the first message still
    // waits one tick.
    core.control("/__features", {{"tick_ms", 300}});
    core.control("/__connections",
                 {{"connections", OJson::array({{{"id", "c1"}, {"upload", 5}, {"download", 7}},
                                                {{"id", "c2"}, {"upload", 0}, {"download", 0}}})},
                  {"rates", {{"c2", {{"upload", 11}, {"download", 22}}}}}});
    {
        CoreStream traffic(core, "/traffic");
        EXPECT_EQ(traffic.next(), "{\"up\":11,\"down\":22}\n");
        EXPECT_GE(traffic.waited(traffic.opened()), 300ms);
        // The core never reads the stream: the next thing to arrive is another frame, not
        // the answer to our close.
        traffic.ws().async_close(websocket::close_code::normal, [](boost::system::error_code) {});
        traffic.io().run_one();
        char head[2] = {};
        asio::read(traffic.ws().next_layer(), asio::buffer(head));
        EXPECT_EQ(static_cast<unsigned char>(head[0]) & 0x0f, 0x1) << "a text frame";
    }
    {
        CoreStream memory(core, "/memory");
        EXPECT_EQ(memory.next(), "{\"inuse\":0,\"oslimit\":0}\n");
        EXPECT_GE(memory.waited(memory.opened()), 300ms);
        OJson second = OJson::parse(memory.next());
        EXPECT_GT(second["inuse"].get<std::uint64_t>(), 0u);
        EXPECT_EQ(second["oslimit"], 0);
    }
    // Newer cores add the totals: here the bytes of the connections, none moving.
    core.control("/__features", {{"traffic_totals", true}, {"tick_ms", 20}});
    core.control("/__connections",
                 {{"connections", OJson::array({{{"id", "c1"}, {"upload", 5}, {"download", 7}}})}});
    {
        CoreStream traffic(core, "/traffic");
        EXPECT_EQ(traffic.next(), "{\"up\":0,\"down\":0,\"upTotal\":5,\"downTotal\":7}\n");
    }
    // The connections come at once, then every interval asked for, not every tick. A frame
    // may be read late, so only the time since the request bounds when the core sent it.
    CoreStream connections(core, "/connections?interval=400");
    EXPECT_EQ(OJson::parse(connections.next())["connections"][0]["id"], "c1");
    for (int i = 0; i < 2; ++i) connections.next();
    EXPECT_GE(connections.waited(connections.opened()), 800ms);
}

TEST_F(StandinCoreTest, LogsCarryTheCoresOwnEventsFromTheirLevelOn) {
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    const int port = taken.local_endpoint().port();
    RunningCore core(home(), "mixed-port: 0\n");
    CoreStream info(core, "/logs");
    CoreStream errors(core, "/logs?level=error");
    CoreStream none(core, "/logs?level=silent");
    EXPECT_EQ(core.request("PUT", "/configs", R"({"payload":"mixed-port: 0\n"})").status, 204u);
    EXPECT_EQ(
        core.request("PATCH", "/configs", "{\"mixed-port\":" + std::to_string(port) + "}").status,
        204u);
    const std::string refused =
        "{\"type\":\"error\",\"payload\":\"Start Mixed(http+socks) server error: listen tcp "
        "127.0.0.1:" +
        std::to_string(port) + ": bind: address already in use\"}\n";
    // The first line is the reload's: nothing canned comes before it.
    EXPECT_EQ(info.next(), R"({"type":"info","payload":"Start initial configuration in progress"})"
                           "\n");
    EXPECT_NE(info.next().find("Initial configuration complete"), std::string::npos);
    EXPECT_EQ(info.next(), refused);
    EXPECT_EQ(errors.next(), refused);
    // A stream at "silent" gets nothing: a close frame asked for now comes after whatever
    // events it was sent.
    core.control("/__close_streams", nullptr);
    EXPECT_THROW(none.next(), boost::system::system_error);

    // A level the core does not know is refused before the upgrade.
    asio::io_context io2;
    websocket::stream<unix_proto::socket> loud(io2);
    loud.next_layer().connect(unix_proto::endpoint(core.socket_path()));
    websocket::response_type res;
    EXPECT_THROW(loud.handshake(res, "localhost", "/logs?level=loud"), boost::system::system_error);
    EXPECT_EQ(res.result_int(), 400u);
}

TEST_F(StandinCoreTest, ACoreThatMayNotOpenTunSaysWhyAndRunsWithoutIt) {
    const std::string why =
        "Start TUN listening error: configure tun interface: operation not permitted";
    RunningCore core(home(),
                     "mixed-port: 0\nx-standin-tun: refuse\ntun:\n  enable: true\n"
                     "  stack: system\n");
    EXPECT_NE(core.log().find("level=error msg=\"" + why + "\""), std::string::npos) << core.log();
    // Only the switch goes off; the rest of the section stays as the file has it.
    OJson tun = core.get_json("/configs")["tun"];
    EXPECT_EQ(tun["enable"], false);
    EXPECT_EQ(tun["stack"], "System");

    // The error lines of one request, read up to the line of a taken port that follows it.
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    const std::string take =
        "{\"mixed-port\":" + std::to_string(taken.local_endpoint().port()) + "}";
    CoreStream errors(core, "/logs?level=error");
    const auto errors_of = [&](const std::string& method, const std::string& body) {
        EXPECT_EQ(core.request(method, "/configs", body).status, 204u) << body;
        EXPECT_EQ(core.request("PATCH", "/configs", take).status, 204u);
        std::vector<std::string> seen;
        for (std::string line;
             (line = errors.next()).find("Start Mixed(http+socks) server error") ==
             std::string::npos;)
            seen.push_back(OJson::parse(line)["payload"]);
        return seen;
    };
    const auto enabled = [&] { return core.get_json("/configs")["tun"]["enable"].get<bool>(); };
    // Each new attempt is refused again: a reload (without force) and a PATCH.
    EXPECT_EQ(errors_of("PUT", R"({"payload":"x-standin-tun: refuse\ntun:\n  enable: true\n"})"),
              std::vector<std::string>{why});
    EXPECT_FALSE(enabled());
    EXPECT_EQ(errors_of("PATCH", R"({"tun":{"enable":true}})"), std::vector<std::string>{why});
    EXPECT_FALSE(enabled());
    // TUN not asked for is no refusal; without the control the same file runs TUN.
    EXPECT_TRUE(errors_of("PUT", R"({"payload":"x-standin-tun: refuse\ntun:\n  enable: false\n"})")
                    .empty());
    EXPECT_TRUE(errors_of("PUT", R"({"payload":"tun:\n  enable: true\n"})").empty());
    EXPECT_TRUE(enabled());
}

}  // namespace
}  // namespace standin_test
