#include "lib/init.hpp"

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "config/pelmar_file.hpp"
#include "support/async.hpp"
#include "support/fake_wall_clock.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using config::pelmar::IPelmar;
using tw_test::read_file;

// A settings draft of the test's own in place of the global object.
class InitTest : public ::testing::Test {
  protected:
    // The test's settings draft; the template and the logger are the test's when set, the
    // application's otherwise.
    struct Surroundings final : app_lib::init::Mediator {
        explicit Surroundings(draft::Draft<IPelmar> d) : draft(std::move(d)) {}
        boost::asio::awaitable<draft::Draft<IPelmar>> settings() override { co_return draft; }
        boost::asio::awaitable<draft::Draft<config::profiles::IProfiles>> profile_list() override {
            co_return co_await real.profile_list();
        }
        config::config::Config& configuration() override { return real.configuration(); }
        boost::asio::awaitable<base::Status> save_ruruv_template(fs::path path,
                                                                 std::string header) override {
            auto f = save_template.get();
            if (f) co_return co_await f(std::move(path), std::move(header));
            co_return co_await real.save_ruruv_template(std::move(path), std::move(header));
        }
        base::Status start_logger(std::uint8_t level, std::uint64_t size, std::uint64_t count,
                                  const fs::path& logs, const fs::path& sidecar) override {
            auto f = logger.get();
            if (f) return f(level, size, count, logs, sidecar);
            return real.start_logger(level, size, count, logs, sidecar);
        }
        draft::Draft<IPelmar> draft;
        app_lib::init::ApplicationInit real{tw_test::own_config()};
        tw_test::Slot<boost::asio::awaitable<base::Status>(fs::path, std::string)> save_template;
        tw_test::Slot<base::Status(std::uint8_t, std::uint64_t, std::uint64_t, const fs::path&,
                                   const fs::path&)>
            logger;
    };
    void write(const fs::path& p, const std::string& text = "") {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    tw_test::TempAppHome home;
    draft::Draft<IPelmar> settings{IPelmar{}};
    Surroundings surroundings{settings};
};

TEST_F(InitTest, EmptyHomeGetsTheThreeFilesWithTheFirstStartHeader) {
    ASSERT_TRUE(tw_test::block_on(app_lib::init::init_config_files(surroundings)));
    for (const char* f : {"config.yaml", "pelmar.yaml", "profiles.yaml"}) {
        const std::string text = read_file(home.path() / f);
        EXPECT_TRUE(text.starts_with("# Tarnwick\n\n")) << f << ":\n" << text;
    }
    // The defaults name an accepted core, so the settings file keeps its first header.
    auto rec = config::encrypt::load_pelmar_file(home.path() / "pelmar.yaml",
                                                 tw_test::own_config().options().key_provider);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->ruruv_core, "pelmar-mihomo");
}

TEST_F(InitTest, ExistingFilesStayAndOnlyABadCoreNameIsRepaired) {
    struct Case {
        const char* pelmar;
        bool repaired;
    };
    const Case cases[] = {
        {"ruruv_core: pelmar-mihomo-alpha\n", false},
        {"ruruv_core: pelmar-mihomo\n", false},
        {": not yaml [", false},
        {"ruruv_core: PELMAR-MIHOMO\n", true},
        {"ruruv_core: something-else\n", true},
        {"language: en\n", true},
    };
    for (const auto& c : cases) {
        write(home.path() / "config.yaml", "# mine\n");
        write(home.path() / "profiles.yaml", "# mine\n");
        write(home.path() / "pelmar.yaml", c.pelmar);
        settings.edit_draft([](IPelmar& p) { p.ruruv_core = "before"; });
        settings.apply();
        ASSERT_TRUE(tw_test::block_on(app_lib::init::init_config_files(surroundings))) << c.pelmar;
        EXPECT_EQ(read_file(home.path() / "config.yaml"), "# mine\n");
        EXPECT_EQ(read_file(home.path() / "profiles.yaml"), "# mine\n");
        const std::string text = read_file(home.path() / "pelmar.yaml");
        if (c.repaired) {
            EXPECT_TRUE(text.starts_with("# Tarnwick Config\n\n")) << text;
            EXPECT_EQ(config::encrypt::load_pelmar_file(
                          home.path() / "pelmar.yaml", tw_test::own_config().options().key_provider)
                          ->ruruv_core,
                      "pelmar-mihomo");
            EXPECT_EQ(settings.committed()->ruruv_core, "pelmar-mihomo") << c.pelmar;
            EXPECT_FALSE(settings.has_draft());
        } else {
            EXPECT_EQ(text, c.pelmar);
            EXPECT_EQ(settings.committed()->ruruv_core, "before") << c.pelmar;
        }
    }
}

