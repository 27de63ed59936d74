#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "dravlin/client/command_operations.hpp"
#include "fixture.hpp"

namespace dravlin::it {
namespace {

using namespace mihomo;

class RestTest : public CoreApiTest {};

// Runs an operation and throws its result away: the request is what is looked at.
using Op = std::function<boost::asio::awaitable<void>(const Mihomo&)>;
template <class F>
Op op(F f) {
    return [f](const Mihomo& s) -> boost::asio::awaitable<void> { (void)co_await f(s); };
}

TEST_P(RestTest, EachOperationSendsOneRequestOfItsForm) {
    struct Case {
        std::string name;
        Op call;
        std::string method;
        std::string target;
        std::string body;
    } cases[] = {
        {"version", op([](auto& s) { return get_version(s); }), "GET", "/version", ""},
        {"base config", op([](auto& s) { return get_base_config(s); }), "GET", "/configs", ""},
        {"reload force", op([](auto& s) { return reload_config(s, "C:\\p\\a\"b.yaml", true); }),
         "PUT", "/configs?force=true", R"({"path":"C:\\p\\a\"b.yaml"})"},
        {"reload", op([](auto& s) { return reload_config(s, "/x.yaml", false); }), "PUT",
         "/configs?force=false", R"({"path":"/x.yaml"})"},
        {"connections", op([](auto& s) { return get_connections(s); }), "GET", "/connections", ""},
        {"close one", op([](auto& s) { return close_connection(s, "abc123"); }), "DELETE",
         "/connections/abc123", ""},
        {"close empty id", op([](auto& s) { return close_connection(s, ""); }), "DELETE",
         "/connections/", ""},
        {"close dotted id", op([](auto& s) { return close_connection(s, "../configs"); }), "DELETE",
         "/connections/%2E%2E%2Fconfigs", ""},
        {"close uuid",
         op([](auto& s) { return close_connection(s, "0b6f3c2e-9d1a-4c7e-8f00-1a2b3c4d5e6f"); }),
         "DELETE", "/connections/0b6f3c2e-9d1a-4c7e-8f00-1a2b3c4d5e6f", ""},
        {"close all", op([](auto& s) { return close_all_connections(s); }), "DELETE",
         "/connections", ""},
        {"proxies", op([](auto& s) { return get_proxies(s); }), "GET", "/proxies", ""},
        {"group", op([](auto& s) { return get_group_by_name(s, "HK-01 \xE2\x9C\x88/a.b"); }), "GET",
         "/group/HK%2D01%20%E2%9C%88%2Fa%2Eb", ""},
        {"proxy", op([](auto& s) { return get_proxy_by_name(s, "Proxy_1~"); }), "GET",
         "/proxies/Proxy%5F1%7E", ""},
        {"select", op([](auto& s) { return select_node_for_group(s, "Proxy", "DIRECT"); }), "PUT",
         "/proxies/Proxy", R"({"name":"DIRECT"})"},
        {"unfix", op([](auto& s) { return unfixed_proxy(s, "\xE2\x9C\x88"); }), "DELETE",
         "/proxies/%E2%9C%88", ""},
        {"rule providers", op([](auto& s) { return get_rule_providers(s); }), "GET",
         "/providers/rules", ""},
        {"proxy providers", op([](auto& s) { return get_proxy_providers(s); }), "GET",
         "/providers/proxies", ""},
    };
    for (auto& c : cases) {
        core().reset();
        run(c.call(state()));
        auto rec = requests();
        ASSERT_EQ(rec.size(), 1u) << c.name;
        auto& r = rec[0];
        EXPECT_EQ(r["method"], c.method) << c.name;
        EXPECT_EQ(r["target"], c.target) << c.name;
        EXPECT_EQ(r["body"], c.body) << c.name;
        EXPECT_EQ(header_of(r, "Host"), "localhost") << c.name;
        EXPECT_EQ(header_of(r, "Content-Type"), "application/json") << c.name;
        EXPECT_EQ(header_of(r, "Authorization"), tcp() ? "Bearer " + kSecret : "<absent>")
            << c.name;
        EXPECT_EQ(r["transport"], tcp() ? "tcp" : "unix") << c.name;
    }
}

TEST_P(RestTest, VersionDecoding) {
    core().script({{"path", "/version"},
                   {"body", R"( {"meta":true,"version":"v1.19","premium":false,"x":{"a":1}} )"}});
    auto v = run(get_version(state()));
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_TRUE(v->meta);
    EXPECT_EQ(v->version, "v1.19");
    EXPECT_EQ(v->to_json().dump(),
              R"({"meta":true,"version":"v1.19","premium":false,"x":{"a":1}})");

    core().script({{"path", "/version"}, {"body", "{}"}});
    v = run(get_version(state()));
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->meta);
    EXPECT_EQ(v->version, "");

