#include "lib/server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/clock.hpp"
#include "core/runstate/state.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/raw_socket.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app_lib::server;
using tw_test::read_file;

TEST(SingletonRecord, WrittenCompactAndReadInEveryAcceptedForm) {
    EXPECT_EQ(record_json({8080, "ab"}), R"({"port":8080,"token":"ab"})");
    struct Case {
        const char* text;
        std::optional<SingletonRecord> want;
    };
    const Case cases[] = {
        {R"({"port":1,"token":"t"})", SingletonRecord{1, "t"}},
        {" {\n \"token\" : \"t\", \"port\": 65535, \"other\": [1] } ", SingletonRecord{65535, "t"}},
        {R"([0, "t"])", SingletonRecord{0, "t"}},
        {R"({"port":65536,"token":"t"})", std::nullopt},
        {R"({"port":-1,"token":"t"})", std::nullopt},
        {R"({"port":1})", std::nullopt},
        {R"({"token":"t"})", std::nullopt},
        {R"({"port":1,"port":2,"token":"t"})", std::nullopt},
        {R"({"port":"1","token":"t"})", std::nullopt},
        {R"({"port":1,"token":5})", std::nullopt},
        {R"({"port":1,"token":"t"} x)", std::nullopt},
        {R"({"port":1.5,"token":"t"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_record(c.text);
        if (c.want) {
            ASSERT_TRUE(got) << c.text << ": " << got.error().chained();
            EXPECT_EQ(*got, *c.want) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(SingletonRecord, PersistedPrivatelyAndReadBackOnlyWhenPrivateAndOrdinary) {
    tw_test::ScratchDir dir;
    const fs::path rec = dir.path() / "sub" / "singleton-instance.json";
    ASSERT_TRUE(persist_singleton_record(rec, {4242, std::string(64, 'a')}));
    EXPECT_EQ(read_file(rec), R"({"port":4242,"token":")" + std::string(64, 'a') + "\"}");
    EXPECT_EQ(mode_of(rec), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(rec.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left";
    ASSERT_TRUE(read_instance_record(rec));

    // A leftover temporary file from an earlier failed write does not disturb the next one.
    { std::ofstream(rec.parent_path() / "singleton-instance.json.tmp-1-0123456789abcdef") << "x"; }
    ASSERT_TRUE(persist_singleton_record(rec, {1, "b"}));
    EXPECT_EQ(read_instance_record(rec)->port, 1);

    fs::permissions(rec, fs::perms::group_read, fs::perm_options::add);
    EXPECT_FALSE(read_instance_record(rec)) << "readable by others";
    fs::permissions(rec, fs::perms::group_read, fs::perm_options::remove);

    const fs::path link = dir.path() / "link.json";
    fs::create_symlink(rec, link);
    EXPECT_FALSE(read_instance_record(link));
    fs::create_directory(dir.path() / "d.json");
    auto d = read_instance_record(dir.path() / "d.json");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "singleton record is not an ordinary file");
    EXPECT_FALSE(read_instance_record(dir.path() / "missing.json"));
}

TEST(SingletonLock, OnlyOneOpenFileHoldsItAndOddFilesAreRefused) {
    tw_test::ScratchDir dir;
    const fs::path lock = dir.path() / "a" / "singleton-instance.lock";
    auto first = open_current_user_lock(lock);
    ASSERT_TRUE(first) << first.error().chained();
    EXPECT_EQ(mode_of(lock), 0600u);
    auto second = open_current_user_lock(lock);
    ASSERT_TRUE(second);
    EXPECT_EQ(try_lock(*first), true);
    EXPECT_EQ(try_lock(*second), false);
    *first = FileHandle();  // the holder ends
    EXPECT_EQ(try_lock(*second), true);

    // An existing lock that others could read is made private again.
    const fs::path loose = dir.path() / "loose.lock";
    { std::ofstream(loose) << ""; }
    fs::permissions(loose, fs::perms::all);
    ASSERT_TRUE(open_current_user_lock(loose));
    EXPECT_EQ(mode_of(loose), 0600u);

    const fs::path link = dir.path() / "link.lock";
    fs::create_symlink(loose, link);
    const fs::path hard = dir.path() / "hard.lock";
    fs::create_hard_link(loose, hard);
    for (const auto& p : {link, hard}) {
        auto r = open_current_user_lock(p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().message(), "current-user lock is not an ordinary, single-link file");
    }
    fs::create_directory(dir.path() / "dir.lock");
    auto r = open_current_user_lock(dir.path() / "dir.lock");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to open current-user lock file");
}

TEST(HandOverTarget, OnlyOurSchemesAreForwardedAsDeepLinks) {
    struct Case {
        std::vector<std::string> args;
        const char* path;
        std::optional<std::string> param;
    };
    const Case cases[] = {
        {{}, "/commands/visible", std::nullopt},
        {{"ruruv://install-config?url=x"}, "/commands/scheme", "ruruv://install-config?url=x"},
        {{"tarnwick://install-config?url=x", "more"},
         "/commands/scheme",
         "tarnwick://install-config?url=x"},
        {{"ruruv:"}, "/commands/scheme", "ruruv:"},
        {{"RURUV://x"}, "/commands/visible", std::nullopt},
        {{"ruruv"}, "/commands/visible", std::nullopt},
        {{"https://example.test"}, "/commands/visible", std::nullopt},
        {{"C:/file.yaml", "ruruv://x"}, "/commands/visible", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = hand_over_target(c.args);
        EXPECT_EQ(t.path, c.path);
        EXPECT_EQ(t.param, c.param);
    }
}

const std::string kToken(64, 'f');

TEST(EmbeddedRoutes, StartNothingBeforeTheApplicationIsReady) {
    tw_test::TestServerRoutes routes;
    InstanceServer server(routes);
    routes.pac_fn = [] { return std::optional<std::string>("x"); };
    routes.scheme_fn = [](std::string) { ADD_FAILURE() << "a scheme was handed over"; };
    auto route = [&](std::string target, std::optional<std::string> token) {
        return route_request({std::move(target), std::move(token)}, kToken, routes,
                             server.app_ready());
    };
    routes.running = false;
    EXPECT_EQ(route("/commands/visible", kToken).status, 503);
    EXPECT_EQ(route("/commands/visible", kToken).body, "starting");
    EXPECT_EQ(route("/commands/scheme?param=ruruv%3A%2F%2Fx", kToken).status, 503);
    EXPECT_EQ(route("/commands/pac", std::nullopt).status, 503);
    EXPECT_EQ(route("/commands/pac", std::nullopt).body, "PAC endpoint is inactive");
    EXPECT_EQ(route("/commands/pac", std::nullopt).content_type, "");
}

TEST(EmbeddedRoutes, AnswerByTokenPathReadinessAndPacState) {
    std::promise<std::string> scheme;
    tw_test::TestServerRoutes routes;
    InstanceServer server(routes);
    std::optional<std::string> stored;
    routes.pac_fn = [&] { return stored; };
    routes.scheme_fn = [&](std::string p) { scheme.set_value(std::move(p)); };
    tw_test::test_runtime();  // the routes start their work on the runtime

    auto route = [&](std::string target, std::optional<std::string> token) {
        return route_request({std::move(target), std::move(token)}, kToken, routes,
                             server.app_ready());
    };
    server.set_app_ready();
    routes.running = true;
    struct Case {
        std::string target;
        std::optional<std::string> token;
        unsigned status;
    };
    std::string upper = kToken;
    upper[0] = 'F';
    const Case cases[] = {
        {"/commands/visible", kToken, 200},
        {"/commands/visible", std::nullopt, 404},
        {"/commands/visible", "", 404},
        {"/commands/visible", upper, 404},
        {"/commands/visible/", kToken, 404},
        {"/commands/visible/x", kToken, 404},
        {"/commands/visible", std::string("\x01") + "bad", 400},
        {"/commands/scheme", kToken, 400},
        {"/commands/scheme?other=1", kToken, 400},
        {"/commands/scheme?param=a&param=b", kToken, 400},
        {"/commands/scheme?param=%zz", kToken, 400},
        {"/commands/scheme?param=x", std::nullopt, 404},
        {"/commands/pac", "anything", 200},
        {"/commands/pac/", std::nullopt, 404},
        {"/other", kToken, 404},
    };
    for (const auto& c : cases) EXPECT_EQ(route(c.target, c.token).status, c.status) << c.target;

    auto ok = route(
        "/commands/scheme?param=ruruv%3A%2F%2Finstall-config%3Furl%3Dhttps%253A%252F%252Fa+b&x=1",
        kToken);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "ok");
    EXPECT_EQ(ok.content_type, "text/plain; charset=utf-8");
    auto got = scheme.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(got.get(), "ruruv://install-config?url=https%3A%2F%2Fa b");

    // A link as the body of a POST, with the token; an empty or unreadable one is refused.
    auto post = [&](std::string body, std::optional<std::string> token) {
        return route_request({"/commands/scheme", std::move(token), "POST", std::move(body)},
                             kToken, routes, server.app_ready());
    };
    EXPECT_EQ(post("", kToken).status, 400);
    EXPECT_EQ(post("ruruv://\xff", kToken).status, 400);
    EXPECT_EQ(post("ruruv://x", std::nullopt).status, 404);

    auto pac = route("/commands/pac", std::nullopt);
    EXPECT_EQ(pac.content_type, "application/x-ns-proxy-autoconfig");
    EXPECT_EQ(pac.body,
              "function FindProxyForURL(url, host) {\n"
              "  return \"PROXY 127.0.0.1:7897; SOCKS5 127.0.0.1:7897; DIRECT;\";\n"
              "}\n");
    EXPECT_EQ(builtin_pac_script().size(), 121u);
    stored = "no placeholder";
    EXPECT_EQ(route("/commands/pac", std::nullopt).body, "no placeholder");
    stored = "";
    EXPECT_EQ(route("/commands/pac", std::nullopt).status, 200);
    EXPECT_EQ(route("/commands/pac", std::nullopt).body, "");
    routes.port = 7000;
    stored = "PROXY 127.0.0.1:%mixed-port%";
    EXPECT_EQ(route("/commands/pac", std::nullopt).body, "PROXY 127.0.0.1:7000");
}

// The whole road of the gate, in one test.
TEST(SingletonGate, FirstInstanceServesAndASecondHandleHandsOver) {
    tw_test::TempAppHome home;
    tw_test::test_runtime();
    tw_test::TestServerRoutes routes;
    InstanceServer server(routes);
    EXPECT_FALSE(server.embedded_server_port());
    EXPECT_EQ(server.get_embedded_server_port().error().message(),
              "embedded server port is not initialized");
    // The previous run's port is taken again when free.
    std::uint16_t previous = 0;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
        previous = a.local_endpoint().port();
    }
    ASSERT_TRUE(
        persist_singleton_record(home.path() / "singleton-instance.json", {previous, "old"}));
    auto probe = tw_test::block_on(server.acquire_singleton());
    ASSERT_TRUE(probe) << probe.error().chained();
    EXPECT_EQ(*probe, SingletonOutcome::Primary);
    const fs::path record_path = home.path() / "singleton-instance.json";
    auto record = read_instance_record(record_path);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->port, previous);
    EXPECT_EQ(server.embedded_server_port(), previous);
    EXPECT_EQ(record->token.size(), 64u);

    std::promise<void> restored;
    routes.restore_fn = [&] { restored.set_value(); };
    auto other = open_current_user_lock(home.path() / "singleton-instance.lock");
    ASSERT_TRUE(other);
    EXPECT_EQ(try_lock(*other), false);
    const auto far = base::steady_now() + std::chrono::hours(1);
    server.set_app_ready();
    auto done = tw_test::block_on(notify_running_instance(far, *other, record_path, {}));
    EXPECT_EQ(done.kind, Attempt::Kind::Done);
    EXPECT_TRUE(done.accepted);
    EXPECT_EQ(restored.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // A link far longer than a request line may be reaches the first instance whole.
    std::promise<std::string> linked;
    routes.scheme_fn = [&](std::string link) { linked.set_value(std::move(link)); };
    const std::string long_link = "ruruv://install-config?url=https%3A%2F%2Fsub.test%2F" +
                                  std::string(120 * 1024, 'a') + "&name=%C3%A9+x";
    auto handed = tw_test::block_on(notify_running_instance(far, *other, record_path, {long_link}));
    EXPECT_EQ(handed.kind, Attempt::Kind::Done);
    EXPECT_TRUE(handed.accepted);
    auto got_link = linked.get_future();
    ASSERT_EQ(got_link.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(got_link.get(), long_link);

    // A record whose token the server refuses only ever gives another try.
    ASSERT_TRUE(persist_singleton_record(record_path, {record->port, std::string(64, '0')}));
    auto refused = tw_test::block_on(notify_running_instance(far, *other, record_path, {}));
    EXPECT_EQ(refused.kind, Attempt::Kind::Retry);
    EXPECT_EQ(refused.error->message(), "another app instance is starting");
    auto late =
        tw_test::block_on(notify_running_instance(base::steady_now(), *other, record_path, {}));
    EXPECT_EQ(late.kind, Attempt::Kind::Stop);

    server.shutdown_embedded_server();
    server.shutdown_embedded_server();  // a second stop changes nothing
}

template <class F>
bool eventually(F ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// Holds the first core_running() call until released, counts the calls that run, and
// notes any made after the server's stop returned (the mediator may be gone by then).
class HeldRoutes final : public Mediator {
  public:
    explicit HeldRoutes(std::string first_pac) : first_pac_(std::move(first_pac)) {}
    boost::asio::awaitable<void> restore_window() override { co_return; }
    boost::asio::awaitable<void> handle_scheme(std::string) override { co_return; }
    std::optional<std::string> pac_content() override {
        Call c(*this);
        return pac_calls_.fetch_add(1) == 0 ? first_pac_ : "small";
    }
    std::uint16_t mixed_port() override {
        Call c(*this);
        return 7897;
    }
    bool core_running() override {
        Call c(*this);
        if (!held_once_.exchange(true)) {
            held.set_value();
            release.get_future().wait();
        }
        return true;
    }
    void stopped() {
        inside_at_stop = inside_.load();
        retired_ = true;
    }

    std::promise<void> held, release;
    int inside_at_stop = -1;
    std::atomic<int> late_calls{0};

  private:
    struct Call {
        explicit Call(HeldRoutes& r) : routes(r) {
            if (routes.retired_) ++routes.late_calls;
            ++routes.inside_;
        }
        ~Call() { --routes.inside_; }
        HeldRoutes& routes;
    };
    const std::string first_pac_;
    std::atomic<int> inside_{0}, pac_calls_{0};
    std::atomic<bool> held_once_{false}, retired_{false};
};

std::size_t proc_max(const char* file) {
    std::ifstream in(file);
    std::size_t low = 0, def = 0, max = 0;
    in >> low >> def >> max;
    return max;
}

TEST(EmbeddedServer, StopWaitsForTheRoutesUnderWayAndLaterRequestsNeverReachTheMediator) {
    base::ManualClock clock;  // no deadline closes a connection here
    base::ScopedTimeSource use(clock);
    // An answer larger than both ends' socket buffers can hold keeps its connection writing.
    const std::size_t stuck = proc_max("/proc/sys/net/ipv4/tcp_rmem") +
                              proc_max("/proc/sys/net/ipv4/tcp_wmem") + (1 << 20);
    HeldRoutes routes(std::string(stuck, 'p'));
    InstanceServer server(routes);
    auto executor = tw_test::test_runtime().executor();
    boost::asio::ip::tcp::acceptor acceptor(executor, {boost::asio::ip::address_v4::loopback(), 0});
    const auto port = acceptor.local_endpoint().port();
    server.start_embedded_server(std::move(acceptor), "tok");

    // One request is inside the mediator when the stop comes.
    tw_test::RawSocket inside(port);
    ASSERT_TRUE(inside.send("GET /commands/pac HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(routes.held.get_future().wait_for(std::chrono::seconds(20)),
              std::future_status::ready);
    // Another is still writing its answer, a second request queued behind it.
    tw_test::RawSocket writing(port);
    ASSERT_TRUE(
        writing.send("GET /commands/pac HTTP/1.1\r\nHost: x\r\n\r\n"
                     "GET /commands/pac HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Its answer has begun, so it keeps the connection open.
    ASSERT_TRUE(eventually([&] { return writing.readable(); }));

    auto stop = std::async(std::launch::async, [&] {
        server.shutdown_embedded_server();
        routes.stopped();
    });
    // The listener closes after the stop shut the routes off from the mediator.
    EXPECT_TRUE(eventually([&] { return !tw_test::RawSocket(port).connected(); }));
    routes.release.set_value();
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(routes.inside_at_stop, 0) << "the stop returned while the mediator was called";

    // Both requests taken before the stop are answered in full.
    std::string first, second;
    ASSERT_TRUE(inside.read_until_closed(&first));
    EXPECT_TRUE(first.starts_with("HTTP/1.1 200")) << first.substr(0, 200);
    EXPECT_TRUE(first.ends_with("\r\n\r\nsmall"));
    ASSERT_TRUE(writing.read_until_closed(&second));
    ASSERT_TRUE(second.starts_with("HTTP/1.1 200")) << second.substr(0, 200);
    // The one read after the stop is answered without the mediator.
    const auto later = second.find("HTTP/1.1 ", stuck);
    ASSERT_NE(later, std::string::npos);
    EXPECT_TRUE(second.substr(later).starts_with("HTTP/1.1 503")) << second.substr(later, 200);
    EXPECT_TRUE(second.ends_with("\r\n\r\nPAC endpoint is inactive"));
    EXPECT_EQ(routes.late_calls.load(), 0);
}

TEST(EmbeddedServer, FloodsAndSlowCallersAreBoundedAndTheRoutesKeepAnswering) {
    base::ManualClock clock;
    base::ScopedTimeSource use(clock);
    utils::conn::Limits limits{4, std::chrono::seconds(10), std::chrono::seconds(10),
                               std::chrono::seconds(1)};
    tw_test::TestServerRoutes routes;
    InstanceServer server(routes, {.limits = limits});
    auto executor = tw_test::test_runtime().executor();
    boost::asio::ip::tcp::acceptor acceptor(executor, {boost::asio::ip::address_v4::loopback(), 0});
    const auto port = acceptor.local_endpoint().port();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    server.start_embedded_server(std::move(acceptor), "tok");
    routes.running = false;
    // Once served, the server holds its listener and nothing else.
    ASSERT_TRUE(
        tw_test::RawSocket(port).get_and_close("/commands/pac", host).starts_with("HTTP/1.1 503"));
    const std::size_t before = tw_test::open_descriptors();

    std::vector<tw_test::RawSocket> flood;
    for (int i = 0; i < 20; ++i) {
        flood.emplace_back(port);
        ASSERT_TRUE(flood.back().connected());
        if (i % 2) {
            ASSERT_TRUE(flood.back().send("GET /commands/pac HTTP/1.1\r\n"));
        }
    }
    const auto closed = [&] {
        return std::count_if(flood.begin(), flood.end(), [](auto& f) { return f.peer_closed(); });
    };
    // The oldest idle connections made room for the later ones. Only once every one of the
    // flood is in does a newcomer come: before, a later one could take its place in turn.
    EXPECT_TRUE(eventually([&] { return closed() >= 16; })) << closed();
    EXPECT_TRUE(
        tw_test::RawSocket(port).get_and_close("/commands/pac", host).starts_with("HTTP/1.1 503"));
    EXPECT_TRUE(eventually([&] {
        clock.advance(limits.sweep_period);
        return closed() == 20;
    }));

    // A caller that asks again and again and never reads is cut off at the write deadline.
    tw_test::RawSocket slow(port);
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "GET /commands/pac HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_TRUE(eventually([&] {
        slow.send_some(many);
        clock.advance(limits.sweep_period);
        return slow.peer_closed();
    }));
    EXPECT_TRUE(
        tw_test::RawSocket(port).get_and_close("/commands/pac", host).starts_with("HTTP/1.1 503"));

    flood.clear();
    slow.close();
    EXPECT_TRUE(eventually([&] { return tw_test::open_descriptors() <= before; }))
        << tw_test::open_descriptors() << " open, " << before << " before";
    server.shutdown_embedded_server();
}

}  // namespace
