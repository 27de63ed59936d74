// The profile list commands end to end through the handler, with the core manager's
// configuration updates replaced by recorders.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "cmd/profile.hpp"
#include "cmd/save_profile.hpp"
#include "config/announce.hpp"
#include "core/auto_backup.hpp"
#include "core/timer.hpp"
#include "feat/profile.hpp"
#include "ipc/handler.hpp"
#include "shell/ipc.hpp"
#include "support/effects.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/profiles_home.hpp"
#include "support/recording_opener.hpp"

namespace {

using Json = base::JsonValue;
using config::profiles::IProfiles;
using core::validate::ValidationErrorKind;
using core::validate::ValidationOutcome;
using tw_test::item;
using tw_test::uids;

class ProfileListCommands : public tw_test::ProfilesHome {
  protected:
    void SetUp() override {
        ProfilesHome::SetUp();
        announcer.notice = [this](std::string_view s, std::string m) {
            std::lock_guard l(mutex);
            notices.push_back(std::string(s) + "=" + m);
        };
        announcer.refresh = [this](config::announce::RefreshKind k) {
            std::lock_guard l(mutex);
            refreshes.push_back(static_cast<int>(k));
        };
        apply.with_force = [this](bool) -> boost::asio::awaitable<base::Result<ValidationOutcome>> {
            auto d = co_await tw_test::own_config().profiles();
            std::lock_guard l(mutex);
            applied_current.push_back(d.latest()->current.value_or("<none>"));
            if (during_apply) during_apply();
            co_return apply_answer;
        };
        apply.apply_fn =
            [this](IProfiles candidate) -> boost::asio::awaitable<base::Result<ValidationOutcome>> {
            std::lock_guard l(mutex);
            applied_current.push_back(candidate.current.value_or("<none>"));
            if (during_apply) during_apply();
            co_return apply_answer;
        };
    }

    // One call through the application's dispatcher: {"ok", "value" | "error"}.
    Json call(const std::string& command, Json args = Json::object()) {
        const cmd::profile::Context commands = profile_events.context(apply);
        // On the object of the moment: install() renews it.
        const cmd::save_profile::Context saves{validator.validator, apply, effects.auto_backups,
                                               tw_test::own_config()};
        return call(command, std::move(args), ipc::Contexts(commands, saves));
    }
    Json call(const std::string& command, Json args, const ipc::Contexts& contexts) {
        std::promise<ipc::InvokeResult> done;
        auto answered = done.get_future();
        ipc::Invocation inv;
        inv.command = command;
        inv.args = std::move(args);
        bool known =
            ipc::dispatch(ipc::command_table(),
                          ipc::Call{std::move(inv),
                                    [&done](ipc::InvokeResult r) { done.set_value(std::move(r)); }},
                          tw_test::test_runtime().executor(), contexts);
        EXPECT_TRUE(known) << command;
        auto r = answered.get();
        if (r) return Json{{"ok", true}, {"value", *r}};
        return Json{{"ok", false}, {"error", r.error()}};
    }

    IProfiles three() {
        IProfiles p;
        p.current = "L1";
        auto l1 = item("L1", "local", "L1.yaml");
        l1.option = config::prfitem::PrfOption{.merge = "m1"};
        p.items = std::vector<config::prfitem::PrfItem>{l1, item("m1", "merge", "m1.yaml"),
                                                        item("L2", "local", "L2.yaml")};
        for (auto f : {"L1.yaml", "m1.yaml", "L2.yaml"})
            home.write(std::string("profiles/") + f, "proxies: []\n");
        return p;
    }

    std::vector<std::string> recorded_events() {
        std::vector<std::string> out;
        for (auto& [e, p] : profile_events.events()) out.push_back(e + "=" + p);
        return out;
    }

