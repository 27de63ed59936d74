#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "cmd/profile.hpp"
#include "cmd/profile_list.hpp"
#include "feat/profile.hpp"
#include "support/http_servers.hpp"
#include "support/neighbours.hpp"
#include "support/profiles_home.hpp"
#include "support/recording_opener.hpp"
#include "support/save_faults.hpp"

namespace {

namespace fs = std::filesystem;
using cmd::CommandFailure;
using cmd::profile::JsonValue;
using cmd::profile::ProfileCreate;
using cmd::profile::ProfilePatch;
using config::prfitem::PrfItem;
using config::prfitem::PrfOption;
using config::prfitem::PrfSelected;
using config::profiles::IProfiles;
using tw_test::block_on;
using tw_test::item;
using tw_test::uids;

class ProfileCommands : public tw_test::ProfilesHome {
  protected:
    IProfiles two() {
        IProfiles p;
        p.current = "L1";
        PrfItem l1 = item("L1", "local", "L1.yaml");
        l1.option = PrfOption{.update_interval = 60, .allow_auto_update = true, .merge = "m1"};
        l1.home = "https://home";
        p.items = std::vector<PrfItem>{l1, item("L2", "local")};
        return p;
    }

    int refreshes() { return profile_events.timer_refreshes(); }
    const cmd::profile::Context& context() { return profile_events.context(); }

