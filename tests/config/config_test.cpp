#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/dns.hpp"
#include "config/pelmar_file.hpp"
#include "core/manager/config.hpp"
#include "core/port.hpp"
#include "generate/runtime.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"

namespace {

namespace cc = config::config;
using base::YamlMapping;
using base::YamlValue;
using boost::asio::awaitable;

// The runtime file written from the record, as a start given no text writes it.
awaitable<base::Result<std::filesystem::path>> record_file() {
    auto text = co_await core::manager::config::record_text(tw_test::own_config());
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return co_await core::manager::config::write_runtime_file(std::move(*text));
}

YamlMapping config_mapping(std::string_view text) {
    auto v = base::yaml::parse(text);
    EXPECT_TRUE(v && v->is_mapping()) << text;
    return *v->as_mapping();
}

// A fresh global object over a fresh app home for every test.
class GlobalConfigTest : public ::testing::Test {
  protected:
    // Installs a chain that returns `mapping` (or fails when `fail` is set).
    void install_chain(YamlMapping mapping, bool fail = false) {
        if (!chain) chain.emplace();
        chain->enhance_fn =
            [mapping, fail](enhance::ChainInputs) -> awaitable<base::Result<enhance::ChainResult>> {
            if (fail) co_return base::fail("chain failed");
            enhance::ChainResult out;
            out.config = mapping;
            out.existing_keys = {"proxies"};
            out.logs["Merge"] = {{"info", "merged"}};
            out.dns_decision =
                config::dns::resolve_dns_override("L1", std::nullopt, false, std::nullopt);
            co_return out;
        };
    }

    tw_test::TempAppHome home;
    tw_test::TestAnnouncer announcer;
    std::optional<tw_test::TestChain> chain;
    tw_test::TestValidator validator;
    core::port::PortFallback port{validator.validator, tw_test::chosen_chain(),
                                  tw_test::test_runtime()};
};

TEST_F(GlobalConfigTest, ConcurrentFirstCallsBuildOneObject) {
    home.write("config.yaml", "mode: global\n");
    ASSERT_EQ(tw_test::own_config().loaded(), nullptr);
    auto both = []() -> awaitable<std::pair<cc::GlobalConfig*, cc::GlobalConfig*>> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto [a, b] = co_await (tw_test::own_config().records() && tw_test::own_config().records());
        co_return std::pair{a, b};
    };
    auto [a, b] = tw_test::block_on(both());
    EXPECT_EQ(a, b);
    EXPECT_EQ(tw_test::own_config().loaded(), a);
    // Handles share the one draft: an edit through one is seen through another.
    auto r1 = tw_test::block_on(tw_test::own_config().records())->ruruv;
    auto handle = []() -> awaitable<config::config::GlobalConfig*> {
        auto d = co_await tw_test::own_config().ruruv();
        d.edit_draft([](config::ruruv::IRuruvTemp&) {});
        d.discard();
        co_return co_await tw_test::own_config().records();
    };
    auto r2 = tw_test::block_on(handle())->ruruv;
    r1.edit_draft(
        [](config::ruruv::IRuruvTemp& t) { t.insert(YamlValue("mode"), YamlValue("direct")); });
    EXPECT_EQ(*r2.latest()->get("mode"), YamlValue("direct"));
    EXPECT_EQ(*r2.committed()->get("mode"), YamlValue("global"));
}

TEST_F(GlobalConfigTest, StartPageHomeBecomesRootOnlyForTheExactText) {
    struct Case {
        const char* file;
        std::optional<std::string> start_page;
    } cases[] = {
        {"start_page: /home\n", "/"},       {"start_page: /Home\n", "/Home"},
        {"start_page: /home/\n", "/home/"}, {"start_page: ' /home'\n", " /home"},
        {"language: en\n", std::nullopt},
    };
    for (const auto& c : cases) {
        tw_test::renew_config();
        home.write("pelmar.yaml", c.file);
        auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar;
        EXPECT_EQ(settings.committed()->start_page, c.start_page) << c.file;
        EXPECT_FALSE(settings.has_draft());
        EXPECT_EQ(home.read("pelmar.yaml"), c.file);  // nothing written back
    }
}