    std::mutex mutex;
    std::vector<std::string> notices, applied_current;
    tw_test::RecordingProfileContext profile_events;
    tw_test::TestAnnouncer announcer;
    tw_test::TestCoreApply apply;
    std::vector<int> refreshes;
    std::function<void()> during_apply;
    base::Result<ValidationOutcome> apply_answer = ValidationOutcome::valid();
    tw_test::TestValidator validator;
    tw_test::TestEffects effects;
};

TEST_F(ProfileListCommands, DeletingAnotherProfileSavesTheListAndLeavesTheCoreAlone) {
    install(three());
    EXPECT_EQ(call("delete_profile", {{"index", "L2"}}), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(uids(committed()), (std::vector<std::string>{"L1", "m1"}));
    EXPECT_EQ(uids(restart()), (std::vector<std::string>{"L1", "m1"}));
    EXPECT_FALSE(exists("profiles/L2.yaml"));
    EXPECT_TRUE(exists("profiles/L1.yaml"));
    EXPECT_TRUE(applied_current.empty());
    EXPECT_TRUE(recorded_events().empty());
    EXPECT_TRUE(refreshes.empty());
    EXPECT_EQ(profile_events.timer_refreshes(), 1);

    Json missing = call("delete_profile", {{"index", "nope"}});
    EXPECT_EQ(missing["error"], (Json{{"code", "PROFILE_DELETE_FAILED"},
                                      {"detail", "failed to get the profile item \"uid:nope\""}}));
    EXPECT_EQ(profile_events.timer_refreshes(), 1);
}

TEST_F(ProfileListCommands, DeletingTheCurrentProfileMovesTheCoreFirst) {
    install(three());
    apply_answer = ValidationOutcome::busy();
    Json busy = call("delete_profile", {{"index", "L1"}});
    EXPECT_EQ(busy["error"], (Json{{"code", "PROFILE_DELETE_FAILED"},
                                   {"detail", "Configuration validation is already running"}}));
    EXPECT_EQ(uids(committed()), (std::vector<std::string>{"L1", "m1", "L2"}));
    EXPECT_TRUE(exists("profiles/L1.yaml"));
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "config_validate::error=Configuration validation is already running"}));

    apply_answer = ValidationOutcome::valid();
    EXPECT_EQ(call("delete_profile", {{"index", "L1"}})["ok"], true);
    EXPECT_EQ(applied_current, (std::vector<std::string>{"L2", "L2"}));
    EXPECT_EQ(committed().current, "L2");
    EXPECT_EQ(uids(committed()), (std::vector<std::string>{"L2"}));
    EXPECT_FALSE(exists("profiles/L1.yaml"));
    EXPECT_FALSE(exists("profiles/m1.yaml"));
    EXPECT_EQ(recorded_events(), (std::vector<std::string>{"profile-changed=L2"}));
    EXPECT_NE(std::find(refreshes.begin(), refreshes.end(), 0), refreshes.end());

    // The last profile: the view is refreshed but no profile became current.
    EXPECT_EQ(call("delete_profile", {{"index", "L2"}})["ok"], true);
    EXPECT_EQ(committed().current, std::nullopt);
    EXPECT_EQ(recorded_events().size(), 1u);
}

TEST_F(ProfileListCommands, SwitchCommitsOnlyWhatTheCoreTook) {
    install(three());
    EXPECT_EQ(call("patch_profiles_config", {{"profiles", {{"current", "L2"}}}})["value"],
              (Json{{"status", "valid"}}));
    EXPECT_EQ(applied_current, (std::vector<std::string>{"L2"}));
    EXPECT_EQ(committed().current, "L2");
    EXPECT_FALSE(list_draft().has_draft());
    EXPECT_EQ(restart().current, "L2");
    EXPECT_EQ(recorded_events(), (std::vector<std::string>{"profile-changed=L2"}));

    apply_answer =
        ValidationOutcome::invalid(ValidationErrorKind::CoreRejected, "proxy group loops");
    Json refused = call("patch_profiles_config", {{"profiles", {{"current", "L1"}}}});
    EXPECT_EQ(
        refused["value"],
        (Json{{"status", "invalid"}, {"kind", "coreRejected"}, {"message", "proxy group loops"}}));
    EXPECT_EQ(applied_current.back(), "L1");
    EXPECT_EQ(committed().current, "L2");
    EXPECT_FALSE(list_draft().has_draft());
    EXPECT_EQ(notices, (std::vector<std::string>{"config_validate::error=proxy group loops"}));

    apply_answer = base::fail("file not found \"tarnwick.yaml\"");
    Json failed = call("patch_profiles_config", {{"profiles", {{"current", "L1"}}}});
    EXPECT_EQ(failed["value"]["kind"], "fileMissing");
    EXPECT_EQ(committed().current, "L2");
    EXPECT_EQ(notices.back(), "config_validate::boot_error=file not found \"tarnwick.yaml\"");
    EXPECT_EQ(recorded_events().size(), 1u);
}

