#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include <fmt/format.h>

#include "support/http_servers.hpp"
#include "support/profiles_home.hpp"
#include "support/save_faults.hpp"

namespace {

namespace pi = config::prfitem;
using config::prfitem::PrfItem;
using config::prfitem::PrfOption;
using config::profiles::IProfiles;
using tw_test::block_on;
using tw_test::uids;

using ProfileItems = tw_test::ProfilesHome;

bool uid_of_kind(const std::optional<std::string>& uid, char letter) {
    static const std::regex shape("[A-Za-z][0-9a-zA-Z]{11}");
    return uid && uid->front() == letter && std::regex_match(*uid, shape);
}

TEST(ProfileTemplates, UidsFilesAndStarterTexts) {
    for (char letter : {'R', 'L', 'm', 's', 'r', 'p', 'g', 'd'})
        EXPECT_TRUE(uid_of_kind(pi::make_uid(letter), letter));
    EXPECT_NE(pi::make_uid('L'), pi::make_uid('L'));

    PrfItem global = pi::from_merge(std::string("Merge"));
    EXPECT_EQ(global.uid, "Merge");
    EXPECT_EQ(global.type, "merge");
    EXPECT_EQ(global.file, "Merge.yaml");
    EXPECT_EQ(
        global.file_data,
        "# Profile Enhancement Merge Template for Tarnwick\n\nprofile:\n  store-selected: true\n");
    EXPECT_TRUE(global.updated);
    EXPECT_FALSE(global.name || global.desc || global.option || global.url);

    PrfItem merge = pi::from_merge(std::nullopt);
    EXPECT_TRUE(uid_of_kind(merge.uid, 'm'));
    EXPECT_EQ(merge.file, *merge.uid + ".yaml");
    EXPECT_EQ(merge.file_data, "# Profile Enhancement Merge Template for Tarnwick\n\n");

    PrfItem script = pi::from_script(std::string("Script"));
    EXPECT_EQ(script.file, "Script.js");
    EXPECT_EQ(script.file_data, pi::from_script(std::nullopt).file_data);
    EXPECT_EQ(script.file_data,
              "// Define main function (script entry)\n\nfunction main(config, profileName) {\n  "
              "return config;\n}\n");
    EXPECT_TRUE(uid_of_kind(pi::from_script(std::nullopt).uid, 's'));

    PrfItem groups = pi::from_seq_template('g', "groups", pi::kGroupsText);
    EXPECT_TRUE(uid_of_kind(groups.uid, 'g'));
    EXPECT_EQ(groups.type, "groups");
    EXPECT_EQ(groups.file, *groups.uid + ".yaml");
    EXPECT_EQ(groups.file_data,
              "# Profile Enhancement Groups Template for Tarnwick\n\nprepend: []\n\nappend: "
              "[]\n\ndelete: []\n");
}

TEST(ProfileTemplates, OptionMerge) {
    PrfOption base{.user_agent = "ua", .with_proxy = true, .update_interval = 60};
    PrfOption patch{.with_proxy = false, .update_interval = 120, .rules = "r1"};
    EXPECT_EQ(pi::merge_option(base, patch),
              (PrfOption{
                  .user_agent = "ua", .with_proxy = false, .update_interval = 120, .rules = "r1"}));
    EXPECT_EQ(pi::merge_option(std::nullopt, patch), patch);
    EXPECT_EQ(pi::merge_option(base, std::nullopt), base);
    EXPECT_EQ(pi::merge_option(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(ProfileItems, CompanionsFillEmptySlotsInOrder) {
    std::optional<std::string> m, s, r, p, g;
    ASSERT_TRUE(block_on(pi::create_companion_items(tw_test::own_config(), m, s, r, p, g)));
    IProfiles list = committed();
    ASSERT_EQ(list.items->size(), 5u);
    const char letters[] = {'m', 's', 'r', 'p', 'g'};
    const char* kinds[] = {"merge", "script", "rules", "proxies", "groups"};
    const std::optional<std::string>* slots[] = {&m, &s, &r, &p, &g};
    const std::string_view texts[] = {pi::kMergeText, pi::kScriptText, pi::kRulesText,
                                      pi::kProxiesText, pi::kGroupsText};
    for (std::size_t i = 0; i < 5; ++i) {
        const PrfItem& it = (*list.items)[i];
        EXPECT_TRUE(uid_of_kind(*slots[i], letters[i]));
        EXPECT_EQ(it.uid, *slots[i]);
        EXPECT_EQ(it.type, kinds[i]);
        EXPECT_FALSE(it.file_data);
        EXPECT_EQ(it.file, **slots[i] + (i == 1 ? ".js" : ".yaml"));
        EXPECT_EQ(home.read("profiles/" + *it.file), texts[i]);
    }
    EXPECT_FALSE(list.current);
    // The list file is left to the caller.
    EXPECT_FALSE(exists("profiles.yaml"));

    std::optional<std::string> m2 = "", s2 = "nowhere", r2 = "x", p2 = "y", g2 = "z";
    ASSERT_TRUE(block_on(pi::create_companion_items(tw_test::own_config(), m2, s2, r2, p2, g2)));
    EXPECT_EQ(m2, "");
    EXPECT_EQ(s2, "nowhere");
    EXPECT_EQ(committed().items->size(), 5u);
}

TEST_F(ProfileItems, FailedCompanionKeepsTheEarlierOnes) {
    std::atomic<int> creates{0};
    tw_test::FailingSaves faults([&](utils::help::SaveStep s) {
        if (s == utils::help::SaveStep::Create && ++creates == 3)
            return std::make_error_code(std::errc::io_error);
        return std::error_code{};
    });
    std::optional<std::string> m, s, r, p = "keep", g;
    auto st = block_on(pi::create_companion_items(tw_test::own_config(), m, s, r, p, g));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("failed to write to file \"r"))
        << st.error().message();
    EXPECT_TRUE(uid_of_kind(m, 'm'));
    EXPECT_TRUE(uid_of_kind(s, 's'));
    EXPECT_FALSE(r);
    EXPECT_EQ(p, "keep");
    EXPECT_FALSE(g);
    EXPECT_EQ(uids(committed()), (std::vector<std::string>{*m, *s}));
}

TEST_F(ProfileItems, ReadFileStaysInsideTheProfilesDirectory) {
    home.write("profiles/L1.yaml", "proxies: []\n");
    home.write("secret.yaml", "no");
    PrfItem it;
    EXPECT_EQ(block_on(pi::read_file(it)).error().message(), "could not find the file");
    it.file = "L1.yaml";
    EXPECT_EQ(*block_on(pi::read_file(it)), "proxies: []\n");
    for (std::string bad :
         std::vector<std::string>{"../secret.yaml", (home.path() / "secret.yaml").string(), ".."}) {
        it.file = bad;
        EXPECT_EQ(block_on(pi::read_file(it)).error().message(),
                  "profile file must be a single filename")
            << bad;
    }
    it.file = "gone.yaml";
    auto missing = block_on(pi::read_file(it));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "failed to read the file \"" + (home.path() / "profiles/gone.yaml").string() + "\"");
    home.write("profiles/bin.yaml", "\xff\xfe");
    it.file = "bin.yaml";
    EXPECT_FALSE(block_on(pi::read_file(it)));
}

TEST_F(ProfileItems, RequestKindsAreCheckedExactly) {
    struct Case {
        std::optional<std::string> type;
        std::optional<std::string> url;
        std::string message;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "type should not be null"},
        {"remote", std::nullopt, "url should not be null"},
        {"Local", std::nullopt, "invalid profile item type \"Local\""},
        {" local", std::nullopt, "invalid profile item type \" local\""},
        {"merge", std::nullopt, "invalid profile item type \"merge\""},
        {"remote", "", "failed to parse subscription URL: Bad scheme, input: "},
    };
    for (const auto& c : cases) {
        PrfItem req;
        req.type = c.type;
        req.url = c.url;
        auto r = block_on(pi::from_request(tw_test::own_config(), req, std::string("ignored")));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_EQ(committed(), IProfiles{});
}

TEST_F(ProfileItems, LocalItemKeepsOnlyTheIntervalAndCompanionUids) {
    PrfItem req;
    req.type = "local";
    req.url = "https://not-used";
    req.option = PrfOption{
        .user_agent = "ua", .update_interval = 30, .allow_auto_update = true, .merge = "mine"};
    auto r = block_on(pi::from_request(tw_test::own_config(), req, std::nullopt));
    ASSERT_TRUE(r) << r.error().chained();
    EXPECT_TRUE(uid_of_kind(r->uid, 'L'));
    EXPECT_EQ(r->type, "local");
    EXPECT_EQ(r->name, "Local File");
    EXPECT_EQ(r->desc, "");
    EXPECT_EQ(r->file, *r->uid + ".yaml");
    EXPECT_FALSE(r->url);
    EXPECT_EQ(r->file_data, pi::kLocalText);
    EXPECT_EQ(r->option->merge, "mine");
    EXPECT_EQ(r->option->update_interval, 30u);
    EXPECT_FALSE(r->option->user_agent || r->option->allow_auto_update);
    // Four companions were made: not the merge item the request named.
    IProfiles list = committed();
    ASSERT_EQ(list.items->size(), 4u);
    EXPECT_EQ((*list.items)[0].type, "script");
    EXPECT_EQ((*list.items)[0].uid, r->option->script);
    EXPECT_EQ((*list.items)[3].uid, r->option->groups);
}

TEST_F(ProfileItems, RemoteItemFromADownloadedBody) {
    tw_test::HttpServer server;
    auto reply = [](std::string body) {
        tw_test::Reply r;
        r.headers = {{"Content-Type", "text/yaml"},
                     {"X-Subscription-Userinfo", "upload=12; download=34; total=500; expire=99"},
                     {"subscription-userinfo", "upload=1"}};
        r.body = std::move(body);
        return r;
    };
    server.route("/path/sub.yaml", reply("\xEF\xBB\xBFproxies: []\n"));
    server.route("/bad", reply("a: ["));
    server.route("/empty", reply("rules: []\n"));
    PrfItem req;
    req.type = "remote";
    req.url = server.url("/path/sub.yaml");
    req.option = PrfOption{.user_agent = "ua", .rules = "r0"};
    auto r = block_on(pi::from_request(tw_test::own_config(), req, std::string("dropped")));
    ASSERT_TRUE(r) << r.error().chained();
    EXPECT_TRUE(uid_of_kind(r->uid, 'R'));
    EXPECT_EQ(r->type, "remote");
    EXPECT_EQ(r->url, server.url("/path/sub.yaml"));
    EXPECT_EQ(r->name, "sub.yaml");
    EXPECT_EQ(r->extra, (config::prfitem::PrfExtra{12, 34, 500, 99}));
    EXPECT_EQ(r->file_data, "proxies: []\n");
    // The agent steers the request and is not stored in the new item.
    EXPECT_EQ(server.requests().back().header("user-agent"), "ua");
    EXPECT_EQ(r->option->user_agent, std::nullopt);
    EXPECT_EQ(r->option->rules, "r0");
    EXPECT_TRUE(uid_of_kind(r->option->merge, 'm'));
    EXPECT_EQ(committed().items->size(), 4u);

    req.url = fmt::format("http://127.0.0.1:{}/down", tw_test::closed_port());
    EXPECT_EQ(
        block_on(pi::from_request(tw_test::own_config(), req, std::nullopt)).error().message(),
        "failed to fetch remote profile");
    req.url = server.url("/bad");
    EXPECT_EQ(
        block_on(pi::from_request(tw_test::own_config(), req, std::nullopt)).error().message(),
        "the remote profile data is invalid yaml");
    req.url = server.url("/empty");
    EXPECT_EQ(
        block_on(pi::from_request(tw_test::own_config(), req, std::nullopt)).error().message(),
        "profile does not contain `proxies` or `proxy-providers`");
    // Companions come only after the checks passed.
    EXPECT_EQ(committed().items->size(), 4u);
}

}  // namespace
