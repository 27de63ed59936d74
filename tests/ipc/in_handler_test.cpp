// The four commands answered beside the handler, called through the application's table.
#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "cmd/network.hpp"
#include "cmd/notice.hpp"
#include "core/service/notices.hpp"
#include "ipc/handler.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"

namespace {

using Json = base::JsonValue;
using cmd::network::ListedAddress;
using cmd::network::ListedInterface;

class InHandler : public ::testing::Test {
  protected:
    tw_test::TestInterfaces interfaces;
    // The commands read the notices of this manager.
    tw_test::TestManager managed;
    cmd::network::Context network{interfaces, managed.sysopt};
    core::service::ServiceNotices& notices = managed.manager.notices();
    cmd::notice::Context notice{managed.manager, tw_test::own_config()};

    // The handler answers an in-place command before it returns.
    ipc::InvokeResult call(const std::string& command) const {
        ipc::Invocation inv;
        inv.command = command;
        inv.args = Json::object();
        std::optional<ipc::InvokeResult> answer;
        const bool taken = ipc::dispatch(
            ipc::command_table(),
            ipc::Call{std::move(inv), [&](ipc::InvokeResult r) { answer = std::move(r); }},
            tw_test::test_runtime().executor(), ipc::Contexts(network, notice));
        EXPECT_TRUE(taken) << command;
        EXPECT_TRUE(answer.has_value()) << command << " was not answered in place";
        return answer.value_or(std::unexpected(Json("<no answer>")));
    }
    Json value(const std::string& command) const {
        auto r = call(command);
        EXPECT_TRUE(r.has_value()) << r.error().dump();
        return r.value_or(Json("<failed>"));
    }
};

TEST_F(InHandler, FallbackNoticeIsSortedByPrefixThenSentence) {
    const std::string sentence = "the Windows service is stopped and no longer starts with Windows";
    const std::string prefix = "approved core was rejected: ";
    struct Case {
        std::string pending;
        Json expected;
    };
    const std::vector<Case> cases = {
        {prefix + "mihomo: digest mismatch",
         {{"kind", "coreRejected"}, {"reason", prefix + "mihomo: digest mismatch"}}},
        // The prefix wins even when the sentence follows.
        {prefix + sentence, {{"kind", "coreRejected"}, {"reason", prefix + sentence}}},
        {prefix, {{"kind", "coreRejected"}, {"reason", prefix}}},
        {sentence, {{"kind", "notAutoStarted"}}},
        {"service start failed: " + sentence + " (since boot)", {{"kind", "notAutoStarted"}}},
        // Without its colon and blank the prefix is just text.
        {"approved core was rejected", {{"kind", "unavailable"}}},
        {" " + prefix + "x", {{"kind", "unavailable"}}},
        {"the Windows service is stopped", {{"kind", "unavailable"}}},
        {"", {{"kind", "unavailable"}}},
    };
    for (const auto& c : cases) {
        notices.record_service_failure(c.pending);
        EXPECT_EQ(value("take_service_fallback_notice"), c.expected) << c.pending;
        // Taken once: nothing is left behind.
        EXPECT_EQ(value("take_service_fallback_notice"), nullptr) << c.pending;
    }
}

TEST_F(InHandler, FallbackNoticeIsNullWhenNothingIsPendingAndKeepsOnlyTheLatestText) {
    EXPECT_EQ(value("take_service_fallback_notice"), nullptr);
    std::vector<std::string> sent;
    tw_test::TestAnnouncer announcer;
    announcer.notice = [&](std::string_view status, std::string message) {
        sent.push_back(std::string(status) + "|" + message);
    };
    notices.record_service_failure("approved core was rejected: old");
    notices.record_service_failure("service unreachable");
    EXPECT_EQ(sent, std::vector<std::string>(2, "service_core::sidecar_fallback|"));
    EXPECT_EQ(value("take_service_fallback_notice"), Json({{"kind", "unavailable"}}));
    EXPECT_EQ(value("take_service_fallback_notice"), nullptr);
}

TEST_F(InHandler, RepairNoticeIsAnsweredTrueOnceThenFalse) {
    EXPECT_EQ(value("take_service_repair_notice"), false);
    notices.set_repair_required(true);
    EXPECT_EQ(value("take_service_repair_notice"), true);
    EXPECT_EQ(value("take_service_repair_notice"), false);
    // Cleared by a later successful start before anyone took it.
    notices.set_repair_required(true);
    notices.clear_service_notices();
    EXPECT_EQ(value("take_service_repair_notice"), false);
}

TEST_F(InHandler, OwnerNoticeIsTakenOnce) {
    EXPECT_EQ(value("take_service_owner_notice"), nullptr);
    const std::string text = "sudo chown -R 1000:1000 '/home/a'\\''b/.local/share/tarnwick'";
    notices.set_owner_notice(text);
    EXPECT_EQ(value("take_service_owner_notice"), text);
    EXPECT_EQ(value("take_service_owner_notice"), nullptr);

    notices.set_owner_notice("first");
    notices.set_owner_notice("second");
    EXPECT_EQ(value("take_service_owner_notice"), "second");
}

TEST_F(InHandler, SuccessfulStartClearsEveryNotice) {
    notices.record_service_failure("down");
    notices.set_owner_notice("chown");
    notices.set_repair_required(true);
    notices.clear_service_notices();
    EXPECT_EQ(value("take_service_fallback_notice"), nullptr);
    EXPECT_EQ(value("take_service_owner_notice"), nullptr);
    EXPECT_EQ(value("take_service_repair_notice"), false);
}

std::vector<ListedInterface> fixed_listing() {
    return {
        {"lo", {{false, "127.0.0.1"}, {true, "::1"}}, std::nullopt},
        {"eth0", {{true, "fe80::1"}, {false, "192.168.1.20"}}, "aa:bb:cc:dd:ee:0f"},
        {"docker0", {}, "02:42:00:00:00:01"},
        {"wlan0", {}, std::nullopt},
    };
}

TEST_F(InHandler, NetworkViewKeepsListedInterfacesKnownByName) {
    interfaces.listing_fn = [] {
        return base::Result<std::vector<ListedInterface>>(fixed_listing());
    };
    // The names come in another order; the listing's order holds. "eth" is no prefix match.
    interfaces.names_fn = [] {
        return std::vector<std::string>{"wlan0", "eth", "lo", "eth0", "tun9"};
    };
    const Json expected = Json::parse(R"([
        {"name":"lo","addr":[{"V4":{"ip":"127.0.0.1"}},{"V6":{"ip":"::1"}}],"mac_addr":null},
        {"name":"eth0","addr":[{"V6":{"ip":"fe80::1"}},{"V4":{"ip":"192.168.1.20"}}],"mac_addr":"aa:bb:cc:dd:ee:0f"},
        {"name":"wlan0","addr":[],"mac_addr":null}
    ])");
    const Json got = value("get_network_interfaces_info");
    EXPECT_EQ(got, expected);
    // Keys in their fixed order.
    ASSERT_TRUE(got.is_array() && !got.empty());
    EXPECT_EQ(
        got[0].dump(),
        R"({"name":"lo","addr":[{"V4":{"ip":"127.0.0.1"}},{"V6":{"ip":"::1"}}],"mac_addr":null})");
}

