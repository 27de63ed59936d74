// The pending-update cache on disk.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "core/updater.hpp"
#include "fixture.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = core::updater;

class UpdateCache : public ::testing::Test {
  protected:
    void SetUp() override {
        up::UpdaterSettings s;
        s.pubkey = signer.pubkey();
        own.updater.configure(s);
        clock.set_wall(std::chrono::system_clock::from_time_t(1'765'000'000) +
                       std::chrono::nanoseconds(123'456'700));
    }
    up::UpdateRecord offer(std::string version, std::string_view bytes) {
        up::UpdateRecord r;
        r.download_url = "https://host.test/r/" + tw_test::updater::package_name(version);
        r.signature = signer.sign(
            bytes, true,
            tw_test::updater::minisign_comment(tw_test::updater::package_name(version)));
        r.version = std::move(version);
        return r;
    }
    bool present() const { return fs::exists(home.path() / "update_cache"); }

    tw_test::TempAppHome home;
    tw_test::updater::Signer signer;
    tw_test::NoDesktopHost no_desktop;
    tw_test::NetworkUpdater own{no_desktop};
    base::ManualClock clock;
    base::ScopedTimeSource time{clock};
};

TEST_F(UpdateCache, WritesThePackageAndAFourLineRecordAndReadsThemBack) {
    tw_test::LogCapture log;
    ASSERT_TRUE(up::write_update_cache("abc", "2.6.1"));
    EXPECT_EQ(home.read("update_cache/pending_update.bin"), "abc");
    EXPECT_EQ(home.read("update_cache/pending_update.json"),
              "{\n  \"version\": \"2.6.1\",\n  \"downloaded_at\": "
              "\"2025-12-06T05:46:40.123456700+00:00\"\n}");
    EXPECT_TRUE(log.contains("Update cache written: version=2.6.1, size=3 bytes"));
    auto meta = up::read_update_metadata();
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->version, "2.6.1");

    // A second write replaces both, with a later time.
    clock.set_wall(std::chrono::system_clock::from_time_t(1'765'000'100));
    ASSERT_TRUE(up::write_update_cache("", "2.6.2"));
    EXPECT_EQ(home.read("update_cache/pending_update.bin"), "");
    EXPECT_EQ(up::read_update_metadata()->downloaded_at, "2025-12-06T05:48:20+00:00");
    EXPECT_TRUE(log.contains("version=2.6.2, size=0 bytes"));
}

TEST(UpdateCacheTime, FractionHasThreeSixOrNineDigits) {
    using namespace std::chrono;
    const auto t = system_clock::from_time_t(0);
    EXPECT_EQ(up::downloaded_at_text(t), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(up::downloaded_at_text(t + milliseconds(120)), "1970-01-01T00:00:00.120+00:00");
    EXPECT_EQ(up::downloaded_at_text(t + microseconds(1)), "1970-01-01T00:00:00.000001+00:00");
    EXPECT_EQ(up::downloaded_at_text(t + nanoseconds(100)), "1970-01-01T00:00:00.000000100+00:00");
}

TEST_F(UpdateCache, ARecordIsReadLeniently_AMalformedOneIsNoCacheAndStays) {
    home.write("update_cache/pending_update.json",
               R"({"downloaded_at":"x","extra":1,"version":"2.6.1"})");
    EXPECT_EQ(up::read_update_metadata()->version, "2.6.1");
    home.write("update_cache/pending_update.json", R"(["2.6.2","x"])");
    EXPECT_EQ(up::read_update_metadata()->version, "2.6.2");
    for (const char* bad : {R"({"version":"2.6.1"})", R"({"version":261,"downloaded_at":"x"})",
                            "not json", "[]", R"(["2.6.1","x","y"])", "7"}) {
        home.write("update_cache/pending_update.json", bad);
        home.write("update_cache/pending_update.bin", "abc");
        EXPECT_FALSE(up::read_update_metadata()) << bad;
        EXPECT_FALSE(own.updater.read_update_cache(offer("2.6.1", "abc"))) << bad;
        EXPECT_TRUE(present()) << bad;
    }
    // A package without a record counts as no cache and is left alone.
    fs::remove(home.path() / "update_cache/pending_update.json");
    EXPECT_FALSE(own.updater.read_update_cache(offer("2.6.1", "abc")));
    EXPECT_TRUE(fs::exists(home.path() / "update_cache/pending_update.bin"));
}

TEST_F(UpdateCache, OnlyTheOfferedVersionWithAValidSignatureIsHandedOut) {
    ASSERT_TRUE(up::write_update_cache("package", "2.6.1"));
    auto bytes = own.updater.read_update_cache(offer("2.6.1", "package"));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "package");
    EXPECT_TRUE(present());

    struct Case {
        std::string offered;
        bool drop_package;
        std::string signed_bytes;
        std::string reason;
    };
    const std::string bin = (home.path() / "update_cache/pending_update.bin").string();
    for (const Case& c :
         std::vector<Case>{{"2.6.2", false, "package", "server offers v2.6.2"},
                           {"2.6.1", true, "package", "failed to read update cache " + bin + ": "},
                           {"2.6.1", false, "packagE", "signature verification failed"}}) {
        ASSERT_TRUE(up::write_update_cache("package", "2.6.1"));
        if (c.drop_package) fs::remove(bin);
        tw_test::LogCapture log;
        EXPECT_FALSE(own.updater.read_update_cache(offer(c.offered, c.signed_bytes)));
        EXPECT_TRUE(log.contains("Update cache v2.6.1 is unusable: " + c.reason)) << log.text();
        EXPECT_TRUE(log.contains("Update cache deleted"));
        EXPECT_FALSE(present()) << c.reason;
    }
}

TEST_F(UpdateCache, DeleteRemovesEverythingAndIsQuietWhenNothingIsThere) {
    {
        tw_test::LogCapture log;
        up::delete_update_cache();
        EXPECT_EQ(log.text(), "");
    }
    home.write("update_cache/other.txt", "x");
    tw_test::LogCapture log;
    up::delete_update_cache();
    EXPECT_FALSE(present());
    EXPECT_TRUE(log.contains("Update cache deleted"));
}

}  // namespace