    for (std::string bad : {R"({"version":null})", R"({"meta":"true"})", R"(["v"])", "",
                            R"({"meta":true,"meta":false})", R"({"version":"a"} x)"}) {
        core().script({{"path", "/version"}, {"body", bad}});
        auto r = run(get_version(state()));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind(), ErrorKind::HttpClient) << bad;
        EXPECT_NE(r.error().display().find("error decoding response body for url (http://"),
                  std::string::npos)
            << r.error().display();
    }
}

TEST_P(RestTest, RecordReplies) {
    core().script(Json::array({
        {{"path", "/proxies"},
         {"body",
          R"({"proxies":{"A":{"name":"A","type":"Selector"},"B":{"name":"B"}},"extra":1})"}},
        {{"path", "/providers/rules"}, {"body", "{}"}},
        {{"path", "/configs"}, {"body", R"({"mixed-port":7897,"mode":"rule"})"}},
        {{"path", "/group/G"}, {"body", R"({"name":"G","now":"A"})"}},
    }));
    auto proxies = run(get_proxies(state()));
    ASSERT_TRUE(proxies) << proxies.error().display();
    ASSERT_EQ(proxies->proxies.size(), 2u);
    ASSERT_TRUE(proxies->proxies.find("A"));
    EXPECT_EQ(
        commands::serialize_proxy(*proxies->proxies.find("A")).find("\"type\":\"Selector\"") !=
            std::string::npos,
        true);
    auto rules = run(get_rule_providers(state()));
    ASSERT_TRUE(rules) << rules.error().display();
    EXPECT_TRUE(rules->providers.empty());
    auto config = run(get_base_config(state()));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->mixed_port, 7897);
    auto group = run(get_group_by_name(state(), "G"));
    ASSERT_TRUE(group) << group.error().display();
    EXPECT_EQ(group->now, "A");

    for (std::string bad : {"", "[]", R"({"proxies":[]})", R"({"proxies":{},"proxies":{}})",
                            R"({"proxies":{"A":[1]}})"}) {
        core().script({{"path", "/proxies"}, {"body", bad}});
        auto r = run(get_proxies(state()));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind(), ErrorKind::HttpClient) << bad;
    }
    core().script({{"path", "/connections"}, {"body", "[1]"}});
    EXPECT_EQ(run(get_connections(state())).error().kind(), ErrorKind::HttpClient);
}

// Replies as the core writes them: Go's nil lists as null, rules with and without an index
// (newer cores add it), a reply past 2,048 bytes chunked.
TEST_P(RestTest, TheCoresNullsAndChunkedRepliesAreRead) {
    std::string many = R"({"proxies":{)";
    for (int i = 0; i < 40; ++i)
        many += fmt::format(R"({}"n{}":{{"name":"n{}","type":"Shadowsocks","udp":false,)"
                            R"("history":[],"alive":true}})",
                            i ? "," : "", i, i);
    many += "}}\n";
    ASSERT_GT(many.size(), 2048u);
    core().script(Json::array({
        {{"path", "/configs"},
         {"body", R"({"port":0,"socks-port":0,"mixed-port":7897,"authentication":null,)"
                  R"("skip-auth-prefixes":null,"lan-allowed-ips":["0.0.0.0/0","::/0"],)"
                  R"("lan-disallowed-ips":null,"allow-lan":false,"mode":"rule"})"
                  "\n"}},
        {{"path", "/connections"},
         {"body", R"({"downloadTotal":0,"uploadTotal":0,"connections":null,"memory":0})"
                  "\n"}},
        {{"path", "/rules"},
         {"body", R"({"rules":[{"type":"Match","payload":"","proxy":"DIRECT","size":-1},)"
                  R"({"index":3,"type":"GeoIP","payload":"CN","proxy":"DIRECT","size":12}]})"
                  "\n"}},
        {{"path", "/proxies"}, {"body", many}},
    }));
    auto config = run(get_base_config(state()));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->authentication, std::nullopt);
    EXPECT_EQ(config->skip_auth_prefixes, std::nullopt);
    EXPECT_EQ(config->lan_disallowed_ips, std::nullopt);
    EXPECT_EQ(config->lan_allowed_ips, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
    auto connections = run(get_connections(state()));
    ASSERT_TRUE(connections) << connections.error().display();
    EXPECT_EQ(connections->connections, std::nullopt);
    auto rules = run(get_rules(state()));
    ASSERT_TRUE(rules) << rules.error().display();
    ASSERT_EQ(rules->rules.size(), 2u);
    EXPECT_EQ(rules->rules[0].proxy, "DIRECT");
    EXPECT_EQ(rules->rules[0].index, 0);
    EXPECT_EQ(rules->rules[1].index, 3);
    EXPECT_EQ(rules->rules[1].size, 12);
    auto proxies = run(get_proxies(state()));
    ASSERT_TRUE(proxies) << proxies.error().display();
    EXPECT_EQ(proxies->proxies.size(), 40u);
}

