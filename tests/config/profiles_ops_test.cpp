#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "cmd/profile_list.hpp"
#include "support/neighbours.hpp"
#include "support/profiles_home.hpp"
#include "support/save_faults.hpp"

namespace {

namespace fs = std::filesystem;
using config::prfitem::PrfItem;
using config::prfitem::PrfOption;
using config::prfitem::PrfSelected;
using config::profiles::DeleteResult;
using config::profiles::IProfiles;
using core::validate::ValidationOutcome;
using tw_test::block_on;
using tw_test::item;
using tw_test::uids;

using ProfilesOps = tw_test::ProfilesHome;

PrfItem with_companions(PrfItem i, std::optional<std::string> merge,
                        std::optional<std::string> script,
                        std::optional<std::string> rules = std::nullopt) {
    PrfOption o;
    o.merge = std::move(merge);
    o.script = std::move(script);
    o.rules = std::move(rules);
    i.option = o;
    return i;
}

TEST_F(ProfilesOps, ConcurrentFirstUsersShareOneLoad) {
    home.write("profiles.yaml", "current: L1\nitems:\n- uid: L1\n  type: local\n");
    std::vector<std::future<std::shared_ptr<const IProfiles>>> got;
    for (int i = 0; i < 8; ++i) {
        auto task = []() -> boost::asio::awaitable<std::shared_ptr<const IProfiles>> {
            auto d = co_await tw_test::own_config().profiles();
            co_return d.committed();
        };
        got.push_back(boost::asio::co_spawn(tw_test::test_runtime().task_executor(), task(),
                                            boost::asio::use_future));
    }
    auto first = got[0].get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->current, "L1");
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].get(), first);
}

TEST(ProfilesFileName, OnlyOnePlainNameIsAccepted) {
    for (const char* good : {"Rabc123.yaml", "s1.js", "a b", "..x", "x..", "名前.yaml"})
        EXPECT_TRUE(config::profiles::validate_file_name(good)) << good;
    for (const char* bad :
         {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd", "C:x.yaml", "c:", "\\\\?\\x"}) {
        auto st = config::profiles::validate_file_name(bad);
        ASSERT_FALSE(st) << bad;
        EXPECT_EQ(st.error().message(), "profile file must be a single filename");
    }
    EXPECT_FALSE(config::profiles::validate_file_name(std::string("a\0b", 3)));
}

TEST(ProfilesLookup, FirstExactUidWins) {
    IProfiles p;
    EXPECT_EQ(config::profiles::get_item(p, "A").error().message(),
              "failed to get the profile item \"uid:A\"");
    p.items = std::vector<PrfItem>{PrfItem{}, item("", "local"), item("A", "local", "first"),
                                   item("A", "local", "second")};
    EXPECT_EQ((*config::profiles::get_item(p, "A"))->file, "first");
    EXPECT_EQ((*config::profiles::get_item(p, ""))->type,
              "local");  // found by the empty uid, not the uid-less item
    EXPECT_FALSE(config::profiles::get_item(p, "a"));
    EXPECT_FALSE(config::profiles::get_item(p, "A "));
}

TEST_F(ProfilesOps, AppendWritesTheFileAndPicksTheFirstProfileAsCurrent) {
    IProfiles p;
    PrfItem merge = item("m1", "merge", "m1.yaml");
    merge.file_data = "# merge\n";
    ASSERT_TRUE(block_on(config::profiles::append_item(p, merge)));
    EXPECT_FALSE(p.current);
    EXPECT_EQ(home.read("profiles/m1.yaml"), "# merge\n");
    EXPECT_FALSE(p.items->back().file_data);

    ASSERT_TRUE(block_on(config::profiles::append_item(p, item("L1", "local"))));
    EXPECT_EQ(p.current, "L1");
    ASSERT_TRUE(block_on(config::profiles::append_item(p, item("R1", "remote"))));
    ASSERT_TRUE(block_on(config::profiles::append_item(p, item("L1", "local"))));
    EXPECT_EQ(p.current, "L1");
    EXPECT_EQ(uids(p), (std::vector<std::string>{"m1", "L1", "R1", "L1"}));

    PrfItem no_uid;
    no_uid.file_data = "x";
    EXPECT_EQ(block_on(config::profiles::append_item(p, no_uid)).error().message(),
              "the uid should not be null");
    PrfItem no_file = item("X", "local");
    no_file.file_data = "x";
    EXPECT_EQ(block_on(config::profiles::append_item(p, no_file)).error().message(),
              "the file should not be null");
    EXPECT_EQ(p.items->size(), 4u);
}

TEST_F(ProfilesOps, AppendNeverWritesOutsideTheProfilesDirectory) {
    IProfiles p;
    for (std::string bad : {std::string("../escape.yaml"), (home.root() / "abs.yaml").string()}) {
        PrfItem i = item("X", "local", bad);
        i.file_data = "owned";
        auto st = block_on(config::profiles::append_item(p, i));
        ASSERT_FALSE(st) << bad;
        EXPECT_EQ(st.error().message(), "profile file must be a single filename");
    }
    EXPECT_FALSE(exists("escape.yaml"));
    EXPECT_FALSE(fs::exists(home.root() / "abs.yaml"));
    EXPECT_FALSE(p.items);
}

TEST_F(ProfilesOps, FailedItemWriteNamesTheFile) {
    tw_test::FailingSaves faults([](utils::help::SaveStep s) {
        return s == utils::help::SaveStep::Write ? std::make_error_code(std::errc::io_error)
                                                 : std::error_code{};
    });
    IProfiles p;
    PrfItem i = item("L1", "local", "L1.yaml");
    i.file_data = "x";
    auto st = block_on(config::profiles::append_item(p, i));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "failed to write to file \"L1.yaml\"");
    ASSERT_TRUE(st.error().cause());
    EXPECT_FALSE(p.items);
}