    tw_test::RecordingProfileContext profile_events;
    tw_test::RecordingOpener& opener = profile_events.opener;
};

CommandFailure failure(const char* code, std::string detail) {
    return CommandFailure{code, std::move(detail), {}};
}

ProfileCreate decode_or_die(const char* json) {
    auto r = cmd::profile::decode_profile_create(JsonValue::parse(json));
    if (!r) throw std::runtime_error(r.error().message());
    return *r;
}

TEST_F(ProfileCommands, GetProfilesSharesTheCommittedSnapshot) {
    install(two());
    auto d = list_draft();
    auto got = block_on(cmd::profile::get_profiles(context()));
    EXPECT_EQ(got, d.committed());
    d.edit_draft([](IProfiles& p) { p.current = "L2"; });
    EXPECT_EQ(block_on(cmd::profile::get_profiles(context()))->current, "L1");
    EXPECT_EQ(got->current, "L1");
}

TEST_F(ProfileCommands, ViewProfile) {
    IProfiles p = two();
    p.items->push_back(item("bad", "local", "../profiles.yaml"));
    install(p);
    home.write("profiles/L1.yaml", "proxies: []\n");
    // A pending, not yet applied item is already visible here.
    list_draft().edit_draft(
        [](IProfiles& l) { l.items->push_back(item("P", "local", "L1.yaml")); });

    EXPECT_TRUE(block_on(cmd::profile::view_profile(context(), "L1")));
    EXPECT_TRUE(block_on(cmd::profile::view_profile(context(), "P")));
    ASSERT_EQ(opener.calls().size(), 2u);
    EXPECT_EQ(opener.calls()[0].path, home.path() / "profiles" / "L1.yaml");
    EXPECT_EQ(opener.calls()[0].verb, std::nullopt);

    const char* code = "PROFILE_OPEN_FAILED";
    EXPECT_EQ(block_on(cmd::profile::view_profile(context(), "nope")).error(),
              failure(code, "failed to get the profile item \"uid:nope\""));
    EXPECT_EQ(block_on(cmd::profile::view_profile(context(), "L2")).error(),
              failure(code, "the file field is null"));
    EXPECT_EQ(block_on(cmd::profile::view_profile(context(), "bad")).error(),
              failure(code, "profile file must be a single filename"));
    fs::remove(home.path() / "profiles" / "L1.yaml");
    EXPECT_EQ(block_on(cmd::profile::view_profile(context(), "L1")).error(),
              failure(code, "file not found \"" + (home.path() / "profiles" / "L1.yaml").string() +
                                "\""));
    EXPECT_EQ(opener.calls().size(), 2u);

    home.write("profiles/L1.yaml", "x");
    opener.fail_open("No application knows this file (os error 2)");
    EXPECT_EQ(block_on(cmd::profile::view_profile(context(), "L1")).error().detail,
              "No application knows this file (os error 2)");
    EXPECT_EQ(cmd::command_failure_to_json_value(failure(code, "the file field is null")).dump(),
              R"({"code":"PROFILE_OPEN_FAILED","detail":"the file field is null"})");
}

TEST_F(ProfileCommands, ReorderProfile) {
    install(two());
    EXPECT_TRUE(block_on(cmd::profile::reorder_profile(context(), "L1", "L2")));
    EXPECT_EQ(uids(committed()), (std::vector<std::string>{"L2", "L1"}));
    EXPECT_EQ(uids(restart()), (std::vector<std::string>{"L2", "L1"}));

    tw_test::FailingSaves faults([](utils::help::SaveStep s) {
        return s == utils::help::SaveStep::Create
                   ? std::make_error_code(std::errc::read_only_file_system)
                   : std::error_code{};
    });
    auto r = block_on(cmd::profile::reorder_profile(context(), "L1", "L2"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "PROFILE_REORDER_FAILED");
    EXPECT_TRUE(r.error().detail.starts_with("failed to create temporary file"))
        << r.error().detail;
    EXPECT_EQ(r.error().detail.find(": "), std::string::npos)
        << "the causes stay out of the detail";
    EXPECT_EQ(uids(committed()), (std::vector<std::string>{"L2", "L1"}));
}

TEST_F(ProfileCommands, CreateLocalProfiles) {
    auto create = decode_or_die(
        R"({"type":"local","name":"Mine","uid":"X","file":"x.yaml","option":{"update_interval":5}})");
    ASSERT_TRUE(block_on(cmd::profile::create_profile(context(), create, std::nullopt)));
    IProfiles p = committed();
    ASSERT_EQ(p.items->size(), 6u);
    const PrfItem& made = p.items->back();
    EXPECT_EQ(made.name, "Mine");
    EXPECT_NE(made.uid, "X");
    EXPECT_EQ(p.current, made.uid);
    EXPECT_EQ(home.read("profiles/" + *made.file), config::prfitem::kLocalText);
    auto first_five = uids(p);
    first_five.resize(5);
    EXPECT_EQ(first_five, (std::vector<std::string>{*made.option->merge, *made.option->script,
                                                    *made.option->rules, *made.option->proxies,
                                                    *made.option->groups}));
    EXPECT_EQ(made.option->update_interval, 5u);
    EXPECT_EQ(refreshes(), 1);
    // The list file holds everything, and a restart reads it back.
    EXPECT_EQ(restart(), p);

    auto second = decode_or_die(R"(["local", "", null, "https://ignored"])");
    ASSERT_TRUE(block_on(cmd::profile::create_profile(context(), second, std::string(""))));
    IProfiles q = committed();
    const PrfItem& other = q.items->back();
    EXPECT_EQ(other.name, "");
    EXPECT_EQ(other.desc, "");
    EXPECT_FALSE(other.url);
    EXPECT_EQ(home.read("profiles/" + *other.file), "");
    EXPECT_EQ(q.current, made.uid);

    auto odd = decode_or_die(R"({"type":"local"})");
    ASSERT_TRUE(block_on(cmd::profile::create_profile(context(), odd, std::string("not: [yaml"))));
    EXPECT_EQ(home.read("profiles/" + *committed().items->back().file), "not: [yaml");
    EXPECT_EQ(committed().items->back().name, "Local File");
}

TEST_F(ProfileCommands, CreateFailures) {
    const char* code = "PROFILE_CREATE_FAILED";
    EXPECT_EQ(block_on(cmd::profile::create_profile(context(), decode_or_die("{}"), std::nullopt))
                  .error(),
              failure(code, "type should not be null"));
    EXPECT_EQ(block_on(cmd::profile::create_profile(
                           context(), decode_or_die(R"({"type":"script"})"), std::nullopt))
                  .error(),
              failure(code, "invalid profile item type \"script\""));
    EXPECT_EQ(block_on(cmd::profile::create_profile(
                           context(), decode_or_die(R"({"type":"remote"})"), std::nullopt))
                  .error(),
              failure(code, "url should not be null"));
    EXPECT_EQ(refreshes(), 0);

    // Only the list file fails: the item is committed all the same, and the detail names
    // the causes.
    std::atomic<int> creates{0};
    tw_test::FailingSaves faults([&](utils::help::SaveStep s) {
        if (s == utils::help::SaveStep::Create && ++creates == 7)
            return std::make_error_code(std::errc::io_error);
        return std::error_code{};
    });
    auto r = block_on(cmd::profile::create_profile(context(), decode_or_die(R"({"type":"local"})"),
                                                   std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code);
    EXPECT_TRUE(r.error().detail.starts_with("failed to create temporary file"))
        << r.error().detail;
    EXPECT_NE(r.error().detail.find(": "), std::string::npos) << "the causes are in the detail";
    EXPECT_EQ(committed().items->size(), 6u);
    EXPECT_FALSE(exists("profiles.yaml"));
    EXPECT_EQ(refreshes(), 0);
}

TEST_F(ProfileCommands, CreateRemoteProfileFromTheDownloadClient) {
    tw_test::HttpServer server;
    tw_test::Reply reply;
    reply.body = "proxy-providers: {}\n";
    server.route("/x", reply);
    std::string args = fmt::format(R"({{"type":"remote","url":"{}"}})", server.url("/x"));
    auto r = block_on(cmd::profile::create_profile(context(), decode_or_die(args.c_str()),
                                                   std::string("ignored")));
    ASSERT_TRUE(r) << r.error().detail;
    const PrfItem made = committed().items->back();
    EXPECT_EQ(made.type, "remote");
    EXPECT_FALSE(made.extra);
    EXPECT_EQ(home.read("profiles/" + *made.file), "proxy-providers: {}\n");
    EXPECT_EQ(committed().current, made.uid);
}

TEST(ProfileArguments, CreateAndPatchRecords) {
    auto json = [](const char* t) { return JsonValue::parse(t); };
    EXPECT_EQ(cmd::profile::decode_profile_create(json(R"([1])")).error().message(),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(cmd::profile::decode_profile_create(json(R"(["a","b","c","d",null,null])"))
                  .error()
                  .message(),
              "invalid length 6, expected fewer elements in array");
    EXPECT_EQ(cmd::profile::decode_profile_create(json(R"({"url":{}})")).error().message(),
              "invalid type: map, expected a string");
    EXPECT_FALSE(cmd::profile::decode_profile_create(json(R"({"option":{"with_proxy":1}})")));
    EXPECT_FALSE(cmd::profile::decode_profile_create(json("true")));

    auto two = cmd::profile::decode_profile_patch(json(R"(["merge","n"])"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->itype, "merge");
    EXPECT_EQ(two->name, "n");
    EXPECT_FALSE(two->desc || two->option);
    EXPECT_FALSE(cmd::profile::decode_profile_patch(
        json("[null,null,null,null,null,null,null,null,null,null]")));
    EXPECT_EQ(cmd::profile::decode_profile_patch(json(R"({"updated":-1})")).error().message(),
              "invalid value: integer `-1`, expected usize");
    EXPECT_FALSE(cmd::profile::decode_profile_patch(json(R"({"updated":1.5})")));
    EXPECT_EQ(cmd::profile::decode_profile_patch(json(R"({"updated":0})"))->updated, 0u);
    auto p = cmd::profile::decode_profile_patch(json(
        R"({"uid":"x","home":"y","desc":null,"selected":[],"extra":[1,2,3,4],"option":{"merge":"m"}})"));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->desc);
    EXPECT_EQ(p->selected, std::vector<PrfSelected>{});
    EXPECT_EQ(p->extra, (config::prfitem::PrfExtra{1, 2, 3, 4}));
    EXPECT_EQ(p->option, (PrfOption{.merge = "m"}));
}

// The records' keys are the wire's ("type"), not the members' ("itype"); the positional
// form takes every field in order, each read by its own kind.
TEST(ProfileArguments, KeysAndPositionsFollowTheWire) {
    auto json = [](const char* t) { return JsonValue::parse(t); };
    auto create = cmd::profile::decode_profile_create(json(R"({"itype":"x","type":"remote"})"));
    ASSERT_TRUE(create);
    EXPECT_EQ(create->itype, "remote");
    EXPECT_EQ(cmd::profile::decode_profile_patch(json(R"({"itype":"x"})"))->itype, std::nullopt);

    auto all = cmd::profile::decode_profile_patch(
        json(R"(["t","n","d","f","u",[["G","D"]],[1,2,3,4],5,{"merge":"m"}])"));
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->itype, "t");
    EXPECT_EQ(all->name, "n");
    EXPECT_EQ(all->desc, "d");
    EXPECT_EQ(all->file, "f");
    EXPECT_EQ(all->url, "u");
    EXPECT_EQ(all->selected, (std::vector<PrfSelected>{{"G", "D"}}));
    EXPECT_EQ(all->extra, (config::prfitem::PrfExtra{1, 2, 3, 4}));
    EXPECT_EQ(all->updated, 5u);
    EXPECT_EQ(all->option, (PrfOption{.merge = "m"}));
    EXPECT_EQ(cmd::profile::decode_profile_patch(json(R"({"extra":[1,2]})")).error().message(),
              "invalid length 2, expected struct PrfExtra with 4 elements");
    EXPECT_EQ(cmd::profile::decode_profile_create(json(R"({"option":5})")).error().message(),
              "invalid type: integer `5`, expected struct PrfOption");
}

TEST(ProfileSchedule, WhichOptionChangesRefreshTheTimer) {
    using cmd::profile::schedule_changes;
    const PrfOption stored{
        .user_agent = "a", .update_interval = 60, .allow_auto_update = true, .merge = "m"};
    EXPECT_TRUE(
        schedule_changes(stored, PrfOption{.update_interval = 60}));  // allow: true -> absent
    EXPECT_FALSE(schedule_changes(
        stored, PrfOption{.user_agent = "b", .update_interval = 60, .allow_auto_update = true}));
    EXPECT_TRUE(
        schedule_changes(stored, PrfOption{.update_interval = 61, .allow_auto_update = true}));
    EXPECT_TRUE(schedule_changes(std::nullopt, PrfOption{.allow_auto_update = false}));
    EXPECT_FALSE(schedule_changes(std::nullopt, PrfOption{.user_agent = "x"}));
    EXPECT_TRUE(schedule_changes(PrfOption{.allow_auto_update = false},
                                 PrfOption{.allow_auto_update = true}));
}

TEST_F(ProfileCommands, PatchProfile) {
    install(two());
    auto gen = config::profiles::selection_generation().load();

    auto patch = cmd::profile::decode_profile_patch(
        JsonValue::parse(R"({"uid":"Z","home":"h","desc":"new"})"));
    ASSERT_TRUE(block_on(cmd::profile::patch_profile(context(), "L1", *patch)));
    PrfItem l1 = committed().items->front();
    EXPECT_EQ(l1.uid, "L1");
    EXPECT_EQ(l1.home, "https://home");
    EXPECT_EQ(l1.desc, "new");
    EXPECT_EQ(config::profiles::selection_generation().load(), gen);

    ProfilePatch sel;
    sel.selected = std::vector<PrfSelected>{};
    ASSERT_TRUE(block_on(cmd::profile::patch_profile(context(), "L1", sel)));
    EXPECT_EQ(committed().items->front().selected, std::vector<PrfSelected>{});
    EXPECT_EQ(config::profiles::selection_generation().load(), gen + 1);

    // A changed schedule starts the timer task, which tells the interface the uid.
    ProfilePatch opt;
    opt.option = PrfOption{.update_interval = 60};
    ASSERT_TRUE(block_on(cmd::profile::patch_profile(context(), "L1", opt)));
    EXPECT_EQ(profile_events.wait_for_events(1),
              (std::vector<std::pair<std::string, std::string>>{{"pelmar://timer-updated", "L1"}}));
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(committed().items->front().option, (PrfOption{.update_interval = 60}));

    const char* code = "PROFILE_UPDATE_FAILED";
    EXPECT_EQ(block_on(cmd::profile::patch_profile(context(), "nope", ProfilePatch{})).error(),
              failure(code, "failed to find the profile item \"uid:nope\""));
    ProfilePatch bad;
    bad.file = "../../etc/passwd";
    bad.selected = std::vector<PrfSelected>{};
    EXPECT_EQ(block_on(cmd::profile::patch_profile(context(), "L1", bad)).error(),
              failure(code, "profile file must be a single filename"));
    EXPECT_EQ(config::profiles::selection_generation().load(), gen + 1);
    EXPECT_EQ(restart(), committed());
}

// Many writers at once, each on profiles of its own: afterwards, and after the list is
// read again as at a restart, every item holds the last value its writer was told was
// saved, every confirmed creation is there and every confirmed deletion is gone.
TEST_F(ProfileCommands, ConfirmedChangesSurviveManyConcurrentWriters) {
    constexpr int kWriters = 6;
    constexpr int kRounds = 8;
    struct Outcome {
        std::string confirmed_desc;              // the writer's own item
        std::set<std::string> created, deleted;  // churned items, by name
    };
    using boost::asio::awaitable;
    auto uid_named = [this](std::string name) -> awaitable<std::optional<std::string>> {
        auto list = co_await cmd::profile::get_profiles(context());
        for (const auto& it : *list->items)
            if (it.name == name) co_return it.uid;
        co_return std::nullopt;
    };
    auto writer = [this, uid_named](int w) -> awaitable<Outcome> {
        Outcome out;
        const std::string own = fmt::format("W{}", w);
        ProfileCreate mine;
        mine.itype = "local";
        mine.name = own;
        if (!co_await cmd::profile::create_profile(context(), mine, std::nullopt)) co_return out;
        out.created.insert(own);
        const auto uid = co_await uid_named(own);
        if (!uid) co_return out;
        for (int k = 0; k < kRounds; ++k) {
            ProfilePatch patch;
            patch.desc = fmt::format("v{}", k);
            if (co_await cmd::profile::patch_profile(context(), *uid, patch))
                out.confirmed_desc = *patch.desc;
            // A profile made and dropped again beside the edits.
            ProfileCreate churn;
            churn.itype = "local";
            churn.name = fmt::format("T{}-{}", w, k);
            if (!co_await cmd::profile::create_profile(context(), churn,
                                                       std::string("proxies: []\n")))
                continue;
            out.created.insert(*churn.name);
            if (k % 2 == 1) continue;  // every other one stays
            if (auto t = co_await uid_named(*churn.name);
                t && co_await cmd::profile::delete_profile(context(), *t))
                out.deleted.insert(*churn.name);
        }
        co_return out;
    };
    std::vector<std::future<Outcome>> running;
    for (int w = 0; w < kWriters; ++w)
        running.push_back(boost::asio::co_spawn(tw_test::test_runtime().task_executor(), writer(w),
                                                boost::asio::use_future));
    std::vector<Outcome> outcomes;
    for (auto& r : running) outcomes.push_back(r.get());

    auto check = [&](const IProfiles& list, const char* when) {
        SCOPED_TRACE(when);
        std::map<std::string, const PrfItem*> by_name;
        for (const auto& it : *list.items)
            if (it.name) by_name[*it.name] = &it;
        for (int w = 0; w < kWriters; ++w) {
            const Outcome& o = outcomes[static_cast<std::size_t>(w)];
            const std::string own = fmt::format("W{}", w);
            ASSERT_TRUE(o.created.count(own)) << own << " was never created";
            ASSERT_TRUE(by_name.count(own)) << own;
            EXPECT_EQ(by_name[own]->desc.value_or(""), o.confirmed_desc) << own;
            for (const auto& name : o.created) {
                const bool gone = o.deleted.count(name) > 0;
                EXPECT_EQ(by_name.count(name), gone ? 0u : 1u) << name;
            }
        }
    };
    for (const auto& o : outcomes)
        EXPECT_EQ(o.confirmed_desc, fmt::format("v{}", kRounds - 1))
            << "a writer alone on its item";
    check(committed(), "in memory");
    check(restart(), "after a restart");
}

}  // namespace