TEST_P(RestTest, FailureStatusesCarryTheCoresMessageOrTheTemplate) {
    struct Case {
        unsigned status;
        std::string body;
        std::string display_prefix;
        bool exact;
    } cases[] = {
        {400, R"({"message":"bad name","code":1})", "Failed Response, bad name", true},
        {404, R"({})", "Failed Response, ", true},
        {503, R"(["busy"])", "Failed Response, busy", true},
        // A body that is no JSON is described, never reported as a decoding failure.
        {500, "plain text\n",
         "Failed Response, get proxy[P] failed, the core answered 500: plain text", true},
        {500, "", "Failed Response, get proxy[P] failed, the core answered 500", true},
        // A long body is cut before a character, never inside one.
        {500, std::string(199, 'x') + "\xE4\xB8\xADtail",
         "Failed Response, get proxy[P] failed, the core answered 500: " + std::string(199, 'x'),
         true},
        {404, "404 page not found\n",
         "Failed Response, get proxy[P] failed, not supported by this core", true},
        {404, R"({"message":"Resource not found"})", "Failed Response, Resource not found", true},
        {500, R"({"message":1})", "Failed Response, get proxy[P] failed, ", false},
        {500, R"({"message":"a","message":"b"})", "Failed Response, get proxy[P] failed, ", false},
        {300, R"({"message":"moved"})", "Failed Response, moved", true},
    };
    for (auto& c : cases) {
        core().script({{"path", "/proxies/P"}, {"status", c.status}, {"body", c.body}});
        auto r = run(get_proxy_by_name(state(), "P"));
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().kind(), ErrorKind::FailedResponse);
        if (c.exact) {
            EXPECT_EQ(r.error().display(), c.display_prefix);
        } else {
            EXPECT_EQ(r.error().display().rfind(c.display_prefix, 0), 0u) << r.error().display();
        }
    }
    // The template names the caller's text, not its encoded form.
    core().script({{"path", "/group/HK%2D01%20%E2%9C%88%2Fa%2Eb"}, {"status", 500}, {"body", "x"}});
    auto g = run(get_group_by_name(state(), "HK-01 \xE2\x9C\x88/a.b"));
    EXPECT_EQ(
        g.error().display().rfind("Failed Response, get group[HK-01 \xE2\x9C\x88/a.b] failed, ", 0),
        0u);
    core().script({{"method", "PUT"}, {"path", "/proxies/G"}, {"status", 500}, {"body", "x"}});
    auto s = run(select_node_for_group(state(), "G", "N"));
    EXPECT_EQ(s.error().display().rfind("Failed Response, select node[N] for group[G] failed, ", 0),
              0u);
}

TEST_P(RestTest, OperationsWithoutRecordsNeverReadTheBody) {
    struct Case {
        unsigned status;
        std::string body;
    } cases[] = {{204, ""}, {200, "not json at all"}, {299, "{"}};
    for (auto& c : cases) {
        core().script(Json::array({{{"method", "DELETE"},
                                    {"path", "/connections"},
                                    {"status", c.status},
                                    {"body", c.body}},
                                   {{"method", "DELETE"},
                                    {"path", "/proxies/G"},
                                    {"status", c.status},
                                    {"body", c.body}}}));
        EXPECT_TRUE(run(close_all_connections(state()))) << c.status;
        EXPECT_TRUE(run(unfixed_proxy(state(), "G"))) << c.status;
    }
    core().script({{"path", "/version"}, {"status", 200}, {"body", ""}});
    EXPECT_EQ(run(get_version(state())).error().kind(), ErrorKind::HttpClient);
}

TEST_P(RestTest, UnreachableCoreAndMissingHost) {
    auto s = make_state(GetParam());
    if (tcp()) {
        update_external_host(*s, std::nullopt);
        auto r = run(get_version(*s));
        EXPECT_EQ(r.error().display(), "Missing external_host parameter");
        update_external_host(*s, "127.0.0.1");
        update_external_port(*s, 1);  // nothing listens there
    } else {
        ASSERT_TRUE(update_socket_path(*s, core().socket_path() + ".missing"));
    }
    auto r = run(get_version(*s));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::HttpClient);
    EXPECT_NE(r.error().display().find("error sending request for url"), std::string::npos);
    EXPECT_TRUE(requests().empty());
}