TEST_F(GlobalConfigTest, MissingFilesGiveDefaultsAndWriteNothing) {
    auto g = tw_test::block_on(tw_test::own_config().records());
    EXPECT_FALSE(g->profiles.committed()->current);
    EXPECT_FALSE(g->runtime.committed()->config);
    EXPECT_FALSE(g->runtime.committed()->dns_decision);
    EXPECT_TRUE(g->ruruv.committed()->ordered_equal(config::ruruv::template_()));
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST_F(GlobalConfigTest, ApplyAllAndSaveWritesEachRecordDespiteAFailingSave) {
    auto g = tw_test::block_on(tw_test::own_config().records());
    g->ruruv.edit_draft(
        [](config::ruruv::IRuruvTemp& t) { t.insert(YamlValue("mode"), YamlValue("direct")); });
    g->pelmar.edit_draft([](config::pelmar::IPelmar& p) { p.language = "fr"; });
    g->profiles.edit_draft([](config::profiles::IProfiles& p) { p.current = "L1"; });
    // config.yaml cannot be replaced: a directory sits at its path.
    std::filesystem::create_directory(home.path() / "config.yaml");

    tw_test::block_on(tw_test::own_config().apply_all_and_save());

    EXPECT_FALSE(g->ruruv.has_draft());
    EXPECT_EQ(*g->ruruv.committed()->get("mode"), YamlValue("direct"));  // applied though unsaved
    EXPECT_EQ(g->profiles.committed()->current, "L1");
    std::string pelmar = home.read("pelmar.yaml");
    EXPECT_TRUE(pelmar.starts_with("# Tarnwick Config\n\n")) << pelmar;
    EXPECT_NE(pelmar.find("language: fr"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "config.yaml"));
    std::string profiles = home.read("profiles.yaml");
    EXPECT_TRUE(profiles.starts_with("# Profiles Config for Tarnwick\n\n")) << profiles;
    EXPECT_NE(profiles.find("current: L1"), std::string::npos) << profiles;
}

TEST_F(GlobalConfigTest, DisableTunSavesAndAnnounces) {
    std::vector<config::announce::RefreshKind> refreshes;
    int tray = 0;
    announcer.refresh = [&](config::announce::RefreshKind k) { refreshes.push_back(k); };
    announcer.tray = [&]() -> awaitable<base::Status> {
        ++tray;
        co_return base::fail("tray failed");  // dropped
    };
    ASSERT_TRUE(tw_test::block_on(tw_test::own_config().disable_tun_and_save()));
    auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar;
    EXPECT_EQ(settings.committed()->enable_tun_mode, false);
    EXPECT_NE(home.read("pelmar.yaml").find("enable_tun_mode: false"), std::string::npos);
    EXPECT_EQ(refreshes, std::vector{config::announce::RefreshKind::PelmarConfig});
    EXPECT_EQ(tray, 1);
}

TEST_F(GlobalConfigTest, DisableTunFailedSaveKeepsTunOffInMemoryOnly) {
    home.write("pelmar.yaml", "enable_tun_mode: true\n");
    int refreshes = 0;
    announcer.refresh = [&](config::announce::RefreshKind) { ++refreshes; };
    auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar;
    std::filesystem::remove(home.path() / "pelmar.yaml");
    std::filesystem::create_directory(home.path() / "pelmar.yaml");
    EXPECT_FALSE(tw_test::block_on(tw_test::own_config().disable_tun_and_save()));
    EXPECT_EQ(settings.committed()->enable_tun_mode, false);
    EXPECT_EQ(refreshes, 0);
}

// Two objects over one app home: the files one reads report to it, and it writes them
// under its own key, whichever object is installed.
TEST_F(GlobalConfigTest, AnObjectsFilesAnswerToThatObjectAlone) {
    home.write("pelmar.yaml", "{ not yaml");
    home.write("profiles.yaml", "# nothing here\n");
    cc::Config other({.key_provider = []() -> base::Result<std::string> {
        return base::fail("no key for this object");
    }});
    (void)tw_test::block_on(other.records());
    const auto notes = other.take_file_problems();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[0].starts_with("pelmar.yaml ")) << notes[0];
    EXPECT_TRUE(notes[1].starts_with("profiles.yaml ")) << notes[1];
    EXPECT_TRUE(tw_test::own_config().take_file_problems().empty());

    config::pelmar::IPelmar p;
    p.webdav_password = "pw";
    auto refused = tw_test::block_on(config::pelmar::save_file(other, p));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no key for this object");
    EXPECT_TRUE(tw_test::block_on(config::pelmar::save_file(tw_test::own_config(), p)));
}