TEST_F(InitTest, ACoreRepairKeepsTheRestOfTheRecord) {
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
        bool saved;
    } cases[] = {
        {std::nullopt, "pelmar-mihomo", true},
        {"mihomo", "pelmar-mihomo", true},
        {"../../bin/sh", "pelmar-mihomo", true},
        {"pelmar-mihomo-alpha", "pelmar-mihomo-alpha", false},
    };
    for (const auto& c : cases) {
        IPelmar p = config::pelmar::template_(std::nullopt);
        p.ruruv_core = c.stored;
        p.language = "de";
        ASSERT_TRUE(tw_test::block_on(config::pelmar::save_file(tw_test::own_config(), p)));
        const std::string before = read_file(home.path() / "pelmar.yaml");
        settings.edit_draft([](IPelmar& s) { s = config::pelmar::template_(std::nullopt); });
        settings.apply();

        ASSERT_TRUE(tw_test::block_on(app_lib::init::init_config_files(surroundings)));

        SCOPED_TRACE(c.stored.value_or("<absent>"));
        auto on_disk = config::encrypt::load_pelmar_file(
            home.path() / "pelmar.yaml", tw_test::own_config().options().key_provider);
        ASSERT_TRUE(on_disk);
        EXPECT_EQ(on_disk->ruruv_core, c.expected);
        EXPECT_EQ(on_disk->language, "de") << "the rest of the record is kept";
        if (c.saved) {
            EXPECT_EQ(settings.committed()->ruruv_core, c.expected);
            EXPECT_EQ(settings.committed()->language, "de");
            EXPECT_FALSE(settings.has_draft());
        } else {
            EXPECT_EQ(read_file(home.path() / "pelmar.yaml"), before);
            EXPECT_EQ(settings.committed()->language, "zh")
                << "nothing to correct, draft untouched";
        }
    }
}

TEST_F(InitTest, ADirectoryCountsAsPresentAndAFailedSaveStopsTheLaterFiles) {
    fs::create_directories(home.path() / "profiles.yaml");
    ASSERT_TRUE(tw_test::block_on(app_lib::init::init_config_files(surroundings)));
    EXPECT_TRUE(fs::is_directory(home.path() / "profiles.yaml"));

    tw_test::TempAppHome fresh;
    surroundings.save_template = [](fs::path, std::string) -> boost::asio::awaitable<base::Status> {
        co_return base::fail("disk full");
    };
    auto st = tw_test::block_on(app_lib::init::init_config_files(surroundings));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().chained(), "Failed to create ruruv config: disk full");
    EXPECT_FALSE(fs::exists(fresh.path() / "pelmar.yaml"));
    EXPECT_FALSE(fs::exists(fresh.path() / "profiles.yaml"));
}

