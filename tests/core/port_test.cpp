#include "core/port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/ip/address.hpp>

#include "base/clock.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "generate/runtime.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"

namespace {

using core::listener::ListenerProbeOutcome;
using core::listener::ListenerTransport;

struct ScanCase {
    std::uint16_t current;
    std::set<std::uint16_t> busy;
    std::unordered_set<std::uint16_t> reserved;
    std::optional<std::uint16_t> expected;
    std::vector<std::uint16_t> first_probes;
};

TEST(MixedPortScan, OrderSkipsAndWraps) {
    ScanCase cases[] = {
        {7897, {}, {}, 7898, {7898}},
        {65535, {}, {}, 1025, {1025}},
        {80, {}, {}, 1025, {1025}},
        {1024, {1025}, {}, 1026, {1025, 1026}},
        // Reserved ports are skipped without a probe.
        {7897, {}, {7898}, 7899, {7899}},
        {7897, {7898, 7899}, {7900}, 7901, {7898, 7899, 7901}},
        // Below the current port only after the wrap.
        {65534, {65535}, {}, 1025, {65535, 1025}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.current);
        std::vector<std::uint16_t> probed;
        auto got = core::port::scan_fallback_port(c.reserved, c.current, [&](std::uint16_t p) {
            probed.push_back(p);
            return c.busy.contains(p) ? ListenerProbeOutcome::conflict(p, ListenerTransport::Tcp)
                                      : ListenerProbeOutcome::available();
        });
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(probed, c.first_probes);
    }
}

TEST(MixedPortScan, EveryPortTakenGivesNoneAfterOneFullRound) {
    std::vector<std::uint16_t> probed;
    int n = 0;
    auto got = core::port::scan_fallback_port({}, 7897, [&](std::uint16_t p) {
        if (probed.size() < 3) probed.push_back(p);
        ++n;
        // Undecidable and invalid candidates are skipped like taken ones.
        switch (n % 3) {
            case 0:
                return ListenerProbeOutcome::indeterminate("no table");
            case 1:
                return ListenerProbeOutcome::invalid("odd");
            default:
                return ListenerProbeOutcome::conflict(p, ListenerTransport::Udp);
        }
    });
    EXPECT_EQ(got, std::nullopt);
    EXPECT_EQ(n, 64511 - 1);  // the current port is counted but never probed
    EXPECT_EQ(probed, (std::vector<std::uint16_t>{7898, 7899, 7900}));
}

TEST(MixedPortScan, ProbesRealSocketsOnTheScope) {
    // Whatever holds the port first over UDP makes it unusable for the mixed listener.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const auto port = ntohs(a.sin_port);
    core::listener::ListenerScope scope{boost::asio::ip::make_address("127.0.0.1")};
    EXPECT_EQ(core::port::probe_mixed_port(scope, port),
              ListenerProbeOutcome::conflict(port, ListenerTransport::Udp));
    ::close(fd);
    EXPECT_EQ(core::port::probe_mixed_port(scope, port), ListenerProbeOutcome::available());
}

TEST(MixedPortReserved, OtherListenersControllerAndSettings) {
    auto v = base::yaml::parse(
        "mixed-port: 7897\nsocks-port: 7898\nport: '7899'\nredir-port: '+7895'\ntproxy-port: "
        "nonsense\n"
        "external-controller: ':9090'\n");
    ASSERT_TRUE(v.has_value());
    config::ruruv::IRuruvTemp templ(*v->as_mapping());
    config::pelmar::IPelmar settings;
    settings.pelmar_socks_port = 2000;
    settings.pelmar_port = 2001;
    auto got = core::port::reserved_ports(templ, settings);
    EXPECT_EQ(got, (std::unordered_set<std::uint16_t>{7898, 7899, 7895, 9090, 2000, 2001}));
}

// Notices arrive on the interface through the announcer; waits are bounded.
class Notices {
  public:
    Notices() {
        announcer_.notice = [this](std::string_view status, std::string message) {
            std::lock_guard l(mutex_);
            got_.emplace_back(std::string(status), std::move(message));
            cv_.notify_all();
        };
    }
    std::vector<std::pair<std::string, std::string>> wait_for(std::size_t n) {
        std::unique_lock l(mutex_);
        cv_.wait_for(l, std::chrono::seconds(10), [&] { return got_.size() >= n; });
        return got_;
    }
    std::size_t count() {
        std::lock_guard l(mutex_);
        return got_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, std::string>> got_;
    tw_test::TestAnnouncer announcer_;
};

void wait_for_sleepers(base::ManualClock& clock, std::size_t n) {
    tw_test::eventually([&] { return clock.sleepers() >= n; });
}

TEST(MixedPortNotices, FailureIsKeptAndAnnouncedTwoSecondsLater) {
    tw_test::test_runtime();
    base::ManualClock clock;
    base::ScopedTimeSource source(clock);
    Notices notices;
    tw_test::TestValidator validator;
    core::port::PortFallback port(validator.validator, tw_test::chosen_chain(),
                                  tw_test::test_runtime());

    port.report_fallback(
        base::Error("no eligible mixed proxy port is available", base::Error("inner")));
    EXPECT_EQ(port.last_fallback_failure(), "no eligible mixed proxy port is available");
    wait_for_sleepers(clock, 1);
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(notices.count(), 0u);
    clock.advance(std::chrono::milliseconds(1));
    auto got = notices.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0],
              (std::pair<std::string, std::string>{"mixed_port::fallback_error",
                                                   "no eligible mixed proxy port is available"}));