TEST_F(GlobalConfigTest, UpdateLockIsHeldAcrossAwaits) {
    std::vector<int> order;
    auto holder = [&](int id) -> awaitable<void> {
        auto guard = co_await tw_test::own_config().lock_update();
        order.push_back(id);
        for (int i = 0; i < 3; ++i)
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
        order.push_back(id);
    };
    auto run = [&]() -> awaitable<void> {
        using namespace boost::asio::experimental::awaitable_operators;
        co_await (holder(1) && holder(2) && holder(3));
    };
    tw_test::block_on(run());
    // Each holder's two marks are adjacent: nobody got in while it yielded.
    ASSERT_EQ(order.size(), 6u);
    for (std::size_t i = 0; i < 6; i += 2) EXPECT_EQ(order[i], order[i + 1]);
}

TEST_F(GlobalConfigTest, GenerationStoresPendingAndHonoursMixedPortOverride) {
    install_chain(config_mapping("mode: rule\nmixed-port: 7897\nproxies: []\n"));
    auto rt = tw_test::block_on(tw_test::own_config().records())->runtime;

    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(port)));
    EXPECT_FALSE(rt.committed()->config);
    ASSERT_TRUE(rt.latest()->config);
    EXPECT_EQ(*rt.latest()->config->get("mixed-port"), YamlValue(7897));
    EXPECT_EQ(rt.latest()->existing_keys, (std::unordered_set<std::string>{"proxies"}));
    EXPECT_EQ(rt.latest()->item_logs.at("Merge").front().second, "merged");
    ASSERT_TRUE(rt.latest()->dns_decision);

    port.set_mixed_port_override(7900);
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(port)));
    const YamlMapping& cfg = *rt.latest()->config;
    EXPECT_EQ(*cfg.get("mixed-port"), YamlValue(7900));
    EXPECT_EQ(cfg.find("mixed-port"), 1u);  // keeps the chain's position

    install_chain(config_mapping("mode: rule\nproxies: []\n"));
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(port)));
    EXPECT_EQ(rt.latest()->config->find("mixed-port"), 2u);  // appended last
    rt.discard();
    EXPECT_FALSE(rt.latest()->config);
}

TEST_F(GlobalConfigTest, FailedGenerationChangesNothing) {
    install_chain(config_mapping("mode: rule\n"));
    auto rt = tw_test::block_on(tw_test::own_config().records())->runtime;
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(port)));
    rt.apply();
    install_chain(config_mapping("mode: global\n"));
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(port)));
    install_chain({}, true);
    auto st = tw_test::block_on(tw_test::generate_into_draft(port));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "chain failed");
    EXPECT_EQ(*rt.latest()->config->get("mode"), YamlValue("global"));
    EXPECT_EQ(*rt.committed()->config->get("mode"), YamlValue("rule"));
}

TEST_F(GlobalConfigTest, RuntimeTextPrefersPendingThenCommitted) {
    auto none = tw_test::block_on(record_file());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), generate::kNoRuntimeConfig);

    home.write("tarnwick.yaml", "old\n");
    EXPECT_FALSE(tw_test::block_on(record_file()));
    EXPECT_EQ(home.read("tarnwick.yaml"), "old\n");

    install_chain(config_mapping("zeta: 1\nalpha: 2\n"));
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(port)));
    auto rt = tw_test::block_on(tw_test::own_config().records())->runtime;
    rt.apply();
    EXPECT_EQ(*tw_test::block_on(core::manager::config::record_text(tw_test::own_config())),
              "# Generated by Tarnwick\n\nzeta: 1\nalpha: 2\n");

    install_chain(config_mapping("beta: 3\n"));
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(port)));
    EXPECT_EQ(*tw_test::block_on(core::manager::config::record_text(tw_test::own_config())),
              "# Generated by Tarnwick\n\nbeta: 3\n");

    // A pending record without a configuration falls back to the committed one.
    rt.edit_draft([](config::runtime::IRuntime& r) { r.config.reset(); });
    EXPECT_EQ(*tw_test::block_on(core::manager::config::record_text(tw_test::own_config())),
              "# Generated by Tarnwick\n\nzeta: 1\nalpha: 2\n");
}