TEST(LogRetention, SettingMapsToDays) {
    using app_lib::init::retention_days;
    EXPECT_EQ(retention_days(std::nullopt), std::nullopt);
    for (int none : {0, 5, -1}) EXPECT_EQ(retention_days(none), std::nullopt) << none;
    EXPECT_EQ(retention_days(1), 1);
    EXPECT_EQ(retention_days(2), 7);
    EXPECT_EQ(retention_days(3), 30);
    EXPECT_EQ(retention_days(4), 90);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

class CleanLogsTest : public InitTest {
  protected:
    // 17 January 2026, 10:00 local time (UTC here).
    tw_test::FakeWallClock clock{1768644000000};
    // The clean-up with the retention the start-up reads from the settings.
    base::Status clean() {
        auto retention = tw_test::block_on(app_lib::init::retention_of(surroundings));
        return tw_test::block_on(app_lib::init::clean_old_logs(retention));
    }
    void fill() {
        const fs::path logs = home.path() / "logs";
        for (const char* f : {"2026-01-16-1000.log", "2026-01-15-1000.log", "2026-01-10-0000.log",
                              "2026-01-09-2359.log", "latest.log", "startup.log",
                              "2026-01-01_10-00-00.log", "2026-02-30-1.log", "x026-01-01-1.log",
                              "2026-03-01-1.log", "2026-01-01-1.LOG", "notes.txt"})
            write(logs / f);
        write(logs / "service" / "2026-01-01-1.log");
        write(logs / "service" / "service_latest.log");
        write(logs / "sidecar" / "2026-01-01-1.log");
        for (const char* d : {"temp", "service/temp", "sidecar/temp"}) {
            write(logs / d / "latest_2026-01-16_10-00-00.log");
            write(logs / d / "keep.txt");
            write(logs / d / "KEEP.LOG");
        }
    }
};

TEST_F(CleanLogsTest, SnapshotsGoAlwaysAndDatedLogsOnlyPastTheRetention) {
    fill();
    settings.edit_draft([](IPelmar& p) { p.auto_log_clean = 1; });
    settings.apply();
    ASSERT_TRUE(clean());
    const fs::path logs = home.path() / "logs";
    EXPECT_EQ(names_in(logs),
              (std::set<std::string>{"2026-01-16-1000.log", "latest.log", "startup.log",
                                     "2026-01-01_10-00-00.log", "2026-02-30-1.log",
                                     "x026-01-01-1.log", "2026-03-01-1.log", "2026-01-01-1.LOG",
                                     "notes.txt", "service", "sidecar", "temp"}));
    EXPECT_EQ(names_in(logs / "service"), (std::set<std::string>{"service_latest.log", "temp"}));
    EXPECT_EQ(names_in(logs / "sidecar"), (std::set<std::string>{"2026-01-01-1.log", "temp"}));
    for (const char* d : {"temp", "service/temp", "sidecar/temp"})
        EXPECT_EQ(names_in(logs / d), (std::set<std::string>{"keep.txt", "KEEP.LOG"})) << d;
}

TEST_F(CleanLogsTest, SevenDaysKeepTheSeventhDayAndNoRetentionKeepsEveryDatedLog) {
    fill();
    ASSERT_TRUE(clean());
    EXPECT_TRUE(fs::exists(home.path() / "logs" / "2026-01-09-2359.log"));
    EXPECT_FALSE(fs::exists(home.path() / "logs" / "temp" / "latest_2026-01-16_10-00-00.log"));

    settings.edit_draft([](IPelmar& p) { p.auto_log_clean = 2; });
    settings.apply();
    ASSERT_TRUE(clean());
    EXPECT_TRUE(fs::exists(home.path() / "logs" / "2026-01-10-0000.log"));
    EXPECT_FALSE(fs::exists(home.path() / "logs" / "2026-01-09-2359.log"));
}

TEST_F(CleanLogsTest, AnUnlistableSnapshotDirectoryStopsTheCleanUp) {
    fill();
    settings.edit_draft([](IPelmar& p) { p.auto_log_clean = 1; });
    settings.apply();
    const fs::path temp = home.path() / "logs" / "temp";
    fs::remove_all(temp);
    write(temp, "a file where the directory belongs");
    auto st = clean();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "failed to read log snapshot directory " + temp.string());
    EXPECT_TRUE(fs::exists(home.path() / "logs" / "2026-01-15-1000.log"))
        << "dated files wait for the next start";
}

