// The download over its sources: two passes, the 30-second progress windows on the manual
// clock, and the order of attempts.
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/clock.hpp"
#include "core/updater.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"

namespace {

namespace up = core::updater;
using namespace std::chrono_literals;

// Each fetch of a URL plays the next script given for it: some chunks, then (when held)
// a wait for the test's release, then its result.
class FakeFetcher final : public up::PackageFetcher {
  public:
    struct Script {
        std::vector<std::size_t> chunks;
        bool hold = false;
        base::Result<std::string> result = base::fail("no script");
    };

    void add(const std::string& url, Script s) {
        std::lock_guard lock(mutex_);
        scripts_[url].push_back(std::move(s));
    }
    base::Result<std::string> fetch(const up::UpdateRecord& update, const ChunkFn& on_chunk,
                                    const std::function<bool()>& aborted) override {
        Script s;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(update.download_url);
            auto& queue = scripts_[update.download_url];
            if (!queue.empty()) {
                s = std::move(queue.front());
                queue.pop_front();
            }
            changed_.notify_all();
        }
        for (auto c : s.chunks) on_chunk(c, std::nullopt);
        if (s.hold) {
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            released_cv_.wait(lock, [this] { return released_; });
            --held_;
            changed_.notify_all();
        }
        if (aborted()) return base::fail("stopped");
        return s.result;
    }
    // Waits (bounded) until `n` fetches began and `held` of them are waiting.
    bool wait_calls(std::size_t n, int held = 0) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return calls_.size() >= n && held_ >= held; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        released_cv_.notify_all();
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // A fetch the download gave up on still waits here: it must be out of the wait before
    // the mutex and the condition go, or its thread never ends and the program cannot exit.
    ~FakeFetcher() override {
        std::unique_lock lock(mutex_);
        released_ = true;
        released_cv_.notify_all();
        changed_.wait(lock, [this] { return held_ == 0; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_, released_cv_;
    std::map<std::string, std::deque<Script>> scripts_;
    std::vector<std::string> calls_;
    int held_ = 0;
    bool released_ = false;
};

class Download : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)tw_test::test_runtime();
        up::UpdaterSettings s;
        s.code_host_prefix = "https://host.test/";
        s.mirror_prefixes = {"https://m1.test/", "https://m2.test/"};
        updater.configure(s);
        update.version = "2.6.1";
        update.download_url = kDirect;
    }

    std::future<base::Result<std::string>> start(up::ProgressObserver observer = {}) {
        return boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                                     updater.download_update_bytes(update, std::move(observer)),
                                     boost::asio::use_future);
    }
    // Waits (bounded, without sleeping) until the attempt's window timer is set.
    void wait_window() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (clock.sleepers() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_GT(clock.sleepers(), 0u);
    }

    static constexpr const char* kDirect = "https://host.test/r/p.tar.gz";
    static constexpr const char* kM1 = "https://m1.test/https://host.test/r/p.tar.gz";
    static constexpr const char* kM2 = "https://m2.test/https://host.test/r/p.tar.gz";
    up::UpdateRecord update;
    base::ManualClock clock;
    base::ScopedTimeSource time{clock};
    FakeFetcher fetcher;
    tw_test::NoDesktopHost no_desktop;
    up::Updater updater{fetcher, no_desktop, tw_test::own_config(), tw_test::test_runtime()};
};

TEST_F(Download, TheFirstSourceThatAnswersIsTakenAtOnce) {
    fetcher.add(kDirect, {{3, 4}, false, std::string("payload")});
    std::vector<std::tuple<std::size_t, bool>> seen;
    tw_test::LogCapture log;
    auto got = start([&](std::size_t n, std::optional<std::uint64_t>, bool first) {
                   seen.emplace_back(n, first);
               }).get();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "payload");
    EXPECT_EQ(fetcher.calls(), std::vector<std::string>{kDirect});
    EXPECT_EQ(seen, (std::vector<std::tuple<std::size_t, bool>>{{3, true}, {4, false}}));
    EXPECT_EQ(log.count("Downloading update v2.6.1 from "), 1u);
    EXPECT_FALSE(log.contains("failed"));
}

TEST_F(Download, ASilentSourceFailsItsWindowInBothPassesAndTheMirrorServes) {
    fetcher.add(kDirect, {{}, true, std::string("late")});
    fetcher.add(kM1, {{}, false, base::fail("Download request failed with status: 404 Not Found")});
    fetcher.add(kM2, {{}, false, base::fail("connection refused")});
    fetcher.add(kDirect, {{}, true, std::string("late")});
    fetcher.add(kM1, {{}, false, std::string("from the mirror")});
    tw_test::LogCapture log;
    auto result = start();
    ASSERT_TRUE(fetcher.wait_calls(1, 1));
    wait_window();
    clock.advance(30s);
    ASSERT_TRUE(fetcher.wait_calls(4, 2));
    wait_window();
    clock.advance(30s);
    auto got = result.get();
    ASSERT_TRUE(got) << got.error().chained();
    EXPECT_EQ(*got, "from the mirror");
    EXPECT_EQ(fetcher.calls(), (std::vector<std::string>{kDirect, kM1, kM2, kDirect, kM1}));
    EXPECT_EQ(
        log.count(fmt::format("Update download from {} failed: only 0 bytes in 30s", kDirect)), 2u)
        << log.text();
    EXPECT_TRUE(log.contains(fmt::format(
        "Update download from {} failed: Download request failed with status: 404 Not Found",
        kM1)));
}

TEST_F(Download, ASlowSourceIsLeftForTheSecondPassWhereItMayFinish) {
    update.download_url = "https://elsewhere.test/p.tar.gz";  // one source only
    const std::string url = update.download_url;
    fetcher.add(url, {{500'000}, true, std::string("slow")});
    fetcher.add(url, {{500'000}, true, std::string("slow but steady")});
    tw_test::LogCapture log;
    auto result = start();
    ASSERT_TRUE(fetcher.wait_calls(1, 1));
    wait_window();
    clock.advance(30s);  // pass 1: fewer than 1 MiB
    ASSERT_TRUE(fetcher.wait_calls(2, 2));
    wait_window();
    clock.advance(30s);  // pass 2: at least one byte, the window moves on
    wait_window();
    fetcher.release();
    auto got = result.get();
    ASSERT_TRUE(got) << got.error().chained();
    EXPECT_EQ(*got, "slow but steady");
    EXPECT_EQ(log.count("failed: only 500000 bytes in 30s"), 1u) << log.text();
}

TEST_F(Download, EveryAttemptFailingAnswersTheLastError) {
    {
        up::UpdaterSettings s = updater.settings();
        s.mirror_prefixes = {"https://m1.test/"};
        updater.configure(s);
    }
    for (int pass = 1; pass <= 2; ++pass) {
        fetcher.add(kDirect, {{}, false, base::failf("direct failure {}", pass)});
        fetcher.add(kM1, {{}, false, base::failf("mirror failure {}", pass)});
    }
    auto got = start().get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "mirror failure 2");
    EXPECT_EQ(fetcher.calls(), (std::vector<std::string>{kDirect, kM1, kDirect, kM1}));
}

}  // namespace