TEST_F(ProfileListCommands, SwitchToAnUnknownProfileRegeneratesTheCurrentOne) {
    install(three());
    // The current profile stays and is applied again; the answer and the event are a switch's.
    Json r = call("patch_profiles_config", {{"profiles", {{"current", "ghost"}}}});
    EXPECT_EQ(r["value"], (Json{{"status", "valid"}}));
    EXPECT_EQ(applied_current, (std::vector<std::string>{"L1"}));
    EXPECT_EQ(recorded_events(), (std::vector<std::string>{"profile-changed=ghost"}));
    EXPECT_EQ(committed().current, "L1");
    EXPECT_FALSE(list_draft().has_draft());

    // Without a uid the configuration is applied again, nothing is committed and nobody told.
    for (Json sel : {Json::object(), Json{{"current", nullptr}}}) {
        EXPECT_EQ(call("patch_profiles_config", {{"profiles", sel}})["value"],
                  (Json{{"status", "valid"}}));
    }
    EXPECT_EQ(applied_current, (std::vector<std::string>{"L1", "L1", "L1"}));
    EXPECT_EQ(recorded_events().size(), 1u);

    EXPECT_EQ(call("patch_profiles_config", {{"profiles", {{"current", 5}}}})["error"],
              "invalid args `profiles` for command `patch_profiles_config`: invalid type: integer "
              "`5`, expected a string");
    EXPECT_EQ(applied_current.size(), 3u);
}

TEST_F(ProfileListCommands, ACommitRefusedAfterTheCoreMovedBringsTheCoreBack) {
    install(three());
    // Another writer commits while the core takes the new profile; the switch's own
    // pending draft is put back on top.
    during_apply = [this] {
        during_apply = nullptr;
        auto d = list_draft();
        auto pending = *d.latest();
        d.discard();
        d.edit_draft([](IProfiles& p) { p.items->push_back(item("L3", "local")); });
        d.apply();
        d.edit_draft([&](IProfiles& p) { p = pending; });
    };
    Json r = call("patch_profiles_config", {{"profiles", {{"current", "L2"}}}});
    EXPECT_EQ(r["error"]["code"], "PROFILE_SWITCH_FAILED");
    EXPECT_EQ(r["error"]["detail"],
              "Optimistic lock failed: Committed data has changed during async operation");
    EXPECT_EQ(committed().current, "L1");
    // The second apply ran with the committed list: the core is back on L1.
    EXPECT_EQ(applied_current, (std::vector<std::string>{"L2", "L1"}));
    EXPECT_TRUE(recorded_events().empty());
}

TEST_F(ProfileListCommands, EnhanceAnswersTheOutcomeAndFailsOnlyOnErrors) {
    install(three());
    EXPECT_EQ(call("enhance_profiles")["value"], (Json{{"status", "valid"}}));
    EXPECT_EQ(refreshes, (std::vector<int>{0}));

    apply_answer = ValidationOutcome::invalid(ValidationErrorKind::YamlSyntax, "bad yaml");
    Json invalid = call("enhance_profiles");
    EXPECT_EQ(invalid["ok"], true);
    EXPECT_EQ(invalid["value"],
              (Json{{"status", "invalid"}, {"kind", "yamlSyntax"}, {"message", "bad yaml"}}));
    EXPECT_EQ(refreshes, (std::vector<int>{0}));
    EXPECT_EQ(notices, (std::vector<std::string>{"config_validate::yaml_syntax_error=bad yaml"}));

    apply_answer = std::unexpected(base::Error("outer", base::Error("inner")));
    EXPECT_EQ(call("enhance_profiles")["error"],
              (Json{{"code", "PROFILE_ENHANCE_FAILED"}, {"detail", "outer"}}));
}

