// The DNS override commands through the application's command table, with the real runtime
// generation and the stand-in core running, and the override re-check after a profile
// switch.
#include <regex>

#include "apply_fixture.hpp"
#include "cmd/profile.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/dns.hpp"
#include "config/profiles.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/notify/handle.hpp"
#include "enhance/dns.hpp"
#include "feat/profile.hpp"
#include "fixture.hpp"
#include "generate/runtime.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/ports.hpp"

namespace manager_test {
namespace {

using Json = base::JsonValue;
namespace cc = config::config;
using config::dns::ProfileDnsSettings;

constexpr const char* kOverride =
    "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  nameserver:\n  - 10.9.8.7\n";
constexpr const char* kPolicy = "dns:\n  nameserver-policy:\n    example.com: 1.1.1.1\n";

class DnsCommands : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        if (IsSkipped()) return;
        home_->write("config.yaml",
                     "mixed-port: " + std::to_string(tw_test::free_loopback_port()) + "\n");
        home_->write("profiles/L1.yaml", "x-profile-mark: first\n");
        home_->write("profiles/L2.yaml", std::string("x-profile-mark: second\n") + kPolicy);
        home_->write("profiles.yaml",
                     "current: L1\nitems:\n"
                     "- {uid: L1, type: local, name: one, file: L1.yaml}\n"
                     "- {uid: L2, type: local, name: two, file: L2.yaml}\n");
        home_->write("dns_config.yaml", kOverride);
        announcer_.emplace();
        announcer_->refresh = [this](config::announce::RefreshKind k) {
            std::lock_guard l(mutex_);
            refreshes_.push_back(static_cast<int>(k));
        };
        announcer_->notice = [this](std::string_view status, std::string) {
            std::lock_guard l(mutex_);
            notices_.emplace_back(status);
        };
        (void)config::dns::take_dns_override_notice(tw_test::own_config());
    }
    void TearDown() override {
        ManagerTest::TearDown();
        announcer_.reset();
    }

    // Settings and profiles as the files hold them, generated and started as at start-up,
    // with the start's own follow-up done and the records cleared. Its failed assertions end
    // only this helper: the tests call it through ASSERT_NO_FATAL_FAILURE.
    void start(const std::string& pelmar = "") {
        home_->write("pelmar.yaml", pelmar);
        tw_test::renew_config();  // loads the files again
        ASSERT_TRUE(tw_test::start_generated_core(manager()));
        // As start-up does once its first configuration runs.
        ASSERT_TRUE(tw_test::block_on(config::dns::update_dns_settings(tw_test::own_config())));
        settle();
        clear();
    }
    void settle() { ASSERT_TRUE(manager().wait_follow_ups(std::chrono::seconds(10))); }
    void clear() {
        std::lock_guard l(mutex_);
        refreshes_.clear();
        notices_.clear();
    }
    std::vector<int> refreshes() {
        std::lock_guard l(mutex_);
        return refreshes_;
    }
    std::vector<std::string> notices() {
        std::lock_guard l(mutex_);
        return notices_;
    }

    Json call(const std::string& command, Json args = Json::object()) {
        auto r = invoke_command(command, std::move(args), ipc::Contexts(profile_.context()));
        settle();
        return r;
    }
    // The configurations the core was told to load.
    int reloads() {
        int n = 0;
        for (auto& r : core_control("GET", "/__requests"))
            if (r["method"] == "PUT" && r["path"] == "/configs") ++n;
        return n;
    }
    // The `dns` section of the runtime file the core runs, as YAML text.
    std::string running_dns() {
        auto text = home_->read("tarnwick.yaml");
        auto parsed = base::yaml::parse(text);
        if (!parsed || !parsed->get("dns")) return "";
        return base::yaml::to_string(*parsed->get("dns"));
    }
    std::map<std::string, ProfileDnsSettings> choices() {
        return tw_test::block_on(tw_test::own_config().records())
            ->pelmar.committed()
            ->profile_dns_settings;
    }

    std::mutex mutex_;
    std::vector<int> refreshes_;
    std::vector<std::string> notices_;
    std::optional<tw_test::TestAnnouncer> announcer_;
    tw_test::RecordingProfileContext profile_;
};

Json ok(Json value) {
    return Json{{"ok", true}, {"value", std::move(value)}};
}
Json failed(Json error) {
    return Json{{"ok", false}, {"error", std::move(error)}};
}