TEST(ProfilesDelete, ItemAndUnsharedCompanions) {
    struct Case {
        const char* name;
        std::string uid;
        std::vector<std::string> left;
        std::optional<std::string> current;
        DeleteResult result;
    };
    auto list = [] {
        IProfiles p;
        p.current = "R1";
        p.items = std::vector<PrfItem>{
            item("m0", "merge", "m0.yaml"),
            with_companions(item("R1", "remote", "R1.yaml"), "m1", "s1", "shared"),
            item("m1", "merge", "m1.yaml"),
            item("s1", "script", "s1.js"),
            item("shared", "rules", "shared.yaml"),
            with_companions(item("L2", "local", "L2.yaml"), "Merge", "Script", "shared"),
            item("Merge", "merge", "Merge.yaml"),
            item("Script", "script", "Script.js"),
            with_companions(item("L3", "local", "R1.yaml"), std::nullopt, std::nullopt),
        };
        return p;
    };
    const std::vector<Case> cases = {
        {"current profile: own companions go, the shared one stays, next profile current",
         "R1",
         {"m0", "shared", "L2", "Merge", "Script", "L3"},
         "L2",
         {true, {"m1.yaml", "s1.js"}}},
        {"profile naming only global items and a shared one removes nothing else",
         "L2",
         {"m0", "R1", "m1", "s1", "shared", "Merge", "Script", "L3"},
         "R1",
         {false, {"L2.yaml"}}},
        {"a file another item still uses is not reported",
         "L3",
         {"m0", "R1", "m1", "s1", "shared", "L2", "Merge", "Script"},
         "R1",
         {false, {}}},
        {"an enhancement item itself",
         "m0",
         {"R1", "m1", "s1", "shared", "L2", "Merge", "Script", "L3"},
         "R1",
         {false, {"m0.yaml"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IProfiles p = list();
        auto r = config::profiles::delete_item(p, c.uid);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, c.result);
        EXPECT_EQ(uids(p), c.left);
        EXPECT_EQ(p.current, c.current);
    }

    IProfiles p = list();
    EXPECT_EQ(config::profiles::delete_item(p, "nope").error().message(),
              "failed to get the profile item \"uid:nope\"");
    EXPECT_EQ(p, list());

    // Without a current profile any deletion picks the first remaining profile.
    IProfiles q;
    q.items = std::vector<PrfItem>{item("m", "merge"), item("a", "merge"), item("L", "local"),
                                   item("R", "remote")};
    auto r = config::profiles::delete_item(q, "a");
    EXPECT_TRUE(r->current_changed);
    EXPECT_EQ(q.current, "L");
    IProfiles last;
    last.current = "L";
    last.items = std::vector<PrfItem>{item("m", "merge"), item("L", "local")};
    ASSERT_TRUE(config::profiles::delete_item(last, "L"));
    EXPECT_FALSE(last.current);
}

TEST_F(ProfilesOps, DeleteRemovesOnlyUnusedFilesInsideTheProfilesDirectory) {
    IProfiles p;
    p.current = "R1";
    p.items = std::vector<PrfItem>{
        with_companions(item("R1", "remote", "R1.yaml"), "m1", "Script", "shared"),
        item("m1", "merge", "../outside.yaml"), item("Script", "script", "Script.js"),
        item("shared", "rules", "shared.yaml"),
        with_companions(item("L2", "local", "L2.yaml"), std::nullopt, std::nullopt, "shared")};
    for (const char* f :
         {"profiles/R1.yaml", "profiles/Script.js", "profiles/shared.yaml", "profiles/L2.yaml"})
        home.write(f, "x");
    home.write("outside.yaml", "must survive");
    install(p);
    // The core takes the list the deletion leaves.
    tw_test::TestCoreApply accepting;
    accepting.apply_fn = [](IProfiles) -> boost::asio::awaitable<base::Result<ValidationOutcome>> {
        co_return ValidationOutcome::valid();
    };

    IProfiles reported = p;
    auto r = config::profiles::delete_item(reported, "R1");
    ASSERT_TRUE(r) << r.error().chained();
    EXPECT_EQ(r->files, (std::vector<std::string>{"R1.yaml", "../outside.yaml"}));
    tw_test::RecordingProfileContext profile;
    auto deleted = block_on(cmd::profile::delete_profile(profile.context(accepting), "R1"));
    ASSERT_TRUE(deleted) << deleted.error().detail;
    EXPECT_FALSE(exists("profiles/R1.yaml"));
    EXPECT_EQ(home.read("outside.yaml"), "must survive");
    EXPECT_TRUE(exists("profiles/Script.js"));
    EXPECT_TRUE(exists("profiles/shared.yaml"));
    EXPECT_EQ(uids(committed()), (std::vector<std::string>{"Script", "shared", "L2"}));
    EXPECT_EQ(committed().current, "L2");
    EXPECT_EQ(restart(), committed());
}

TEST(ProfilesListOps, EnsureTrayCompanionKindAndTake) {
    IProfiles p;
    config::profiles::ensure_items(p, std::string("X"));
    ASSERT_TRUE(p.items);
    EXPECT_FALSE(p.current);
    EXPECT_TRUE(config::profiles::tray_items(p)->empty());
    EXPECT_FALSE(config::profiles::tray_items(IProfiles{}));

    PrfItem named = item("L1", "local");
    named.name = "Home";
    PrfItem merge = item("m1", "merge");
    merge.name = "Edits";
    p.items = std::vector<PrfItem>{item("R0", "remote"), named, merge};
    config::profiles::ensure_items(p, std::string("m1"));
    EXPECT_EQ(p.current, "m1");
    config::profiles::ensure_items(p, std::string("gone"));
    EXPECT_EQ(p.current, "m1");
    auto tray = *config::profiles::tray_items(p);
    ASSERT_EQ(tray.size(), 2u);
    EXPECT_EQ(tray[0].uid, "L1");
    EXPECT_FALSE(tray[0].current);
    EXPECT_EQ(tray[1].name, "Edits");
    EXPECT_TRUE(tray[1].current);

    p.current = "L1";
    EXPECT_TRUE(config::profiles::companion_kind(p, "L1"));
    EXPECT_TRUE(config::profiles::companion_kind(p, "Merge"));
    EXPECT_TRUE(config::profiles::companion_kind(p, "Groups"));
    (*p.items)[1].option = PrfOption{.merge = "m1"};
    EXPECT_FALSE(config::profiles::companion_kind(p, "Merge"));
    EXPECT_TRUE(config::profiles::companion_kind(p, "m1"));
    EXPECT_TRUE(config::profiles::companion_kind(p, "Script"));
    EXPECT_FALSE(config::profiles::companion_kind(p, "R0"));
    p.current.reset();
    EXPECT_FALSE(config::profiles::companion_kind(p, "Merge"));

    std::vector<PrfItem> items = {item("a", "local", "a.yaml"), item("b", "local"),
                                  item("a", "local", "a2.yaml")};
    EXPECT_EQ(config::profiles::take_item_file(items, "a"), "a.yaml");
    EXPECT_EQ(config::profiles::take_item_file(items, "b"), std::nullopt);
    EXPECT_EQ(config::profiles::take_item_file(items, "z"), std::nullopt);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].file, "a2.yaml");
}