    // A busy validator says nothing about the port: announced, but start-up stays open.
    core::port::PortFallback fresh(validator.validator, tw_test::chosen_chain(),
                                   tw_test::test_runtime());
    fresh.report_fallback(base::Error("runtime configuration with fallback port is invalid: x")
                              .with_tag(core::port::TransientFailure{}));
    EXPECT_EQ(fresh.last_fallback_failure(), std::nullopt);
    wait_for_sleepers(clock, 1);
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(notices.wait_for(2).size(), 2u);
}

class ConfiguredPortTest : public ::testing::Test {
  protected:
    tw_test::TempAppHome home;
    tw_test::TestValidator validator;
    core::port::PortFallback port{validator.validator, tw_test::chosen_chain(),
                                  tw_test::test_runtime()};
};

// The port the system proxy and the PAC name is the one the generated runtime gives the
// core: the session's fallback, else the template's, whatever the settings' copy says.
TEST_F(ConfiguredPortTest, OverrideThenTemplateAsGenerationWritesIt) {
    home.write("config.yaml", "mixed-port: 7001\n");
    home.write("profiles.yaml",
               "current: Lport0000001\nitems:\n"
               "- {uid: Lport0000001, type: local, name: p, file: Lport0000001.yaml}\n");
    home.write("profiles/Lport0000001.yaml", "mixed-port: 7777\nproxies: []\n");
    auto read = [&] { return tw_test::block_on(port.listen_port()); };
    auto generated = [&] {
        EXPECT_TRUE(tw_test::block_on(tw_test::generate_into_draft(port)));
        auto rt = tw_test::block_on(tw_test::own_config().records())->runtime.latest();
        return config::ruruv::read_port(*rt->config, "mixed-port", 0);
    };
    auto* g = tw_test::block_on(tw_test::own_config().records());
    g->pelmar.edit_draft([](config::pelmar::IPelmar& p) { p.pelmar_mixed_port.reset(); });
    EXPECT_EQ(read(), 7001);
    EXPECT_EQ(generated(), 7001);
    g->pelmar.edit_draft([](config::pelmar::IPelmar& p) { p.pelmar_mixed_port = 7002; });
    EXPECT_EQ(read(), 7001);
    EXPECT_EQ(generated(), 7001);
    port.set_mixed_port_override(7003);
    EXPECT_EQ(read(), 7003);
    EXPECT_EQ(generated(), 7003);
    EXPECT_EQ(port.take_mixed_port_override(), 7003);
    EXPECT_EQ(read(), 7001);
}

}  // namespace