TEST_F(DnsCommands, SaveValidateApplyReachesTheCoreOnce) {
    ASSERT_NO_FATAL_FAILURE(start("profile_dns_settings:\n  L1:\n    enabled: true\n"));
    const int before = reloads();

    Json section = {{"dns",
                     {{"enable", true},
                      {"enhanced-mode", "fake-ip"},
                      {"nameserver", {"10.1.2.3"}},
                      {"fake-ip-filter", {"*.lan", "plain.example"}}}}};
    EXPECT_EQ(call("save_dns_config", {{"dnsConfig", section}}), ok(nullptr));
    const std::string saved = home_->read("dns_config.yaml");
    EXPECT_EQ(saved.rfind("dns:\n", 0), 0u) << saved;  // no header line
    EXPECT_NE(saved.find("- '*.lan'\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("- plain.example\n"), std::string::npos) << saved;
    // Saving alone leaves the core on what it runs.
    EXPECT_EQ(reloads(), before);
    EXPECT_NE(running_dns().find("10.9.8.7"), std::string::npos) << running_dns();

    EXPECT_EQ(call("get_dns_config_content"), ok(saved));
    EXPECT_EQ(call("validate_dns_config"), ok({{"status", "valid"}}));
    EXPECT_EQ(reloads(), before);

    EXPECT_EQ(call("apply_dns_config", {{"apply", true}}), ok(nullptr));
    EXPECT_EQ(reloads(), before + 1);
    EXPECT_NE(running_dns().find("10.1.2.3"), std::string::npos) << running_dns();
    EXPECT_EQ(refreshes(), std::vector<int>{0});
}

TEST_F(DnsCommands, ARefusedDnsFileLeavesTheFileAndTheRunningConfiguration) {
    ASSERT_NO_FATAL_FAILURE(start("profile_dns_settings:\n  L1:\n    enabled: true\n"));
    const std::string runtime = home_->read("tarnwick.yaml");
    ASSERT_NE(runtime.find("10.9.8.7"), std::string::npos) << runtime;
    struct Case {
        const char* name;
        const char* file;
        const char* detail;  // a pattern over the whole detail, lines included
    } cases[] = {
        {"a list", "- 1.1.1.1\n", "invalid type: sequence, expected a YAML mapping"},
        {"broken YAML", "dns: [1.1.1.1\n", ".*line [0-9]+ column [0-9]+.*"},
        {"a mode the core refuses", "dns:\n  enhanced-mode: bogus\n",
         "[\\s\\S]*unknown enhanced-mode bogus[\\s\\S]*"},
    };
    const int before = reloads();
    for (const auto& c : cases) {
        home_->write("dns_config.yaml", c.file);
        auto r = call("apply_dns_config", {{"apply", true}});
        ASSERT_FALSE(r["ok"].get<bool>()) << c.name;
        // No code, the detail alone.
        EXPECT_EQ(r["error"].size(), 1u) << c.name << ": " << r;
        EXPECT_TRUE(std::regex_match(r["error"]["detail"].get<std::string>(), std::regex(c.detail)))
            << c.name << ": " << r.dump();
        EXPECT_EQ(home_->read("dns_config.yaml"), c.file) << c.name;
        EXPECT_EQ(home_->read("tarnwick.yaml"), runtime) << c.name;
        EXPECT_EQ(reloads(), before) << c.name;
    }
    EXPECT_TRUE(refreshes().empty());

    fs::remove(home_->path() / "dns_config.yaml");
    EXPECT_EQ(call("apply_dns_config", {{"apply", true}}),
              failed({{"detail", "DNS config file not found"}}));
    EXPECT_EQ(call("get_dns_config_content"), ok(nullptr));
    EXPECT_EQ(reloads(), before);

    // Turning the override off regenerates without looking at the file.
    home_->write("dns_config.yaml", "dns: [broken\n");
    EXPECT_EQ(call("apply_dns_config", {{"apply", false}}), ok(nullptr));
    EXPECT_EQ(reloads(), before + 1);
    EXPECT_EQ(refreshes(), std::vector<int>{0});
}

TEST_F(DnsCommands, TheCheckLooksAtSyntaxOnly) {
    struct Case {
        const char* name;
        std::optional<const char*> file;
        std::string answer;  // compact JSON, members in order
    } cases[] = {
        {"no file", std::nullopt,
         R"({"status":"invalid","kind":"fileMissing","message":"DNS config file not found"})"},
        {"a mapping", "dns: {enable: true}\n", R"({"status":"valid"})"},
        {"a list", "- a\n- b\n", R"({"status":"valid"})"},
        {"a scalar", "just text\n", R"({"status":"valid"})"},
    };
    for (const auto& c : cases) {
        fs::remove(home_->path() / "dns_config.yaml");
        if (c.file) home_->write("dns_config.yaml", *c.file);
        EXPECT_EQ(call("validate_dns_config")["value"].dump(), c.answer) << c.name;
    }

    home_->write("dns_config.yaml", "dns: [1.1.1.1\n");
    auto broken = call("validate_dns_config")["value"];
    EXPECT_EQ(broken["status"], "invalid") << broken;
    EXPECT_EQ(broken["message"].get<std::string>().rfind("YAML syntax error: ", 0), 0u) << broken;

    manager().notice_handle().set_exiting(true);
    EXPECT_EQ(call("validate_dns_config"), ok({{"status", "skipped"}, {"reason", "exiting"}}));
    manager().notice_handle().set_exiting(false);
}

TEST_F(DnsCommands, SavedTextThatWouldNotReadBackIsRefusedAndTheOldFileStays) {
    EXPECT_EQ(call("save_dns_config", {{"dnsConfig", Json::object()}}), ok(nullptr));
    EXPECT_EQ(home_->read("dns_config.yaml"), "{}\n");
    EXPECT_EQ(call("get_dns_config_content"), ok("{}\n"));

    // A filter entry that is a mapping: quoting its first line would cut it in two.
    Json entry = {{"a*", 1}, {"b", 2}};
    auto r = call("save_dns_config", {{"dnsConfig", {{"dns", {{"fake-ip-filter", {entry}}}}}}});
    ASSERT_FALSE(r["ok"].get<bool>()) << r;
    EXPECT_TRUE(std::regex_match(r["error"]["detail"].get<std::string>(),
                                 std::regex(".*line [0-9]+ column [0-9]+.*")))
        << r;
    EXPECT_EQ(home_->read("dns_config.yaml"), "{}\n");
}

TEST_F(DnsCommands, ASwitchedOnOverrideChangesTheRunningDnsSection) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(running_dns().find("10.9.8.7"), std::string::npos) << running_dns();
    const int before = reloads();

    // No policy of its own: no confirmation asked, none stored, whatever was sent.
    EXPECT_EQ(call("set_dns_override",
                   {{"profileUid", "L1"}, {"enabled", true}, {"confirmation", "anything"}}),
              ok({{"status", "applied"}}));
    EXPECT_EQ(reloads(), before + 1);
    EXPECT_NE(running_dns().find("10.9.8.7"), std::string::npos) << running_dns();
    EXPECT_EQ(choices().at("L1"), (ProfileDnsSettings{true, std::nullopt}));
    EXPECT_NE(home_->read("pelmar.yaml").find("L1:\n    enabled: true\n"), std::string::npos)
        << home_->read("pelmar.yaml");
    EXPECT_EQ(refreshes(), (std::vector<int>{1, 0}));

    // Off again, with the file gone: it is not looked at.
    fs::remove(home_->path() / "dns_config.yaml");
    EXPECT_EQ(call("set_dns_override", {{"profileUid", "L1"}, {"enabled", false}}),
              ok({{"status", "applied"}}));
    EXPECT_EQ(reloads(), before + 2);
    EXPECT_EQ(running_dns().find("10.9.8.7"), std::string::npos) << running_dns();
    EXPECT_EQ(choices().at("L1"), (ProfileDnsSettings{false, std::nullopt}));
    EXPECT_TRUE(notices().empty());
}

TEST_F(DnsCommands, AProfilePolicyNeedsItsOwnFingerprintConfirmed) {
    home_->write("profiles.yaml",
                 "current: L2\nitems:\n- {uid: L2, type: local, name: two, file: L2.yaml}\n");
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string pelmar = home_->read("pelmar.yaml");
    const int before = reloads();

    auto asked = call("set_dns_override", {{"profileUid", "L2"}, {"enabled", true}});
    ASSERT_EQ(asked["value"]["status"], "confirmation_required") << asked;
    const std::string source = asked["value"]["source"].get<std::string>();
    EXPECT_TRUE(std::regex_match(source, std::regex("[0-9a-f]{64}"))) << source;
    EXPECT_EQ(asked["value"].size(), 2u) << asked;
    // Nothing changed, stored or announced.
    EXPECT_EQ(reloads(), before);
    EXPECT_EQ(home_->read("pelmar.yaml"), pelmar);
    EXPECT_TRUE(refreshes().empty());

    EXPECT_EQ(call("set_dns_override",
                   {{"profileUid", "L2"}, {"enabled", true}, {"confirmation", source}}),
              ok({{"status", "applied"}}));
    EXPECT_EQ(choices().at("L2"), (ProfileDnsSettings{true, source}));
    EXPECT_NE(running_dns().find("10.9.8.7"), std::string::npos) << running_dns();

    // The policy changes: the old confirmation no longer holds.
    home_->write("profiles/L2.yaml", "dns:\n  nameserver-policy:\n    example.com: 9.9.9.9\n");
    auto again = call("set_dns_override",
                      {{"profileUid", "L2"}, {"enabled", true}, {"confirmation", source}});
    ASSERT_EQ(again["value"]["status"], "confirmation_required") << again;
    EXPECT_NE(again["value"]["source"], source);
    EXPECT_EQ(choices().at("L2"), (ProfileDnsSettings{true, source}));
}

TEST_F(DnsCommands, RefusalsLeaveTheSettingsAndTheCoreAlone) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string pelmar = home_->read("pelmar.yaml");
    const auto stored = choices();
    const std::string runtime = home_->read("tarnwick.yaml");
    const int before = reloads();
    const std::string code = "DNS_OVERRIDE_UPDATE_FAILED";

    for (bool enabled : {true, false}) {
        EXPECT_EQ(call("set_dns_override", {{"profileUid", "L2"}, {"enabled", enabled}}),
                  failed({{"code", code},
                          {"detail", "The active profile changed; retry the DNS setting"}}))
            << enabled;
    }

    fs::remove(home_->path() / "dns_config.yaml");
    auto missing = call("set_dns_override", {{"profileUid", "L1"}, {"enabled", true}});
    ASSERT_FALSE(missing["ok"].get<bool>()) << missing;
    EXPECT_EQ(missing["error"]["code"], code);
    EXPECT_NE(missing["error"]["detail"].get<std::string>().find("dns_config.yaml"),
              std::string::npos)
        << missing;

    // The core refuses the configuration with this override.
    home_->write("dns_config.yaml", "dns:\n  enhanced-mode: bogus\n");
    auto refused = call("set_dns_override", {{"profileUid", "L1"}, {"enabled", true}});
    ASSERT_FALSE(refused["ok"].get<bool>()) << refused;
    EXPECT_EQ(refused["error"]["code"], code);
    EXPECT_NE(refused["error"]["detail"].get<std::string>().find("unknown enhanced-mode bogus"),
              std::string::npos)
        << refused;

    EXPECT_EQ(choices(), stored);
    EXPECT_EQ(home_->read("pelmar.yaml"), pelmar);
    EXPECT_EQ(home_->read("tarnwick.yaml"), runtime);
    EXPECT_EQ(reloads(), before);
    EXPECT_TRUE(refreshes().empty());

    // Nothing is left claimed: the next change goes through.
    home_->write("dns_config.yaml", kOverride);
    EXPECT_EQ(call("set_dns_override", {{"profileUid", "L1"}, {"enabled", true}}),
              ok({{"status", "applied"}}));
}

