// The pending-update cache at launch: which cached versions are offered, and when the
// cache goes.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/updater.hpp"
#include "lib/resolve/resolve.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

TEST(CachedUpdate, BuildMetadataOfTheSameVersionCountsAsOlder) {
    struct Case {
        std::string running, cached;
        bool text_rule, newer;
    };
    for (const auto& c : std::vector<Case>{{"2.6.0+abc", "2.6.0", true, true},
                                           {"v2.6.0+abc", "vv2.6.0", true, true},
                                           {"2.6.0+", "2.6.0", false, false},
                                           {"2.6.0-rc+abc", "2.6.0-rc", false, false},
                                           {"2.6.0", "2.6.0", false, false},
                                           {"2.6.0", "v2.6.1", false, true},
                                           {"2.6.0", "2.6.0-beta", false, false},
                                           {"2.10.0", "2.9.9", false, false}}) {
        EXPECT_EQ(core::updater::compare_version_text(c.running, c.cached), c.text_rule)
            << c.running << " " << c.cached;
        EXPECT_EQ(core::updater::cached_is_newer(c.running, c.cached), c.newer)
            << c.running << " " << c.cached;
    }
}

class CachedUpdateAtLaunch : public ::testing::Test {
  protected:
    void SetUp() override {
        config::config::reset_for_tests();
        app_lib::resolve::reset_for_tests();
    }
    void TearDown() override {
        app_lib::resolve::reset_for_tests();
        config::config::reset_for_tests();
    }
    void cache(const std::string& version) {
        home.write("update_cache/pending_update.json",
                   "{\"version\":\"" + version + "\",\"downloaded_at\":\"2026-12-01T00:00:00Z\"}");
        home.write("update_cache/pending_update.bin", "installer");
    }
    bool cache_present() const { return fs::exists(home.path() / "update_cache"); }
    tw_test::TempAppHome home;
};

TEST_F(CachedUpdateAtLaunch, OnlyANewerVersionIsKeptForTheUser) {
    for (auto [version, kept] : std::vector<std::pair<std::string, bool>>{
             {"2.6.0", false}, {"2.6.0-beta", false}, {"2.5.9", false}, {"v2.6.1", true}}) {
        cache(version);
        EXPECT_FALSE(tw_test::block_on(app_lib::resolve::try_install_cached_update()));
        EXPECT_EQ(cache_present(), kept) << version;
        fs::remove_all(home.path() / "update_cache");
    }
    // No metadata: nothing to do.
    EXPECT_FALSE(tw_test::block_on(app_lib::resolve::try_install_cached_update()));
}

TEST_F(CachedUpdateAtLaunch, UpdatesSwitchedOffDropTheCacheAndConsentInstalls) {
    cache("2.7.0");
    home.write("pelmar.yaml", "auto_check_update: false\n");
    EXPECT_FALSE(tw_test::block_on(app_lib::resolve::try_install_cached_update()));
    EXPECT_FALSE(cache_present());

    config::config::reset_for_tests();
    home.write("pelmar.yaml", "auto_check_update: true\n");
    cache("2.7.0");
    std::vector<std::string> asked, installed;
    tw_test::TestStartupServices s;
    s.ask_install_update_fn = [&](std::string v) -> boost::asio::awaitable<bool> {
        asked.push_back(v);
        co_return true;
    };
    s.install_cached_update_fn = [&](std::string v) -> boost::asio::awaitable<bool> {
        installed.push_back(v);
        co_return true;
    };
    EXPECT_TRUE(tw_test::block_on(app_lib::resolve::try_install_cached_update()));
    EXPECT_EQ(asked, std::vector<std::string>{"2.7.0"});
    EXPECT_EQ(installed, std::vector<std::string>{"2.7.0"});

    // "Later" keeps the cache for the next launch.
    s.ask_install_update_fn = [](std::string) -> boost::asio::awaitable<bool> { co_return false; };
    installed.clear();
    EXPECT_FALSE(tw_test::block_on(app_lib::resolve::try_install_cached_update()));
    EXPECT_TRUE(installed.empty());
    EXPECT_TRUE(cache_present());
}

}  // namespace