TEST_F(InitTest, WorkDirectoriesThenLoggerWithTheSettingsLevelSizeAndCount) {
    struct Seen {
        std::uint8_t level = 0;
        std::uint64_t size = 0, count = 0;
        fs::path logs, sidecar;
    } seen;
    surroundings.logger = [&](std::uint8_t level, std::uint64_t size, std::uint64_t count,
                              const fs::path& logs, const fs::path& sidecar) -> base::Status {
        seen = {level, size, count, logs, sidecar};
        return {};
    };
    fs::remove_all(home.path());
    ASSERT_TRUE(tw_test::block_on(app_lib::init::init_work_dir_and_logger(surroundings)));
    for (const char* d : {"profiles", "logs", "logs/service"})
        EXPECT_TRUE(fs::is_directory(home.path() / d)) << d;
    EXPECT_TRUE(fs::exists(home.path() / "pelmar.yaml"));
    EXPECT_EQ(seen.level, 3);
    EXPECT_EQ(seen.size, 128u);
    EXPECT_EQ(seen.count, 8u);
    EXPECT_EQ(seen.logs, home.path() / "logs");
    EXPECT_EQ(seen.sidecar, home.path() / "logs" / "sidecar");

    // The pending settings count; a level name in any case.
    settings.edit_draft([](IPelmar& p) {
        p.app_log_level = "WaRn";
        p.app_log_max_size = 64;
        p.app_log_max_count = 2;
    });
    // The profiles directory cannot be made: the later directories wait, logging still starts.
    fs::remove_all(home.path() / "profiles");
    fs::remove_all(home.path() / "logs");
    fs::create_symlink(home.path() / "nowhere" / "x", home.path() / "profiles");
    ASSERT_TRUE(tw_test::block_on(app_lib::init::init_work_dir_and_logger(surroundings)));
    EXPECT_FALSE(fs::exists(home.path() / "logs" / "service"));
    EXPECT_EQ(seen.level, 2);
    EXPECT_EQ(seen.size, 64u);
    EXPECT_EQ(seen.count, 2u);

    surroundings.logger = [](std::uint8_t, std::uint64_t, std::uint64_t, const fs::path&,
                             const fs::path&) -> base::Status { return base::fail("no writer"); };
    auto st = tw_test::block_on(app_lib::init::init_work_dir_and_logger(surroundings));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "no writer");
}

// The work directories hold credentials, profiles and logs: made private, and an earlier
// version's wider ones tightened; a link is not followed and another place is not touched.
TEST_F(InitTest, WorkDirectoriesArePrivateAndWiderOnesAreTightened) {
    surroundings.logger = [](std::uint8_t, std::uint64_t, std::uint64_t, const fs::path&,
                             const fs::path&) -> base::Status { return {}; };
    auto mode = [](const fs::path& p) {
        return fs::symlink_status(p).permissions() & fs::perms::all;
    };
    const auto private_dir = fs::perms::owner_all;
    const auto wide = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    fs::remove_all(home.path());
    ASSERT_TRUE(tw_test::block_on(app_lib::init::init_work_dir_and_logger(surroundings)));
    for (const char* d : {"", "profiles", "logs", "logs/service"})
        EXPECT_EQ(mode(home.path() / d), private_dir) << d;

    const fs::path elsewhere = home.root() / "shared-logs";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, wide);
    fs::remove_all(home.path() / "logs");
    fs::create_directory_symlink(elsewhere, home.path() / "logs");
    fs::create_directories(home.path() / "tarnwick-backup");
    for (const char* d : {"", "profiles", "tarnwick-backup"})
        fs::permissions(home.path() / d, wide);
    ASSERT_TRUE(tw_test::block_on(app_lib::init::init_work_dir_and_logger(surroundings)));
    for (const char* d : {"", "profiles", "tarnwick-backup"})
        EXPECT_EQ(mode(home.path() / d), private_dir) << d;
    EXPECT_EQ(mode(elsewhere), wide) << "the link is not followed";
}

}  // namespace
