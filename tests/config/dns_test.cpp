#include <gtest/gtest.h>

#include <vector>

#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/dns.hpp"
#include "core/port.hpp"
#include "generate/runtime.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"

namespace {

namespace cc = config::config;
using config::dns::DnsOverrideDecision;
using config::dns::ProfileDnsSettings;
using std::nullopt;
using OptText = std::optional<std::string>;

TEST(DnsDecision, AppliesOnlyWhenEnabledAndThePolicyIsConfirmed) {
    struct Case {
        OptText fingerprint;
        bool enabled;
        OptText confirmation;
        bool applies;
    } cases[] = {
        {nullopt, true, nullopt, true},   {"fp", true, "fp", true},   {"fp", true, nullopt, false},
        {"fp", true, "FP", false},        {"fp", true, "fp ", false}, {nullopt, true, "old", true},
        {nullopt, false, nullopt, false}, {"fp", false, "fp", false},
    };
    for (const auto& c : cases) {
        auto d = config::dns::resolve_dns_override("L1", c.fingerprint, c.enabled, c.confirmation);
        EXPECT_EQ(d,
                  (DnsOverrideDecision{c.fingerprint, c.confirmation, "L1", c.applies, c.enabled}))
            << c.fingerprint.value_or("-") << " " << c.enabled << " "
            << c.confirmation.value_or("-");
    }
}

// The settings before, the decision taken from them, and the entry written (if any).
TEST(DnsReconcile, WritesWhatEachDecisionRequires) {
    struct Case {
        const char* name;
        std::optional<ProfileDnsSettings> entry;  // the profile's own entry
        bool global_default;
        OptText fingerprint;
        std::optional<ProfileDnsSettings> written;
    } cases[] = {
        {"on, no policy, no entry: default pinned", nullopt, true, nullopt,
         ProfileDnsSettings{true, nullopt}},
        {"off by default, no entry: pinned off", nullopt, false, nullopt,
         ProfileDnsSettings{false, nullopt}},
        {"on, no policy, entry: unchanged", ProfileDnsSettings{true, nullopt}, false, nullopt,
         nullopt},
        {"on, confirmed policy: unchanged", ProfileDnsSettings{true, "fp"}, false, "fp", nullopt},
        {"on, unconfirmed policy: off", ProfileDnsSettings{true, nullopt}, false, "fp",
         ProfileDnsSettings{false, nullopt}},
        {"on, policy changed: off, confirmation gone", ProfileDnsSettings{true, "fp"}, false, "fp2",
         ProfileDnsSettings{false, nullopt}},
        {"on, policy removed: stays on without confirmation", ProfileDnsSettings{true, "fp"}, false,
         nullopt, ProfileDnsSettings{true, nullopt}},
        {"off with stale confirmation: confirmation dropped", ProfileDnsSettings{false, "fp"},
         false, "fp2", ProfileDnsSettings{false, nullopt}},
        {"global on, new profile needing confirmation: off", nullopt, true, "fp",
         ProfileDnsSettings{false, nullopt}},
    };
    for (const auto& c : cases) {
        config::pelmar::IPelmar settings;
        settings.enable_dns_settings = c.global_default;
        settings.profile_dns_settings["A-other"] = {true, "x"};
        if (c.entry) settings.profile_dns_settings["L1"] = *c.entry;
        auto eff = config::dns::effective_settings(settings, "L1");
        auto d =
            config::dns::resolve_dns_override("L1", c.fingerprint, eff.enabled, eff.confirmation);
        auto before = settings.profile_dns_settings;
        bool changed = config::dns::profile_dns_settings(d, settings);
        EXPECT_EQ(changed, c.written.has_value()) << c.name;
        if (c.written) {
            auto expected = before;
            expected["L1"] = *c.written;
            EXPECT_EQ(settings.profile_dns_settings, expected) << c.name;
            // A second reconciliation of the same decision changes nothing.
            EXPECT_FALSE(config::dns::profile_dns_settings(d, settings)) << c.name;
        } else {
            EXPECT_EQ(settings.profile_dns_settings, before) << c.name;
        }
    }
}

TEST(DnsReconcile, UserChangeSinceGenerationOrEmptyUidWritesNothing) {
    config::pelmar::IPelmar settings;
    settings.profile_dns_settings["L1"] = {true, nullopt};
    auto d = config::dns::resolve_dns_override("L1", "fp", true, nullopt);
    settings.profile_dns_settings["L1"] = {true, "fp"};  // the user confirmed meanwhile
    EXPECT_FALSE(config::dns::profile_dns_settings(d, settings));
    EXPECT_EQ(settings.profile_dns_settings["L1"], (ProfileDnsSettings{true, "fp"}));
    EXPECT_FALSE(config::dns::profile_dns_settings(
        config::dns::resolve_dns_override("", "fp", true, nullopt), settings));
}

class DnsUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        announcer.notice = [this](std::string_view status, std::string msg) {
            notices.emplace_back(std::string(status) + "|" + msg);
        };
        announcer.refresh = [this](config::announce::RefreshKind k) { refreshes.push_back(k); };
    }

    // Stores a committed decision, as after a generation the core accepted.
    void commit_decision(std::optional<DnsOverrideDecision> d) {
        auto rt = tw_test::block_on(tw_test::own_config().records())->runtime;
        rt.edit_draft([&](config::runtime::IRuntime& r) { r.dns_decision = d; });
        rt.apply();
    }

    tw_test::TempAppHome home;
    std::vector<std::string> notices;
    std::vector<config::announce::RefreshKind> refreshes;
    tw_test::TestAnnouncer announcer;
    tw_test::TestValidator validator;
    core::port::PortFallback port{validator.validator, tw_test::chosen_chain(),
                                  tw_test::test_runtime()};
};