IProfiles abcd() {
    IProfiles p;
    p.current = "B";
    PrfItem d = item("D", "remote");
    d.option = PrfOption{.allow_auto_update = true};  // as a load leaves a remote item
    p.items = std::vector<PrfItem>{item("A", "local"), item("B", "local"), item("C", "merge"), d};
    return p;
}

TEST_F(ProfilesOps, ReorderMovesToTheOtherItemsIndex) {
    struct Case {
        const char* active;
        const char* over;
        std::vector<std::string> order;
        bool written;
    };
    const std::vector<Case> cases = {
        {"A", "C", {"B", "C", "A", "D"}, true},  {"D", "B", {"A", "D", "B", "C"}, true},
        {"A", "B", {"B", "A", "C", "D"}, true},  {"B", "A", {"B", "A", "C", "D"}, true},
        {"C", "C", {"A", "B", "C", "D"}, true},  {"A", "X", {"A", "B", "C", "D"}, false},
        {"a", "B", {"A", "B", "C", "D"}, false}, {" A", "B", {"A", "B", "C", "D"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.active) + " over " + c.over);
        clear_home();
        install(abcd());
        ASSERT_TRUE(
            block_on(config::profiles::reorder_safe(tw_test::own_config(), c.active, c.over)));
        IProfiles now = committed();
        EXPECT_EQ(uids(now), c.order);
        EXPECT_EQ(now.current, "B");
        EXPECT_EQ(exists("profiles.yaml"), c.written);
        if (c.written) {
            EXPECT_EQ(restart(), now);
        }
    }

    // The last of two equal uids is the one that moves.
    IProfiles dup;
    dup.items =
        std::vector<PrfItem>{item("A", "local", "1"), item("B", "local"), item("A", "local", "2")};
    ASSERT_TRUE(block_on(config::profiles::reorder(tw_test::own_config(), dup, "A", "B")));
    EXPECT_EQ((*dup.items)[1].file, "2");
    EXPECT_EQ((*dup.items)[0].file, "1");

    clear_home();
    IProfiles empty;
    ASSERT_TRUE(block_on(config::profiles::reorder(tw_test::own_config(), empty, "A", "A")));
    EXPECT_FALSE(exists("profiles.yaml"));
}