TEST_F(ProfileListCommands, UpdateProfileArgumentsAndFailures) {
    install(three());
    EXPECT_EQ(call("update_profile", Json::object())["error"],
              "invalid args `index` for command `update_profile`: command update_profile missing "
              "required key index");
    for (Json args : {Json{{"index", "nope"}}, Json{{"index", "nope"}, {"option", nullptr}},
                      Json{{"index", "nope"}, {"option", {{"with_proxy", true}}}}}) {
        EXPECT_EQ(call("update_profile", args)["error"],
                  (Json{{"code", "PROFILE_UPDATE_FAILED"},
                        {"detail", "failed to get the profile item \"uid:nope\""}}));
    }
    Json local = call("update_profile", {{"index", "L1"}});
    EXPECT_EQ(local["error"]["code"], "PROFILE_UPDATE_FAILED");
}

TEST_F(ProfileListCommands, NextUpdateTimeFromTheTimersSchedule) {
    auto list = three();
    (*list.items)[2].updated = 1'600'000'000;
    (*list.items)[2].option = config::prfitem::PrfOption{.update_interval = 90};
    install(list);
    // On the object the list was installed in.
    tw_test::TestTimerRuns runs;
    core::notify::handle::Handle notices{tw_test::test_runtime()};
    core::timer::Timer timer(runs, notices, tw_test::own_config(), tw_test::test_runtime());
    tw_test::RecordingOpener opener;
    const cmd::profile::Context profile{
        apply, timer, timer, notices, tw_test::own_config(), tw_test::unreached_core_client(),
        opener};
    const ipc::Contexts given(profile);
    tw_test::block_on(timer.refresh());
    EXPECT_EQ(call("get_next_update_time", {{"uid", "L2"}}, given),
              (Json{{"ok", true}, {"value", 1'600'005'400}}));
    EXPECT_EQ(call("get_next_update_time", {{"uid", "L1"}}, given),
              (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(call("get_next_update_time", Json::object(), given)["error"],
              "invalid args `uid` for command `get_next_update_time`: command "
              "get_next_update_time missing required key uid");
}

TEST_F(ProfileListCommands, ASecondSwitchWhileOneRunsIsBusyAndChangesNothing) {
    install(three());
    Json second;
    during_apply = [this, &second] {
        during_apply = nullptr;
        second = call("patch_profiles_config", {{"profiles", {{"current", "L1"}}}});
    };
    EXPECT_EQ(call("patch_profiles_config", {{"profiles", {{"current", "L2"}}}})["value"],
              (Json{{"status", "valid"}}));
    EXPECT_EQ(second["value"], (Json{{"status", "busy"}}));
    EXPECT_EQ(applied_current, (std::vector<std::string>{"L2"}));
    EXPECT_EQ(committed().current, "L2");
    // The flag was given back: the next switch runs.
    EXPECT_EQ(call("patch_profiles_config", {{"profiles", {{"current", "L1"}}}})["value"],
              (Json{{"status", "valid"}}));
    EXPECT_EQ(committed().current, "L1");
}

TEST_F(ProfileListCommands, TwoDeletionsOfOneProfileRunOneAfterTheOther) {
    install(three());
    std::vector<std::future<Json>> calls;
    for (int i = 0; i < 2; ++i)
        calls.push_back(std::async(std::launch::async, [this] {
            return call("delete_profile", {{"index", "L2"}});
        }));
    std::vector<Json> answers = {calls[0].get(), calls[1].get()};
    const int ok = (answers[0]["ok"] == true) + (answers[1]["ok"] == true);
    EXPECT_EQ(ok, 1);
    for (auto& a : answers) {
        if (a["ok"] == false) {
            EXPECT_EQ(a["error"]["detail"], "failed to get the profile item \"uid:L2\"");
        }
    }
    EXPECT_EQ(uids(restart()), (std::vector<std::string>{"L1", "m1"}));
}

// ---- the file of one item: read for the editor, saved only when it passes ----

TEST_F(ProfileListCommands, ReadingAnItemFileAnswersItsTextOrWhyNot) {
    auto list = three();
    list.items->push_back(item("nofile", "local"));
    install(list);
    home.write("profiles/m1.yaml", "prepend-rules: []\n");
    EXPECT_EQ(call("read_profile_file", {{"index", "m1"}})["value"], "prepend-rules: []\n");
    std::filesystem::remove(home.path() / "profiles/L2.yaml");
    EXPECT_EQ(call("read_profile_file", {{"index", "L2"}})["value"], "");
    EXPECT_EQ(call("read_profile_file", {{"index", "nofile"}})["error"],
              (Json{{"code", "PROFILE_READ_FAILED"}, {"detail", "could not find the file"}}));
    EXPECT_EQ(call("read_profile_file", {{"index", "gone"}})["error"],
              (Json{{"code", "PROFILE_READ_FAILED"},
                    {"detail", "failed to get the profile item \"uid:gone\""}}));
    EXPECT_EQ(call("read_profile_file")["error"],
              "invalid args `index` for command `read_profile_file`: command read_profile_file "
              "missing required key index");
}

// A good save of the global "Merge" or "Script" item makes an automatic backup; other
// items and refused texts make none.
TEST_F(ProfileListCommands, SavingAGlobalItemMakesAnAutomaticBackup) {
    auto list = three();
    list.items->push_back(item("Merge", "merge", "Merge.yaml"));
    list.items->push_back(item("m2", "merge", "m2.yaml"));
    install(list);
    // What the archive holds besides the items.
    for (const char* f : {"config.yaml", "pelmar.yaml", "profiles.yaml"})
        if (!exists(f)) home.write(f, "{}\n");
    const auto dir = home.path() / "tarnwick-backup";
    auto autos = [&] {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            out.push_back(e.path().filename().string());
        return out;
    };
    EXPECT_EQ(call("save_profile_file", {{"index", "m2"}, {"fileData", "rules: []\n"}})["value"],
              (Json{{"status", "valid"}}));
    EXPECT_EQ(call("save_profile_file",
                   {{"index", "Merge"}, {"fileData", "a: [unclosed\n"}})["value"]["status"],
              "invalid");
    EXPECT_EQ(call("save_profile_file", {{"index", "Merge"}, {"fileData", "rules: []\n"}})["value"],
              (Json{{"status", "valid"}}));
    // The backup runs as its own task.
    tw_test::eventually([&] { return !autos().empty(); });
    const auto made = autos();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].ends_with("-auto-merge.zip")) << made[0];
}

TEST_F(ProfileListCommands, SavingAnItemKeepsTheTextOnlyWhenItPassesAndTheCoreTakesIt) {
    auto list = three();
    list.items->push_back(item("m2", "merge", "m2.yaml"));
    install(list);
    home.write("profiles/m1.yaml", "prepend-rules: []\n");

    // Nothing to save: no lookup at all.
    EXPECT_EQ(call("save_profile_file", {{"index", "gone"}, {"fileData", nullptr}})["value"],
              (Json{{"status", "valid"}}));

    // A merge item that is no YAML mapping: put back, told as a merge file, answered.
    Json refused = call("save_profile_file", {{"index", "m1"}, {"fileData", "a: [unclosed\n"}});
    EXPECT_EQ(refused["value"]["status"], "invalid") << refused;
    EXPECT_EQ(refused["value"]["kind"], "yamlSyntax");
    EXPECT_EQ(home.read("profiles/m1.yaml"), "prepend-rules: []\n");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("config_validate::merge_syntax_error=")) << notices[0];
    EXPECT_TRUE(applied_current.empty());

    // A file that did not exist yet is gone again after a refused text.
    EXPECT_EQ(call("save_profile_file",
                   {{"index", "m2"}, {"fileData", "a: [unclosed\n"}})["value"]["status"],
              "invalid");
    EXPECT_FALSE(exists("profiles/m2.yaml"));

    // A companion of the current profile is applied; the core's "skipped" puts it back.
    apply_answer = ValidationOutcome::skipped(core::validate::ValidationSkipReason::Debounced);
    notices.clear();
    Json skipped = call("save_profile_file", {{"index", "m1"}, {"fileData", "rules: []\n"}});
    EXPECT_EQ(skipped["value"], (Json{{"status", "skipped"}, {"reason", "debounced"}}));
    EXPECT_EQ(home.read("profiles/m1.yaml"), "prepend-rules: []\n");
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "config_validate::error=Configuration validation skipped: debounced"}));
    EXPECT_EQ(applied_current, (std::vector<std::string>{"L1"}));

    // Taken: the new text stays and the core settings view is refreshed.
    apply_answer = ValidationOutcome::valid();
    EXPECT_EQ(call("save_profile_file", {{"index", "m1"}, {"fileData", "rules: []\n"}})["value"],
              (Json{{"status", "valid"}}));
    EXPECT_EQ(home.read("profiles/m1.yaml"), "rules: []\n");
    EXPECT_EQ(refreshes, (std::vector<int>{0}));

    // An item outside the current profile is kept without touching the core.
    EXPECT_EQ(call("save_profile_file", {{"index", "m2"}, {"fileData", "rules: []\n"}})["value"],
              (Json{{"status", "valid"}}));
    EXPECT_EQ(home.read("profiles/m2.yaml"), "rules: []\n");
    EXPECT_EQ(applied_current.size(), 2u);

    // The core manager failing: the text goes back and the failure is its outer message.
    apply_answer = base::Result<ValidationOutcome>(
        std::unexpected(base::Error("apply failed", base::Error("socket gone"))));
    EXPECT_EQ(call("save_profile_file", {{"index", "m1"}, {"fileData", "x: 1\n"}})["error"],
              (Json{{"detail", "apply failed"}}));
    EXPECT_EQ(home.read("profiles/m1.yaml"), "rules: []\n");

    EXPECT_EQ(call("save_profile_file", {{"index", "gone"}, {"fileData", "x: 1\n"}})["error"],
              (Json{{"detail", "failed to get the profile item \"uid:gone\""}}));
}

