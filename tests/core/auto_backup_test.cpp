#include "core/auto_backup.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "utils/dirs.hpp"

namespace {

namespace fs = std::filesystem;
namespace ab = core::auto_backup;
using namespace std::chrono_literals;
using ab::AutoBackupTrigger;

void set_mtime(const fs::path& p, std::time_t t) {
    utimbuf times{t, t};
    ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

// Stores an empty archive under the name the naming function gives; can fail, or hold
// the backup until released, and tells the test when a backup was stored.
class FakeArchiver final : public ab::Archiver {
  public:
    boost::asio::awaitable<base::Result<std::string>> create_named(
        std::function<std::string(const std::string&)> naming) override {
        {
            std::unique_lock lock(mutex_);
            ++calls_;
            entered_.notify_all();
        }
        if (hold_) {
            auto wait = [this] {
                std::unique_lock lock(mutex_);
                released_.wait(lock, [this] { return !hold_; });
            };
            co_await base::spawn_blocking(std::move(wait));
        }
        if (fail_) co_return base::fail("disk full");
        const std::string stored = naming("linux-backup-2025-03-01_08-00-00.zip");
        auto dir = utils::dirs::backup_dir();
        tw_test::write_file(*dir / stored, "zip");
        std::lock_guard lock(mutex_);
        stored_.push_back(stored);
        done_.notify_all();
        co_return stored;
    }

    std::vector<std::string> stored() const {
        std::lock_guard lock(mutex_);
        return stored_;
    }
    // Waits (bounded) until `n` archives were stored.
    bool wait_stored(std::size_t n) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, 10s, [&] { return stored_.size() >= n; });
    }
    bool wait_calls(int n) {
        std::unique_lock lock(mutex_);
        return entered_.wait_for(lock, 10s, [&] { return calls_ >= n; });
    }
    void hold() { hold_ = true; }
    void release() {
        std::lock_guard lock(mutex_);
        hold_ = false;
        released_.notify_all();
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::atomic<bool> fail_{false};

  private:
    mutable std::mutex mutex_;
    std::condition_variable done_, entered_, released_;
    std::vector<std::string> stored_;
    std::atomic<bool> hold_{false};
    int calls_ = 0;
};

class AutoBackup : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)tw_test::test_runtime();  // the loop and one-off backups run on it
        clock_.set_wall(std::chrono::system_clock::from_time_t(1'740'816'000));  // 2025-03-01
    }

    base::Status run(AutoBackupTrigger t) { return tw_test::block_on(backups_.run_backup(t)); }
    fs::path backup_dir() const { return home_.path() / "tarnwick-backup"; }

    tw_test::TempAppHome home_;
    base::ManualClock clock_;
    base::ScopedTimeSource time_{clock_};
    FakeArchiver archiver_;
    ab::AutoBackups backups_{archiver_, tw_test::test_runtime()};
};

TEST(AutoBackupSettings, IntervalIsClampedAndAbsentKeysTakeTheirDefaults) {
    struct Case {
        std::optional<std::uint64_t> stored;
        std::uint64_t used;
    };
    for (const Case& c : {Case{std::nullopt, 24}, Case{0, 1}, Case{1, 1}, Case{168, 168},
                          Case{169, 168}, Case{500, 168}}) {
        config::pelmar::IPelmar p;
        p.auto_backup_interval_hours = c.stored;
        const auto s = ab::settings_from_pelmar(p);
        EXPECT_EQ(s.interval_hours, c.used);
        EXPECT_FALSE(s.schedule_enabled);
        EXPECT_TRUE(s.on_change);
    }
}

TEST(AutoBackupNames, TheTriggerWordGoesBeforeTheLastExtension) {
    EXPECT_EQ(ab::auto_backup_file_name("windows-backup-2025-03-01_08-00-00.zip", "scheduled"),
              "windows-backup-2025-03-01_08-00-00-auto-scheduled.zip");
    EXPECT_EQ(ab::auto_backup_file_name("a.b.zip", "merge"), "a.b-auto-merge.zip");
    EXPECT_EQ(ab::auto_backup_file_name("name", "script"), "name-auto-script");
}