TEST_F(InHandler, NetworkViewIsEmptyWhenNoNameMatches) {
    interfaces.listing_fn = [] {
        return base::Result<std::vector<ListedInterface>>(fixed_listing());
    };
    for (const auto& names :
         {std::vector<std::string>{}, std::vector<std::string>{"LO", "eth0 ", "tun0"}}) {
        interfaces.names_fn = [names] { return names; };
        EXPECT_EQ(value("get_network_interfaces_info"), Json::array());
    }
}

TEST_F(InHandler, NetworkListingFailureIsACommandFailureWithoutCode) {
    interfaces.listing_fn = [] {
        return base::Result<std::vector<ListedInterface>>(
            base::fail("failed to list network interfaces: EMFILE"));
    };
    auto r = call("get_network_interfaces_info");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Json({{"detail", "failed to list network interfaces: EMFILE"}}));
}

TEST_F(InHandler, SystemListingAgreesWithTheSystemNames) {
    // The machine's own loopback: listed with its address and no hardware address, but never
    // offered by name, so the interface view leaves it out.
    const auto names = interfaces.names();
    EXPECT_EQ(std::find(names.begin(), names.end(), "lo"), names.end());
    const Json view = value("get_network_interfaces_info");
    ASSERT_TRUE(view.is_array());
    for (const auto& v : view) EXPECT_NE(v["name"], "lo");
    auto listing = interfaces.listing();
    ASSERT_TRUE(listing) << listing.error().chained();
    auto lo = std::find_if(listing->begin(), listing->end(),
                           [](const auto& i) { return i.name == "lo"; });
    ASSERT_NE(lo, listing->end());
    EXPECT_FALSE(lo->mac.has_value());
    EXPECT_NE(std::find_if(lo->addresses.begin(), lo->addresses.end(),
                           [](const ListedAddress& a) { return !a.v6 && a.ip == "127.0.0.1"; }),
              lo->addresses.end());
    for (const auto& i : *listing)
        if (i.mac) {
            EXPECT_TRUE(std::regex_match(*i.mac, std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}")))
                << *i.mac;
        }
}

}  // namespace