// The profile's policy changed since the user confirmed it: switching to it turns the
// override off and tells the interface at once, not at the next start.
TEST_F(DnsCommands, ASwitchToAProfileWhosePolicyChangedTurnsTheOverrideOff) {
    ASSERT_NO_FATAL_FAILURE(
        start("profile_dns_settings:\n  L2:\n    enabled: true\n    confirmation: stale\n"));
    // No time passes: the re-check follows the switch itself.
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);

    auto switched = call("patch_profiles_config", {{"profiles", {{"current", "L2"}}}});
    ASSERT_EQ(switched, ok({{"status", "valid"}}));
    EXPECT_NE(home_->read("tarnwick.yaml").find("x-profile-mark: second"), std::string::npos);
    EXPECT_EQ(running_dns().find("10.9.8.7"), std::string::npos) << running_dns();

    EXPECT_EQ(notices(), std::vector<std::string>{"dns_override::auto_disabled"});
    EXPECT_EQ(choices().at("L2"), (ProfileDnsSettings{false, std::nullopt}));
    EXPECT_NE(home_->read("pelmar.yaml").find("L2:\n    enabled: false\n"), std::string::npos)
        << home_->read("pelmar.yaml");
    auto r = refreshes();
    EXPECT_NE(std::find(r.begin(), r.end(), 1), r.end());
    EXPECT_EQ(call("take_dns_override_notice"), ok(true));
    EXPECT_EQ(call("take_dns_override_notice"), ok(false));
}