TEST_F(AutoBackup, BackupsAreAMinuteApartAndAFailureDoesNotCount) {
    backups_.publish({24, false, true});
    tw_test::LogCapture log;
    ASSERT_TRUE(run(AutoBackupTrigger::GlobalMerge).has_value());
    ASSERT_EQ(archiver_.stored().size(), 1u);
    EXPECT_EQ(archiver_.stored()[0], "linux-backup-2025-03-01_08-00-00-auto-merge.zip");
    EXPECT_TRUE(
        log.contains("Auto backup created (GlobalMerge): "
                     "linux-backup-2025-03-01_08-00-00-auto-merge.zip"));

    clock_.advance(59s);
    ASSERT_TRUE(run(AutoBackupTrigger::GlobalScript).has_value());
    ASSERT_TRUE(run(AutoBackupTrigger::Scheduled).has_value());  // schedule off anyway
    EXPECT_EQ(archiver_.calls(), 1) << "held back by the spacing rule";

    clock_.advance(1s);
    archiver_.fail_ = true;
    EXPECT_FALSE(run(AutoBackupTrigger::GlobalScript).has_value());
    archiver_.fail_ = false;
    ASSERT_TRUE(run(AutoBackupTrigger::GlobalScript).has_value()) << "a failure leaves no mark";
    EXPECT_EQ(archiver_.stored().size(), 2u);
    EXPECT_EQ(archiver_.stored()[1], "linux-backup-2025-03-01_08-00-00-auto-script.zip");

    // A clock that went back holds the backup back too.
    clock_.set_wall(std::chrono::system_clock::from_time_t(1'700'000'000));
    ASSERT_TRUE(run(AutoBackupTrigger::GlobalMerge).has_value());
    EXPECT_EQ(archiver_.calls(), 3);
}

TEST_F(AutoBackup, SwitchedOffTriggersDoNothingAndLogNothing) {
    backups_.publish({24, false, false});
    tw_test::LogCapture log;
    ASSERT_TRUE(run(AutoBackupTrigger::GlobalMerge).has_value());
    ASSERT_TRUE(run(AutoBackupTrigger::GlobalScript).has_value());
    ASSERT_TRUE(run(AutoBackupTrigger::Scheduled).has_value());
    EXPECT_EQ(archiver_.calls(), 0);
    EXPECT_FALSE(log.contains("[Backup]"));
}

TEST_F(AutoBackup, TriggersArrivingTogetherMakeOneBackup) {
    backups_.publish({24, false, true});
    archiver_.hold();
    auto first =
        std::async(std::launch::async, [&] { return run(AutoBackupTrigger::GlobalMerge); });
    ASSERT_TRUE(archiver_.wait_calls(1));
    // The second waits for the running backup, then finds it fresh.
    auto second =
        std::async(std::launch::async, [&] { return run(AutoBackupTrigger::GlobalMerge); });
    archiver_.release();
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second.get().has_value());
    EXPECT_EQ(archiver_.calls(), 1);
    EXPECT_EQ(archiver_.stored().size(), 1u);
}

TEST_F(AutoBackup, CleanupKeepsTheTwentyNewestAutomaticArchives) {
    fs::create_directories(backup_dir() / "old-auto-dir");
    tw_test::write_file(backup_dir() / "linux-backup-manual.zip", "m");
    tw_test::write_file(backup_dir() / "notes-auto-x.txt", "any extension counts");
    set_mtime(backup_dir() / "notes-auto-x.txt", 1000);
    for (int i = 0; i < 20; ++i) {
        const auto p = backup_dir() / fmt::format("b{:02}-auto-merge.zip", i);
        tw_test::write_file(p, "a");
        set_mtime(p, 2000 + i);
    }
    // 21 automatic archives: exactly the oldest goes.
    ASSERT_TRUE(tw_test::block_on(ab::cleanup_old_auto_backups()).has_value());
    EXPECT_FALSE(fs::exists(backup_dir() / "notes-auto-x.txt"));
    EXPECT_TRUE(fs::exists(backup_dir() / "b00-auto-merge.zip"));
    EXPECT_TRUE(fs::exists(backup_dir() / "linux-backup-manual.zip"));
    EXPECT_TRUE(fs::is_directory(backup_dir() / "old-auto-dir"));

    // Twenty: nothing more goes.
    ASSERT_TRUE(tw_test::block_on(ab::cleanup_old_auto_backups()).has_value());
    std::size_t autos = 0;
    for (const auto& e : fs::directory_iterator(backup_dir()))
        if (e.is_regular_file() && e.path().filename().string().find("-auto-") != std::string::npos)
            ++autos;
    EXPECT_EQ(autos, 20u);
}

// The schedule loop of the test's own instance; it leaves it idle (schedule off) so no
// sleeper outlives the manual clock.
TEST_F(AutoBackup, ScheduleRunsOnTheIntervalRestartsOnEveryPublishAndIdlesWhenOff) {
    // The loop begins a new wait after each start, publish and backup; one that counts down
    // is a new sleep on the clock, one that does not leaves no sleeper.
    auto next_wait = [&, seen = clock_.sleeps_begun()](std::size_t sleepers) mutable {
        const bool ok = tw_test::eventually([&] {
            return (sleepers == 0 || clock_.sleeps_begun() > seen) && clock_.sleepers() == sleepers;
        });
        seen = clock_.sleeps_begun();
        return ok;
    };
    ASSERT_FALSE(backups_.publish({1, false, true})) << "no loop while the schedule is off";
    ASSERT_TRUE(backups_.publish({1, true, true})) << "the first publish with it on starts it";
    ASSERT_TRUE(next_wait(1));
    EXPECT_FALSE(backups_.publish({1, true, true})) << "at most once per process";
    ASSERT_TRUE(next_wait(1));
    clock_.advance(59min);
    // Any publish restarts the countdown from a full interval.
    backups_.publish({1, true, true});
    ASSERT_TRUE(next_wait(1));
    clock_.advance(59min);
    EXPECT_EQ(archiver_.calls(), 0);
    clock_.advance(1min);
    ASSERT_TRUE(archiver_.wait_stored(1));
    EXPECT_EQ(archiver_.stored()[0], "linux-backup-2025-03-01_08-00-00-auto-scheduled.zip");

    // The next interval counts from the end of that backup.
    ASSERT_TRUE(next_wait(1));
    clock_.advance(1h);
    ASSERT_TRUE(archiver_.wait_stored(2));
    ASSERT_TRUE(next_wait(1));

    // Switched off: the loop waits for settings only, and no time makes a backup.
    backups_.publish({1, false, true});
    ASSERT_TRUE(next_wait(0));
    clock_.advance(5h);
    EXPECT_EQ(archiver_.calls(), 2);
}

}  // namespace
