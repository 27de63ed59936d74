// The runner on a scripted client and the manual clock: the window of four, the limit on
// one check, a crashed check, and the check by name.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/clock.hpp"
#include "media_unlock/lib.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"

namespace mu = tarnwick_media_unlock;
using mu::types::UnlockItem;
using namespace std::chrono_literals;

namespace {

std::string host_of(std::string_view url) {
    url.remove_prefix(url.find("://") + 3);
    return std::string(url.substr(0, url.find_first_of("/?")));
}

// Answers by host: after a delay on the clock, with a thrown failure, or at once with
// 404. Records the host of every request in arrival order.
class ScriptedClient final : public mu::CheckClient {
  public:
    std::map<std::string, std::chrono::seconds> delays;
    std::map<std::string, std::string> throws;
    std::optional<std::chrono::seconds> default_delay;

    boost::asio::awaitable<base::Result<mu::Response>> send(const mu::Request& request) override {
        const std::string host = host_of(request.url);
        {
            std::lock_guard lock(mutex_);
            hosts_.push_back(host);
        }
        cv_.notify_all();
        if (auto it = throws.find(host); it != throws.end()) throw std::runtime_error(it->second);
        std::optional<std::chrono::seconds> delay = default_delay;
        if (auto it = delays.find(host); it != delays.end()) delay = it->second;
        if (delay) {
            co_await base::sleep_for(*delay);
            co_return base::fail("connection timed out");
        }
        mu::Response response;
        response.status = 404;
        response.final_url = request.url;
        response.body = "not found";
        co_return response;
    }

    std::vector<std::string> hosts() const {
        std::lock_guard lock(mutex_);
        return hosts_;
    }
    // Waits (bounded) until at least n requests arrived.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 20s, [&] { return hosts_.size() >= n; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> hosts_;
};

void wait_for_sleepers(base::ManualClock& clock, std::size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (clock.sleepers() != n && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    ASSERT_EQ(clock.sleepers(), n);
}

class Runner : public ::testing::Test {
  protected:
    base::ManualClock clock;
    base::ScopedTimeSource time{clock};
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
};

// Collects the streamed items on the runner's own task.
struct Stream {
    std::mutex mutex;
    std::vector<UnlockItem> items;
    std::condition_variable cv;
    void push(const UnlockItem& item) {
        {
            std::lock_guard lock(mutex);
            items.push_back(item);
        }
        cv.notify_all();
    }
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 20s, [&] { return items.size() >= n; });
    }
};

}  // namespace

TEST_F(Runner, FifthCheckStartsOnlyWhenOneOfTheFirstFourEnds) {
    client->default_delay = 100s;
    client->delays["claude.ai"] = 1s;
    Stream stream;
    auto run = std::async(std::launch::async, [&] {
        return tw_test::block_on(mu::check_all_with_callback(
            client, [&](const UnlockItem& item) { stream.push(item); }));
    });
    // Both Bilibili kinds, ChatGPT Web's trace and Claude's trace; four limits, four delays.
    ASSERT_TRUE(client->wait_for(4));
    wait_for_sleepers(clock, 8);
    auto first = client->hosts();
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"api.bilibili.com", "api.bilibili.com",
                                               "chatgpt.com", "claude.ai"}));

    clock.advance(1s);  // Claude's trace fails: "Failed", and Gemini starts
    ASSERT_TRUE(stream.wait_for(1));
    EXPECT_EQ(stream.items[0].name, "Claude");
    EXPECT_EQ(stream.items[0].status, "Failed");
    ASSERT_TRUE(client->wait_for(5));
    EXPECT_EQ(client->hosts()[4], "gemini.google.com");

    // Every other check hangs: each one ends at its own limit, four at a time. A hanging
    // check makes one request, so once the next four asked, the last four are gone.
    for (std::size_t done = 1, started = 5; done < 13;) {
        ASSERT_TRUE(client->wait_for(started));
        wait_for_sleepers(clock, 2 * (started - done));
        clock.advance(15s);
        done += 4;
        started = std::min<std::size_t>(13, started + 4);
        ASSERT_TRUE(stream.wait_for(done));
    }
    const auto items = run.get();
    ASSERT_EQ(items.size(), 13u);
    EXPECT_EQ(items, stream.items) << "the answer is the stream, in the same order";
    for (const auto& item : items) {
        EXPECT_EQ(item.status, "Failed") << item.name;
        EXPECT_EQ(item.region, std::nullopt);
        EXPECT_TRUE(item.check_time);
    }
}

TEST_F(Runner, LimitEndsAHangingCheckWithAFailedItem) {
    client->default_delay = 100s;
    auto pending = std::async(std::launch::async, [&] {
        return tw_test::block_on(mu::check_with_timeout(client, mu::UnlockService::Netflix));
    });
    wait_for_sleepers(clock, 2);
    clock.advance(14s);
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    clock.advance(1s);
    const auto item = pending.get();
    EXPECT_EQ(item.name, "Netflix");
    EXPECT_EQ(item.status, "Failed");
    EXPECT_EQ(item.region, std::nullopt);
    EXPECT_TRUE(item.check_time);
    EXPECT_EQ(clock.sleepers(), 0u) << "the abandoned check's request is dropped";
}

TEST_F(Runner, CrashedCheckIsLoggedAndLeftOut) {
    tw_test::LogCapture log;
    client->throws["api.fast.com"] = "speed test exploded";
    std::vector<UnlockItem> streamed;
    const auto items = tw_test::block_on(mu::check_all_with_callback(
        client, [&](const UnlockItem& item) { streamed.push_back(item); }));
    ASSERT_EQ(items.size(), 12u);
    EXPECT_EQ(items, streamed);
    for (const auto& item : items) EXPECT_NE(item.name, "Netflix");
    EXPECT_EQ(log.count("[Network] 任务执行失败: speed test exploded"), 1u) << log.text();
}

TEST_F(Runner, CheckByExactDisplayNameOnly) {
    for (std::string name : {"netflix", " Netflix", "Netflix ", "NETFLIX", ""}) {
        auto r = tw_test::block_on(mu::check_by_name(client, name));
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message(), "未知的流媒体检测项目: " + name);
    }
    EXPECT_TRUE(client->hosts().empty()) << "an unknown name makes no request";
    auto r = tw_test::block_on(mu::check_by_name(client, "Netflix"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "Netflix");
    EXPECT_EQ(client->hosts().front(), "api.fast.com");
    auto bili = tw_test::block_on(mu::check_by_name(client, "哔哩哔哩港澳台"));
    ASSERT_TRUE(bili);
    EXPECT_EQ(bili->name, "哔哩哔哩港澳台");
    EXPECT_EQ(bili->status, "Failed");
}