TEST_F(GlobalConfigTest, WriteRuntimeFileWritesTheTextUnchanged) {
    const std::string text = "no header\r\n\xEF\xBB\xBF odd: [bytes\n";
    auto path = tw_test::block_on(core::manager::config::write_runtime_file(text));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "tarnwick.yaml");
    EXPECT_EQ(tw_test::read_file(*path), text);
}

// The whole road through the real chain: a selected local profile whose remote
// providers share one cache file.
TEST_F(GlobalConfigTest, RuntimeFileForSelectedLocalProfile) {
    home.write("profiles.yaml",
               "current: Lprofile0001\n"
               "items:\n"
               "- uid: Lprofile0001\n  type: local\n  name: mine\n  file: Lprofile0001.yaml\n"
               "- uid: Lother000002\n  type: local\n  name: other\n  file: Lother000002.yaml\n");
    home.write(
        "profiles/Lprofile0001.yaml",
        "proxies:\n- {name: a, type: ss, server: 1.2.3.4, port: 1}\n"
        "Rules:\n- MATCH,DIRECT\n"
        "proxy-providers:\n"
        "  one: {type: http, url: 'https://a.example/1', path: ./shared.yaml}\n"
        "  two: {type: http, url: 'https://b.example/2', path: shared.yaml}\n"
        "  local: {type: file, path: ./local.yaml}\n"
        "tunnels:\n- {network: [tcp], address: 1.1.1.1:53, target: 8.8.8.8:53, proxy: gone}\n");
    home.write("profiles/Lother000002.yaml", "mode: global\n");
    home.write("config.yaml", "mixed-port: 7000\n");

    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(port)));
    auto path = tw_test::block_on(record_file());
    ASSERT_TRUE(path) << path.error().chained();
    std::string text = tw_test::read_file(*path);
    ASSERT_TRUE(text.starts_with("# Generated by Tarnwick\n\nmode: ")) << text;
    auto parsed = base::yaml::parse(text);
    ASSERT_TRUE(parsed);
    const YamlMapping& cfg = *parsed->as_mapping();
    std::vector<std::string> keys;
    for (const auto& [k, v] : cfg) keys.emplace_back(*k.as_str());
    // The chain's fixed order: the head keys first, the profile's lists last.
    ASSERT_GE(keys.size(), 5u);
    EXPECT_EQ(keys.front(), "mode");
    EXPECT_EQ(keys[1], "mixed-port");
    EXPECT_EQ((std::vector<std::string>(keys.end() - 4, keys.end())),
              (std::vector<std::string>{"proxies", "proxy-providers", "proxy-groups", "rules"}));
    EXPECT_EQ(*cfg.get("mixed-port"), YamlValue(7000));
    const YamlValue* providers = cfg.get("proxy-providers");
    auto one = std::string(*providers->get("one")->get("path")->as_str());
    auto two = std::string(*providers->get("two")->get("path")->as_str());
    EXPECT_TRUE(one.starts_with("qel-") && one.ends_with(".yaml") && one.size() == 4 + 64 + 5)
        << one;
    EXPECT_TRUE(two.starts_with("qel-")) << two;
    EXPECT_NE(one, two);
    EXPECT_EQ(*providers->get("local")->get("path"), YamlValue("./local.yaml"));
    EXPECT_EQ(cfg.get("tunnels")->get(0)->get("proxy"), nullptr);

    auto rt = tw_test::block_on(tw_test::own_config().records())->runtime;
    EXPECT_EQ(rt.latest()->existing_keys,
              (std::unordered_set<std::string>{"proxies", "rules", "proxy-providers", "tunnels",
                                               "proxy-groups"}));
}

}  // namespace