TEST_F(DnsUpdateTest, UnconfirmedPolicyTurnsTheOverrideOffWithOneNotice) {
    home.write("pelmar.yaml", "profile_dns_settings:\n  L1:\n    enabled: true\n");
    commit_decision(config::dns::resolve_dns_override("L1", "fp", true, nullopt));
    ASSERT_TRUE(tw_test::block_on(config::dns::update_dns_settings(tw_test::own_config())));
    auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar;
    EXPECT_FALSE(settings.has_draft());
    EXPECT_EQ(settings.committed()->profile_dns_settings.at("L1"),
              (ProfileDnsSettings{false, nullopt}));
    EXPECT_EQ(notices, std::vector<std::string>{"dns_override::auto_disabled|"});
    EXPECT_TRUE(config::dns::take_dns_override_notice(tw_test::own_config()));
    EXPECT_FALSE(config::dns::take_dns_override_notice(tw_test::own_config()));
    EXPECT_EQ(refreshes, std::vector{config::announce::RefreshKind::PelmarConfig});
    EXPECT_NE(home.read("pelmar.yaml").find("enabled: false"), std::string::npos);

    // Same decision again: nothing more happens.
    ASSERT_TRUE(tw_test::block_on(config::dns::update_dns_settings(tw_test::own_config())));
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(refreshes.size(), 1u);
}

TEST_F(DnsUpdateTest, NoDecisionOrNothingToChangeWritesNothing) {
    ASSERT_TRUE(tw_test::block_on(config::dns::update_dns_settings(tw_test::own_config())));
    commit_decision(config::dns::resolve_dns_override("L1", "fp", true, "fp"));
    home.write("pelmar.yaml",
               "profile_dns_settings:\n  L1:\n    enabled: true\n    confirmation: fp\n");
    tw_test::renew_config();
    commit_decision(config::dns::resolve_dns_override("L1", "fp", true, "fp"));
    ASSERT_TRUE(tw_test::block_on(config::dns::update_dns_settings(tw_test::own_config())));
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(refreshes.empty());
    EXPECT_FALSE(tw_test::block_on(tw_test::own_config().records())->pelmar.has_draft());
}

TEST_F(DnsUpdateTest, BusySettingsRecordIsAnError) {
    commit_decision(config::dns::resolve_dns_override("L1", nullopt, true, nullopt));
    auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar;
    auto held = draft::begin_all({settings.layer()});
    ASSERT_TRUE(held);
    auto st = tw_test::block_on(config::dns::update_dns_settings(tw_test::own_config()));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("IPelmar"), std::string::npos) << st.error().message();
    EXPECT_TRUE(refreshes.empty());
    EXPECT_EQ(home.read("pelmar.yaml"), "");
}

// Per profile through generation: the stored choice of the current profile decides.
TEST_F(DnsUpdateTest, OverrideOnAndOffPerProfile) {
    home.write("pelmar.yaml",
               "enable_dns_settings: false\n"
               "profile_dns_settings:\n  Lon:\n    enabled: true\n  Loff:\n    enabled: false\n");
    home.write("profiles/on.yaml", "mode: rule\n");
    home.write("profiles/off.yaml", "mode: rule\n");
    for (auto [uid, applies] :
         {std::pair{"Lon", true}, std::pair{"Loff", false}, std::pair{"Lnew", false}}) {
        tw_test::renew_config();
        home.write("profiles.yaml",
                   fmt::format("current: {}\nitems:\n- uid: Lon\n  type: local\n  file: on.yaml\n"
                               "- uid: Loff\n  type: local\n  file: off.yaml\n"
                               "- uid: Lnew\n  type: local\n  file: on.yaml\n",
                               uid));
        ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(port))) << uid;
        auto rt = tw_test::block_on(tw_test::own_config().records())->runtime;
        ASSERT_TRUE(rt.latest()->dns_decision) << uid;
        EXPECT_EQ(rt.latest()->dns_decision->profile_uid, uid);
        EXPECT_EQ(rt.latest()->dns_decision->applies, applies) << uid;
        rt.apply();
        ASSERT_TRUE(tw_test::block_on(config::dns::update_dns_settings(tw_test::own_config())))
            << uid;
    }
    // The profile that followed the global default now has it pinned.
    auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar;
    EXPECT_EQ(settings.committed()->profile_dns_settings.at("Lnew"),
              (ProfileDnsSettings{false, nullopt}));
    EXPECT_TRUE(notices.empty());
}

}  // namespace
