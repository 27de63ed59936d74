// The download client against real local servers and a recording forward proxy.
#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"
#include "support/async.hpp"
#include "support/client_env.hpp"
#include "support/http_servers.hpp"
#include "support/neighbours.hpp"
#include "utils/network.hpp"
#include "utils/network_stream.hpp"

namespace net = utils::network;
using tw_test::block_on;
using tw_test::Reply;

namespace {

// Lookups of this name hang, as behind a resolver that never answers, until the test lets
// them go; every other name goes to the C library.
constexpr const char* kHangingName = "lookup-hangs.test";
struct HangingLookups {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
};
HangingLookups& hanging_lookups() {
    static HangingLookups h;
    return h;
}

}  // namespace

// The program's own definition comes before the C library's for the download client too.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
    if (node != nullptr && std::strcmp(node, kHangingName) == 0) {
        auto& h = hanging_lookups();
        std::unique_lock lock(h.mutex);
        ++h.started;
        h.changed.notify_all();
        // The bound only ends a lookup a failed test forgot.
        h.changed.wait_for(lock, std::chrono::minutes(5), [&h] { return h.released; });
        return EAI_NONAME;
    }
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}

namespace {

Reply ok(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Reply r;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

Reply redirect(std::string to) {
    Reply r;
    r.status = 302;
    r.reason = "Found";
    r.headers = {{"Location", std::move(to)}};
    return r;
}

class Network : public ::testing::Test {
  protected:
    base::Result<net::HttpResponse> get(std::string url, net::ClientSettings s = {}) {
        return block_on(net::send_request(url, std::move(s)));
    }
    tw_test::OwnClientEnv net_env{{.timeout_unit = std::chrono::milliseconds(100)}};
    tw_test::HttpServer server;
    tw_test::FakeProxySources sources;
    base::ScopedInstall<net::ProxySources> installed_sources{net::proxy_sources, sources};
};

}  // namespace

TEST_F(Network, CredentialsBecomeBasicHeaderAndLeaveTheUrl) {
    server.route("/sub", ok("proxies: []\n"));
    struct Case {
        std::string userinfo;
        std::optional<std::string> authorization;
    };
    const Case cases[] = {
        {"us%20er:p%40ss%3A@", "Basic dXMgZXI6cEBzczo="},  // "us er:p@ss:"
        {"alice@", "Basic YWxpY2U6"},                      // "alice:"
        {":secret@", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = server.url("/sub?token=t1").insert(7, c.userinfo);
        auto r = get(url);
        ASSERT_TRUE(r) << r.error().chained();
        EXPECT_EQ(r->status, 200);
        auto req = server.requests().back();
        EXPECT_EQ(req.target, "/sub?token=t1");
        EXPECT_EQ(req.header("authorization"), c.authorization) << c.userinfo;
        EXPECT_EQ(req.header("user-agent"), "tarnwick/v2.6.0");
    }
}

TEST_F(Network, ErrorStatusIsAnAnswerWithHeadersAndBody) {
    Reply r;
    r.status = 404;
    r.reason = "Not Found";
    r.headers = {{"X-Why", "gone"}};
    r.body = "nothing here";
    server.route("/missing", r);
    auto res = get(server.url("/missing"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->header("x-why"), "gone");
    EXPECT_EQ(res->body, "nothing here");
}

TEST_F(Network, BodyCapIsFourMebibytes) {
    server.route("/exact", ok(std::string(net::kResponseBodyCap, 'a')));
    server.route("/over", ok(std::string(net::kResponseBodyCap + 1, 'a')));
    auto exact = get(server.url("/exact"));
    ASSERT_TRUE(exact) << exact.error().chained();
    EXPECT_EQ(exact->body.size(), net::kResponseBodyCap);
    auto over = get(server.url("/over"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "Failed to read response body");
}

TEST_F(Network, BodyIsDecodedByCharsetOrByteOrderMark) {
    server.route("/latin1", ok("caf\xE9", {{"Content-Type", "text/plain; charset=ISO-8859-1"}}));
    server.route("/utf16", ok(std::string("\xFF\xFE"
                                          "h\0i\0",
                                          6)));
    server.route("/bad", ok("a\xFF"
                            "b",
                            {{"Content-Type", "text/yaml; charset=klingon"}}));
    EXPECT_EQ(get(server.url("/latin1"))->body, "caf\xC3\xA9");
    EXPECT_EQ(get(server.url("/utf16"))->body, "hi");
    EXPECT_EQ(get(server.url("/bad"))->body,
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(Network, UserAgentRules) {
    server.route("/ua", ok("x"));
    net::ClientSettings empty;
    empty.user_agent = "";
    ASSERT_TRUE(get(server.url("/ua"), empty));
    EXPECT_EQ(server.requests().back().header("user-agent"), "");

    net::ClientSettings bad;
    bad.user_agent = "evil\nX-Injected: 1";
    auto r = get(server.url("/ua"), bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(server.requests().size(), 1u);  // nothing sent
}

TEST_F(Network, TenRedirectsAreFollowedTheEleventhFails) {
    for (int i = 0; i < 11; ++i)
        server.route("/r" + std::to_string(i), redirect("/r" + std::to_string(i + 1)));
    server.route("/r11", ok("proxies: []\n"));
    auto ten = get(server.url("/r1"));
    ASSERT_TRUE(ten) << ten.error().chained();
    EXPECT_EQ(ten->body, "proxies: []\n");
    auto eleven = get(server.url("/r0"));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().message(), "Request failed");
}

// The WebDAV client's rule: four redirects are followed, the fifth fails.
TEST_F(Network, WebdavRedirectRuleFollowsFourRedirects) {
    for (int i = 0; i < 5; ++i)
        server.route("/w" + std::to_string(i), redirect("/w" + std::to_string(i + 1)));
    server.route("/w5", ok("<multistatus/>"));
    auto send = [&](std::string path) {
        net::RawRequest request;
        request.method = "PROPFIND";
        request.url = server.url(path);
        return block_on(net::send_raw(net::ClientSettings{}, std::move(request)));
    };
    auto four = send("/w1");
    ASSERT_TRUE(four) << four.error().error.chained();
    EXPECT_EQ(four->status, 200);
    auto fifth = send("/w0");
    ASSERT_FALSE(fifth.has_value());
    EXPECT_EQ(fifth.error().error.message(), "重定向次数过多");
}

TEST_F(Network, CredentialsDoNotFollowARedirectToAnotherHost) {
    tw_test::HttpServer other;
    other.route("/final", ok("proxies: []\n"));
    server.route("/hop", redirect(other.url("/final")));
    server.route("/same", redirect("/final"));
    server.route("/final", ok("proxies: []\n"));

    auto r = get(server.url("/hop").insert(7, "user:pw@"));
    ASSERT_TRUE(r) << r.error().chained();
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].header("authorization"), std::nullopt);

    ASSERT_TRUE(get(server.url("/same").insert(7, "user:pw@")));
    EXPECT_EQ(server.requests().back().header("authorization"), "Basic dXNlcjpwdw==");
}

TEST_F(Network, FailuresBeforeAndDuringTheBody) {
    Reply stall_headers;
    stall_headers.mode = Reply::Mode::StallHeaders;
    Reply stall_body = ok("proxies: []\n");
    stall_body.mode = Reply::Mode::StallBody;
    Reply truncated = ok(std::string(1000, 'x'));
    truncated.mode = Reply::Mode::Truncated;
    server.route("/stall-headers", stall_headers);
    server.route("/stall-body", stall_body);
    server.route("/truncated", truncated);

    net::ClientSettings quick;
    quick.timeout_seconds = 2;  // 200 ms with the test unit
    struct Case {
        std::string path;
        std::string message;
    };
    for (const Case& c : {Case{"/stall-headers", "Request failed"},
                          Case{"/stall-body", "Failed to read response body"},
                          Case{"/truncated", "Failed to read response body"}}) {
        auto r = get(server.url(c.path), quick);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().message(), c.message) << r.error().chained();
        ASSERT_NE(r.error().cause(), nullptr);
    }
    auto refused = get(fmt::format("http://127.0.0.1:{}/x", tw_test::closed_port()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Request failed");
}

TEST_F(Network, ProxyChoices) {
    server.route("/sub", ok("proxies: []\n"));
    tw_test::ForwardProxy core;
    tw_test::ForwardProxy system;
    sources.mixed = [&] { return core.port(); };
    bool system_enabled = true;
    sources.system = [&]() -> base::Result<net::SystemProxy> {
        return net::SystemProxy{"127.0.0.1", system.port(), system_enabled};
    };
    // The environment's proxy is ignored on the direct route.
    ::setenv("http_proxy", fmt::format("http://127.0.0.1:{}", system.port()).c_str(), 1);
    net::ClientSettings direct;
    ASSERT_TRUE(get(server.url("/sub"), direct));
    ::unsetenv("http_proxy");
    EXPECT_TRUE(system.log().empty());

    net::ClientSettings via_core;
    via_core.proxy = net::ProxyChoice::LocalCore;
    ASSERT_TRUE(get(server.url("/sub"), via_core));
    EXPECT_EQ(core.log(), std::vector<std::string>{"GET " + server.url("/sub")});

    net::ClientSettings via_system;
    via_system.proxy = net::ProxyChoice::System;
    ASSERT_TRUE(get(server.url("/sub"), via_system));
    EXPECT_EQ(system.log().size(), 1u);

    system_enabled = false;
    ASSERT_TRUE(get(server.url("/sub"), via_system));
    sources.system = []() -> base::Result<net::SystemProxy> {
        return base::fail("proxy store unreadable");
    };
    ASSERT_TRUE(get(server.url("/sub"), via_system));
    EXPECT_EQ(system.log().size(), 1u);
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(Network, FetchBytesStatusAndLimit) {
    Reply empty;
    empty.status = 204;
    empty.reason = "No Content";
    server.route("/empty", empty);
    Reply multiple;
    multiple.status = 300;
    multiple.reason = "Multiple Choices";
    multiple.body = "pick one";
    server.route("/multiple", multiple);
    server.route("/blob", ok(std::string(1000, 'b')));

    auto fetch = [&](std::string path, std::uint64_t limit) {
        return block_on(
            net::fetch_bytes(server.url(path), limit, 5, net::ProxyChoice::None, false));
    };
    auto e = fetch("/empty", 10);
    ASSERT_TRUE(e) << e.error().chained();
    EXPECT_TRUE(e->empty());
    auto m = fetch("/multiple", 10);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "request failed with status 300 Multiple Choices");
    auto exact = fetch("/blob", 1000);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 1000u);
    auto over = fetch("/blob", 999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "response exceeded the 999 byte limit");
}

namespace {

// Runs a request on the test runtime and hands back its end: the whole failure text, or
// none on success.
using Failure = std::optional<std::string>;
std::future<Failure> start(boost::asio::awaitable<Failure> request) {
    return boost::asio::co_spawn(tw_test::test_runtime().task_executor(), std::move(request),
                                 boost::asio::use_future);
}

template <class R>
Failure failure_of(const R& r) {
    if (r) return std::nullopt;
    if constexpr (std::is_same_v<std::decay_t<decltype(r.error())>, net::FetchFailure>)
        return r.error().error.chained();
    else
        return r.error().chained();
}

// Far beyond a stop's reaction (about a second); only ends a transfer that was not stopped.
constexpr auto kNotStopped = std::chrono::minutes(2);

}  // namespace

// Every way a request leaves the machine, each waiting on a server that never answers (no
// time limit of its own), ends with the stop's failure once the application stops; what
// starts afterwards fails at once and never reaches a server.
TEST_F(Network, AStopEndsTransfersInFlightAndRefusesLaterOnes) {
    Reply no_headers;
    no_headers.mode = Reply::Mode::StallHeaders;
    Reply no_body = ok(std::string(1000, 'x'));
    no_body.mode = Reply::Mode::StallBody;
    server.route("/no-headers", no_headers);
    server.route("/no-body", no_body);
    server.route("/ok", ok("proxies: []\n"));

    using Request = boost::asio::awaitable<Failure> (*)(std::string url);
    struct Case {
        const char* name;
        const char* path;
        Request request;
    };
    const Case cases[] = {
        {"send_request", "/no-headers",
         [](std::string url) -> boost::asio::awaitable<Failure> {
             net::ClientSettings settings;
             auto got = co_await net::send_request(url, settings);
             co_return failure_of(got);
         }},
        {"fetch_bytes", "/no-body",
         [](std::string url) -> boost::asio::awaitable<Failure> {
             auto got = co_await net::fetch_bytes(url, 1 << 20, std::nullopt,
                                                  net::ProxyChoice::None, false);
             co_return failure_of(got);
         }},
        {"send_raw PUT", "/no-headers",
         [](std::string url) -> boost::asio::awaitable<Failure> {
             net::RawRequest put;
             put.method = "PUT";
             put.url = url;
             put.body = std::string(100, 'u');
             net::ClientSettings settings;
             auto got = co_await net::send_raw(settings, std::move(put));
             co_return failure_of(got);
         }},
        {"send_plain", "/no-body",
         [](std::string url) -> boost::asio::awaitable<Failure> {
             net::PlainRequest get;
             get.url = url;
             auto got = co_await net::send_plain(std::move(get));
             co_return failure_of(got);
         }},
        {"stream_get_to", "/no-body",
         [](std::string url) -> boost::asio::awaitable<Failure> {
             net::ClientSettings settings;
             auto client = co_await net::build_http_client(settings);
             if (!client) co_return client.error().chained();
             std::string kept;
             std::function<bool(std::string_view)> sink = [&kept](std::string_view chunk) {
                 kept += chunk;
                 return true;
             };
             const net::StreamHooks hooks;
             auto job = [&] { return net::stream_get_to(**client, url, {}, 1 << 20, hooks, sink); };
             auto got = co_await base::spawn_blocking(std::move(job));
             if (got && !kept.empty()) co_return "a stream stopped mid-way kept " + kept;
             co_return failure_of(got);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::TransferStop stop;
        base::ScopedInstall<net::TransferStop> installed{net::transfer_stop, stop};
        const std::size_t before = server.requests().size();
        auto ended = start(c.request(server.url(c.path)));
        // The server has the request: the transfer is under way.
        ASSERT_TRUE(tw_test::eventually([&] { return server.requests().size() > before; }));
        stop.stop();
        ASSERT_EQ(ended.wait_for(kNotStopped), std::future_status::ready);
        const Failure failure = ended.get();
        ASSERT_TRUE(failure) << "a stopped transfer is no success";
        EXPECT_NE(failure->find(net::kStoppedText), std::string::npos) << *failure;

        const Failure later = block_on(c.request(server.url("/ok")));
        ASSERT_TRUE(later);
        EXPECT_NE(later->find(net::kStoppedText), std::string::npos) << *later;
        EXPECT_EQ(server.requests().size(), before + 1) << "nothing is sent after the stop";
    }
}

// A name lookup that never answers holds up neither a stop nor the request's time limit.
TEST_F(Network, AHangingNameLookupIsNotWaitedFor) {
    auto& h = hanging_lookups();
    auto lookups_started = [&h] {
        std::lock_guard lock(h.mutex);
        return h.started;
    };
    {
        std::lock_guard lock(h.mutex);
        h.released = false;
    }
    struct Release {
        HangingLookups& h;
        ~Release() {
            std::lock_guard lock(h.mutex);
            h.released = true;
            h.changed.notify_all();
        }
    } release{h};
    const std::string url = fmt::format("http://{}:1/sub", kHangingName);

    net::ClientSettings quick;
    quick.timeout_seconds = 2;  // 200 ms with the test unit
    const int before = lookups_started();
    auto timed =
        start([](std::string url, net::ClientSettings s) -> boost::asio::awaitable<Failure> {
            auto got = co_await net::send_request(url, std::move(s));
            co_return failure_of(got);
        }(url, quick));
    ASSERT_EQ(timed.wait_for(kNotStopped), std::future_status::ready);
    const Failure timed_out = timed.get();
    ASSERT_TRUE(timed_out);
    // On a loaded machine the resolver's thread can reach the lookup only after the limit.
    EXPECT_TRUE(tw_test::eventually([&] { return lookups_started() == before + 1; }));
    EXPECT_EQ(timed_out->find(net::kStoppedText), std::string::npos) << *timed_out;

    net::TransferStop stop;
    base::ScopedInstall<net::TransferStop> installed{net::transfer_stop, stop};
    auto stopped = start([](std::string url) -> boost::asio::awaitable<Failure> {
        net::ClientSettings settings;
        auto got = co_await net::send_request(url, settings);
        co_return failure_of(got);
    }(url));
    ASSERT_TRUE(tw_test::eventually([&] { return lookups_started() == before + 2; }));
    stop.stop();
    ASSERT_EQ(stopped.wait_for(kNotStopped), std::future_status::ready);
    const Failure failure = stopped.get();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find(net::kStoppedText), std::string::npos) << *failure;
}

class Tls : public Network {
  protected:
    tw_test::TestCa ca;
    tw_test::TestCa::Leaf leaf = ca.issue();
    tw_test::HttpServer https{leaf};
    tw_test::TestCa other_ca;
};

TEST_F(Tls, PlatformVerifierFirstThenBuiltInRoots) {
    https.route("/sub", ok("proxies: []\n"));
    auto fallback = [&] {
        return block_on(net::get_with_tls_fallback(5, std::nullopt, https.url("/sub"), false,
                                                   net::ProxyChoice::None));
    };
    // The platform trusts the test CA: one attempt.
    net_env->platform = {ca.ca_file().string(), std::nullopt};
    auto first = fallback();
    ASSERT_TRUE(first) << first.error().chained();
    EXPECT_EQ(https.requests().size(), 1u);

    // The platform does not, the built-in roots do: the second attempt succeeds.
    net_env->platform = {other_ca.ca_file().string(), std::nullopt};
    net_env->builtin_roots = ca.ca_pem();
    auto second = fallback();
    ASSERT_TRUE(second) << second.error().chained();
    EXPECT_EQ(second->body, "proxies: []\n");

    // Neither does: the fallback error with the second attempt as its only cause.
    net_env->builtin_roots = other_ca.ca_pem();
    auto both = fallback();
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().message(),
              "static webpki roots fallback failed after platform TLS verifier failed");
    ASSERT_NE(both.error().cause(), nullptr);
    EXPECT_EQ(both.error().cause()->message(), "Request failed");

    // Accepting invalid certificates needs no roots at all.
    auto lax = block_on(net::get_with_tls_fallback(5, std::nullopt, https.url("/sub"), true,
                                                   net::ProxyChoice::None));
    ASSERT_TRUE(lax) << lax.error().chained();
}

TEST_F(Tls, RevokedCertificateIsNotRetriedWithBuiltInRoots) {
    https.route("/sub", ok("proxies: []\n"));
    net_env->platform = {ca.ca_file().string(), ca.crl_file({leaf}).string()};
    net_env->builtin_roots = ca.ca_pem();  // would accept the certificate
    auto r = block_on(net::get_with_tls_fallback(5, std::nullopt, https.url("/sub"), false,
                                                 net::ProxyChoice::None));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Request failed");
    EXPECT_TRUE(net::is_revocation_error(r.error())) << r.error().chained();
    EXPECT_TRUE(https.requests().empty());
}

TEST_F(Tls, HttpsThroughTheProxyUsesConnect) {
    https.route("/sub", ok("proxies: []\n"));
    tw_test::ForwardProxy proxy;
    sources.mixed = [&] { return proxy.port(); };
    net_env->platform = {ca.ca_file().string(), std::nullopt};
    net::ClientSettings s;
    s.proxy = net::ProxyChoice::LocalCore;
    auto r = get(https.url("/sub"), s);
    ASSERT_TRUE(r) << r.error().chained();
    EXPECT_EQ(proxy.log(),
              std::vector<std::string>{fmt::format("CONNECT 127.0.0.1:{}", https.port())});
}

TEST_F(Tls, LegacyTlsServerGetsItsOwnMessageAndNoFallback) {
    tw_test::HttpServer legacy{ca.issue(), true};
    legacy.route("/sub", ok("proxies: []\n"));
    net_env->platform = {ca.ca_file().string(), std::nullopt};
    net_env->builtin_roots = ca.ca_pem();
    auto r = block_on(net::get_with_tls_fallback(5, std::nullopt, legacy.url("/sub"), false,
                                                 net::ProxyChoice::None));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Subscription server uses legacy TLS; only TLS 1.2/1.3 is supported. TLS 1.0/1.1 is "
              "insecure");
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), "Request failed");
    EXPECT_FALSE(net::is_tls_error(r.error()));
}