// The core checks no secret on its socket, so only a socket this user (or root, the
// service) serves is spoken to: one that another account listens on is refused at once.
TEST_P(RestTest, ASocketAnotherAccountServesIsRefused) {
    if (tcp()) GTEST_SKIP() << "a peer's account is known only on the local socket";
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the account nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    char dir[] = "/tmp/tw-peer-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ASSERT_EQ(::chown(dir, uid, gid), 0);
    const std::string path = std::string(dir) + "/core.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(9);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 8) != 0)
            ::_exit(10);
        ::chmod(path.c_str(), 0666);
        if (::write(ready[1], "r", 1) != 1) ::_exit(11);
        // Holds every connection open and answers nothing.
        for (;;)
            if (::accept(fd, nullptr, nullptr) < 0) ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    const auto stop = [&] {
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
        std::filesystem::remove_all(dir);
    };
    if (!listening) {
        stop();
        FAIL() << "the other account's socket did not listen";
    }
    auto s = make_state(GetParam());
    ASSERT_TRUE(update_socket_path(*s, path));
    auto r = run(get_version(*s));
    stop();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("Permission denied"), std::string::npos)
        << r.error().display();
}

TEST_P(RestTest, WrongSecretIsTheCoresRefusal) {
    if (!tcp()) GTEST_SKIP() << "the secret travels only over TCP";
    update_secret(state(), std::string("wrong"));
    auto r = run(get_version(state()));
    EXPECT_EQ(r.error().display(), "Failed Response, Unauthorized");
    update_secret(state(), std::nullopt);
    run(get_version(state()));
    EXPECT_EQ(header_of(requests().back(), "Authorization"), "<absent>");
}

TEST_P(RestTest, TimeOutEndsTheCallWithoutARetry) {
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    core().script(Json::array({{{"path", "/version"}, {"hang", true}},
                               {{"method", "PUT"}, {"path", "/configs"}, {"hang", true}}}));

    auto version = start(get_version(state()));
    ASSERT_TRUE(eventually([&] { return requests().size() == 1; }));
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    clock.advance(std::chrono::seconds(5));
    auto r = version.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::HttpClient);
    EXPECT_NE(r.error().display().find("timed out"), std::string::npos);

    // The reload waits up to a minute; five seconds do not end it.
    auto reload = start(reload_config(state(), "/x.yaml", true));
    ASSERT_TRUE(eventually([&] { return requests().size() == 2; }));
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    clock.advance(std::chrono::seconds(5));
    core().script({{"path", "/version"}, {"body", "{}"}});
    auto probe = start(get_version(state()));
    ASSERT_TRUE(eventually([&] { return requests().size() == 3; }));
    ASSERT_TRUE(eventually(
        [&] { return probe.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(probe.get());
    EXPECT_EQ(reload.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock.advance(std::chrono::seconds(55));
    EXPECT_EQ(reload.get().error().kind(), ErrorKind::HttpClient);

    EXPECT_EQ(requests().size(), 3u);  // each call sent exactly once
}

TEST_P(RestTest, RequestsInFlightKeepTheirSnapshot) {
    core().script({{"path", "/version"}, {"delay_ms", 50}, {"body", R"({"version":"old"})"}});
    auto first = start(get_version(state()));
    ASSERT_TRUE(eventually([&] { return requests().size() == 1; }));
    update_secret(state(), std::string("changed"));
    EXPECT_TRUE(first.get());  // sent with the secret it started with
    auto second = run(get_version(state()));
    if (tcp()) {
        EXPECT_EQ(second.error().display(), "Failed Response, Unauthorized");
    } else {
        EXPECT_TRUE(second);
    }
}

TEST_P(RestTest, ManyConcurrentCallsShareThePool) {
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) ids.push_back("id" + std::to_string(i));
    std::vector<std::future<Result<void>>> calls;
    for (auto& id : ids) calls.push_back(start(close_connection(state(), id)));
    for (auto& c : calls) EXPECT_TRUE(c.get());
    EXPECT_EQ(requests().size(), 40u);
    auto client = load_settings(state())->client;
    EXPECT_LE(client->idle_connections(), 40u);
    EXPECT_GE(client->idle_connections(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Transports, RestTest,
                         ::testing::Values(Protocol::LocalSocket, Protocol::Http), transport_name);

}  // namespace
}  // namespace dravlin::it