TEST_F(ProfilesOps, PatchReplacesPresentFieldsAndTheWholeOption) {
    IProfiles p = abcd();
    PrfItem& b = (*p.items)[1];
    b.name = "B";
    b.desc = "old";
    b.home = "https://home";
    b.option = PrfOption{
        .user_agent = "ua", .update_interval = 60, .allow_auto_update = true, .merge = "m1"};
    install(p);

    PrfItem patch;
    patch.type = "merge";
    patch.desc = "";
    patch.url = "https://sub";
    patch.updated = 0;
    patch.selected = std::vector<PrfSelected>{};
    patch.extra = config::prfitem::PrfExtra{1, 2, 3, 4};
    patch.option = PrfOption{.update_interval = 60};
    patch.uid = "ignored";
    patch.home = "ignored";
    ASSERT_TRUE(block_on(config::profiles::patch_item_safe(tw_test::own_config(), "B", patch)));
    const PrfItem got = (*committed().items)[1];
    EXPECT_EQ(got.uid, "B");
    EXPECT_EQ(got.home, "https://home");
    EXPECT_EQ(got.name, "B");
    EXPECT_EQ(got.type, "merge");
    EXPECT_EQ(got.desc, "");
    EXPECT_EQ(got.url, "https://sub");
    EXPECT_EQ(got.updated, 0u);
    EXPECT_EQ(got.selected, std::vector<PrfSelected>{});
    EXPECT_EQ(got.extra, (config::prfitem::PrfExtra{1, 2, 3, 4}));
    EXPECT_EQ(got.option, (PrfOption{.update_interval = 60}));
    EXPECT_EQ(restart(), committed());
}