// Two saves of one item whose runs overlap: the first one's refusal does not put its old
// text over the second one's, which its caller was told is saved.
TEST_F(ProfileListCommands, ARefusedSaveKeepsTheTextOfALaterSave) {
    install(three());
    home.write("profiles/m1.yaml", "prepend-rules: []\n");
    apply.in_turn = [this]() -> boost::asio::awaitable<base::Result<ValidationOutcome>> {
        // The later save writes while this one's update runs.
        home.write("profiles/m1.yaml", "rules: [later]\n");
        co_return ValidationOutcome::busy();
    };
    Json first = call("save_profile_file", {{"index", "m1"}, {"fileData", "rules: [first]\n"}});
    EXPECT_EQ(first["value"], (Json{{"status", "busy"}}));
    EXPECT_EQ(home.read("profiles/m1.yaml"), "rules: [later]\n");

    // Alone, the refusal puts the old text back as before.
    apply.in_turn = []() -> boost::asio::awaitable<base::Result<ValidationOutcome>> {
        co_return ValidationOutcome::busy();
    };
    EXPECT_EQ(
        call("save_profile_file", {{"index", "m1"}, {"fileData", "rules: [third]\n"}})["value"],
        (Json{{"status", "busy"}}));
    EXPECT_EQ(home.read("profiles/m1.yaml"), "rules: [later]\n");
}

TEST_F(ProfileListCommands, RestoringWithoutTextRemovesTheFileAndReportsAMissingOne) {
    auto path = home.path() / "profiles" / "L9.yaml";
    home.write("profiles/L9.yaml", "x: 1\n");
    auto restore = [&](std::optional<std::string> text) {
        return tw_test::block_on(
            cmd::save_profile::write_profile_file(path.native(), std::move(text)));
    };
    ASSERT_TRUE(restore("y: 2\n").has_value());
    EXPECT_EQ(home.read("profiles/L9.yaml"), "y: 2\n");
    ASSERT_TRUE(restore(std::nullopt).has_value());
    EXPECT_FALSE(exists("profiles/L9.yaml"));
    auto missing = restore(std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              (cmd::CommandFailure{std::nullopt, "No such file or directory", {}}));
}

}  // namespace