// What the application's stop waits for before the runtime goes: a follow-up still waiting
// for the configuration lock counts as running, and the wait ends once it has run.
TEST_F(DnsCommands, AFollowUpWaitingForTheConfigurationLockIsWaitedFor) {
    auto held = tw_test::block_on(tw_test::own_config().lock_update());
    {
        auto claimed = core::manager::ConfigUpdateGuard::claim(manager());
        ASSERT_TRUE(claimed);
    }  // the release starts the follow-up
    EXPECT_FALSE(manager().wait_follow_ups(std::chrono::milliseconds(50)));
    held.unlock();
    EXPECT_TRUE(manager().wait_follow_ups(std::chrono::seconds(10)));
}

// A generation whose chain reports a policy other than the one the command saw (the
// profile changed in between): the core runs without the override, and so the choice is
// stored switched off and the new fingerprint is asked for.
class DnsOverrideSeenOtherwise : public ApplyTest {};

TEST_F(DnsOverrideSeenOtherwise, TheChoiceIsStoredOffAndTheGenerationsPolicyAskedFor) {
    home_->write("profiles/L1.yaml", kPolicy);
    home_->write("profiles.yaml",
                 "current: L1\nitems:\n- {uid: L1, type: local, name: one, file: L1.yaml}\n");
    home_->write("dns_config.yaml", kOverride);
    const std::string seen_by_generation(64, 'a');
    chain_->enhance_fn =
        [seen_by_generation](
            enhance::ChainInputs in) -> boost::asio::awaitable<base::Result<enhance::ChainResult>> {
        auto ruruv = co_await tw_test::own_config().ruruv();
        auto templ = ruruv.latest();
        const auto port = config::ruruv::read_port(*templ, "mixed-port", 7897);
        enhance::ChainResult out;
        out.config =
            *base::yaml::parse(fmt::format("mode: rule\nmixed-port: {}\n", port))->as_mapping();
        auto settings = (co_await tw_test::own_config().pelmar()).latest();
        auto choice = config::dns::effective_settings(*settings, in.profiles.current.value_or(""));
        out.dns_decision =
            config::dns::resolve_dns_override(in.profiles.current.value_or(""), seen_by_generation,
                                              choice.enabled, choice.confirmation);
        co_return out;
    };
    start_with(free_port());
    auto policy = base::yaml::parse(kPolicy);
    auto fingerprint = enhance::dns_policy_fingerprint("L1", *policy->as_mapping());
    ASSERT_TRUE(fingerprint && *fingerprint);
    ASSERT_TRUE(manager().wait_follow_ups(std::chrono::seconds(10)));
    {
        std::lock_guard l(extras_->mutex);
        extras_->refreshes.clear();
    }

    auto r =
        invoke_command("set_dns_override",
                       {{"profileUid", "L1"}, {"enabled", true}, {"confirmation", **fingerprint}});
    ASSERT_TRUE(manager().wait_follow_ups(std::chrono::seconds(10)));
    EXPECT_EQ(
        r,
        (Json{{"ok", true},
              {"value", {{"status", "confirmation_required"}, {"source", seen_by_generation}}}}));
    auto stored = tw_test::block_on(tw_test::own_config().records())
                      ->pelmar.committed()
                      ->profile_dns_settings;
    EXPECT_EQ(stored.at("L1"), (ProfileDnsSettings{false, std::nullopt}));
    EXPECT_NE(home_->read("pelmar.yaml").find("L1:\n    enabled: false\n"), std::string::npos)
        << home_->read("pelmar.yaml");
    EXPECT_EQ(refreshes(), (std::vector<int>{1, 0}));
}

}  // namespace
}  // namespace manager_test