TEST_F(ProfilesOps, PatchRefusesBadFileNamesBeforeTheLookup) {
    install(abcd());
    for (std::string bad : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "C:x", "../x",
                                                    (home.root() / "x").string()}) {
        PrfItem patch;
        patch.file = bad;
        for (const char* uid : {"A", "nobody"}) {
            auto st =
                block_on(config::profiles::patch_item_safe(tw_test::own_config(), uid, patch));
            ASSERT_FALSE(st) << bad;
            EXPECT_EQ(st.error().message(), "profile file must be a single filename");
        }
    }
    PrfItem ok;
    ok.file = "renamed.yaml";
    EXPECT_EQ(block_on(config::profiles::patch_item_safe(tw_test::own_config(), "nobody", ok))
                  .error()
                  .message(),
              "failed to find the profile item \"uid:nobody\"");
    EXPECT_FALSE(exists("profiles.yaml"));
    ASSERT_TRUE(block_on(config::profiles::patch_item_safe(tw_test::own_config(), "A", ok)));
    EXPECT_EQ((*committed().items)[0].file, "renamed.yaml");
}

// A commit made while an edit is writing the file wins; the edit fails and the file is
// written again from the list that is committed.
TEST_F(ProfilesOps, ConcurrentCommitRefusesTheEditAndRealignsTheFile) {
    install(abcd());
    auto d = list_draft();
    std::atomic<bool> once{false};
    tw_test::FailingSaves faults([&](utils::help::SaveStep s) {
        if (s == utils::help::SaveStep::Rename && !once.exchange(true)) {
            d.edit_draft([](IProfiles& p) { p.current = "D"; });
            d.apply();
        }
        return std::error_code{};
    });
    auto st = block_on(config::profiles::reorder_safe(tw_test::own_config(), "A", "D"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "Optimistic lock failed: Committed data has changed during async operation");
    EXPECT_EQ(uids(committed()), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(committed().current, "D");
    EXPECT_EQ(restart(), (IProfiles{.current = "D", .items = abcd().items}));
}

TEST_F(ProfilesOps, FailedSaveCommitsNothing) {
    install(abcd());
    tw_test::FailingSaves faults([](utils::help::SaveStep s) {
        return s == utils::help::SaveStep::Create
                   ? std::make_error_code(std::errc::read_only_file_system)
                   : std::error_code{};
    });
    EXPECT_FALSE(block_on(config::profiles::reorder_safe(tw_test::own_config(), "A", "D")));
    PrfItem patch;
    patch.name = "x";
    EXPECT_FALSE(block_on(config::profiles::patch_item_safe(tw_test::own_config(), "A", patch)));
    EXPECT_EQ(committed(), abcd());
}

TEST_F(ProfilesOps, RecordingAGroupSelection) {
    using S = std::vector<PrfSelected>;
    struct Case {
        const char* name;
        std::optional<S> before;
        std::string group, node;
        std::optional<S> after;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"first record", std::nullopt, "G", "N", S{{"G", "N"}}, true},
        {"change keeps the place", S{{"A", "x"}, {"B", "y"}}, "A", "z", S{{"A", "z"}, {"B", "y"}},
         true},
        {"new group appends", S{{"A", "x"}, {"B", "y"}}, "C", "w",
         S{{"A", "x"}, {"B", "y"}, {"C", "w"}}, true},
        {"same choice writes nothing", S{{"A", "x"}}, "A", "x", S{{"A", "x"}}, false},
        {"absent node is filled", S{{"A", std::nullopt}}, "A", "x", S{{"A", "x"}}, true},
        {"only the first entry of a group", S{{"A", "x"}, {"A", "y"}}, "A", "z",
         S{{"A", "z"}, {"A", "y"}}, true},
        {"unnamed entry never matches", S{{std::nullopt, "x"}}, "", "x",
         S{{std::nullopt, "x"}, {"", "x"}}, true},
        {"case matters", S{{"a", "x"}}, "A", "x", S{{"a", "x"}, {"A", "x"}}, true},
    };
    std::vector<config::announce::RefreshKind> refreshes;
    tw_test::TestAnnouncer announcer;
    announcer.refresh = [&](config::announce::RefreshKind kind) { refreshes.push_back(kind); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_home();
        refreshes.clear();
        IProfiles p = abcd();
        (*p.items)[1].selected = c.before;
        install(p);
        auto gen = config::profiles::selection_restore_generation().load();
        ASSERT_TRUE(block_on(
            config::profiles::patch_selected_safe(tw_test::own_config(), c.group, c.node)));
        EXPECT_EQ((*committed().items)[1].selected, c.after);
        EXPECT_EQ(exists("profiles.yaml"), c.saved);
        EXPECT_EQ(config::profiles::selection_restore_generation().load(), gen + (c.saved ? 1 : 0));
        using Kinds = std::vector<config::announce::RefreshKind>;
        EXPECT_EQ(refreshes, c.saved ? Kinds{config::announce::RefreshKind::Profiles} : Kinds{});
    }

    clear_home();
    IProfiles none = abcd();
    none.current = "missing";
    install(none);
    ASSERT_TRUE(block_on(config::profiles::patch_selected_safe(tw_test::own_config(), "G", "N")));
    EXPECT_EQ(committed(), none);
    EXPECT_FALSE(exists("profiles.yaml"));
}

TEST_F(ProfilesOps, ForgettingAGroupSelection) {
    using S = std::vector<PrfSelected>;
    S list = {{"A", "x"}, {"B", "y"}, {"A", "z"}};
    EXPECT_TRUE(config::profiles::remove_selected_group(list, "A"));
    EXPECT_EQ(list, (S{{"B", "y"}}));
    EXPECT_FALSE(config::profiles::remove_selected_group(list, "A"));

    IProfiles p = abcd();
    (*p.items)[1].selected = S{{"A", "x"}};
    install(p);
    ASSERT_TRUE(block_on(config::profiles::forget_selected_group_safe(tw_test::own_config(), "Q")));
    EXPECT_FALSE(exists("profiles.yaml"));
    ASSERT_TRUE(block_on(config::profiles::forget_selected_group_safe(tw_test::own_config(), "A")));
    EXPECT_FALSE((*committed().items)[1].selected);
    EXPECT_EQ(restart(), committed());
}

}  // namespace
