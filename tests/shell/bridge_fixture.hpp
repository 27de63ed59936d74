// The bridge on a loopback port with a dispatcher of test commands, for the tests that
// reach it as a page does: through its socket.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/runtime.hpp"
#include "shell/asset_build.hpp"
#include "shell/asset_handler.hpp"
#include "shell/bridge.hpp"
#include "support/bridge_client.hpp"
#include "support/test_assets.hpp"

namespace bridge_testing {

using namespace tw_test;
using shell::Bridge;
using shell::Invocation;
using shell::InvokeResult;
namespace asio = boost::asio;

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(
            tw_test::build_assets(table_, view_,
                                  {{"/index.html", "<!doctype html><div id=\"root\"></div>"},
                                   {"/assets/index-AAAAAAAA.js", "export {};"},
                                   {"/assets/big-BBBBBBBB.js", std::string(4u << 20, ' ')}}));

        restart({}, 32u << 20);
    }

    // A bridge of its own bounds (started after a test installs its clock).
    void restart(utils::conn::Limits limits, std::size_t max_queued,
                 std::size_t pause_reading = 4u << 20) {
        if (bridge_) bridge_->stop();
        Bridge::Options opts;
        opts.assets = &view_;
        opts.policy = shell::permissions::build_policy();
        opts.dispatch = [this](Invocation inv) { return dispatch(std::move(inv)); };
        opts.answer = answer_;
        opts.limits = limits;
        opts.max_queued_bytes = max_queued;
        opts.pause_reading_bytes = pause_reading;
        opts.page_language = page_language_;
        opts.page_settings = page_settings_;
        opts.local_file_roots = local_file_roots_;
        opts.page_scripts = page_scripts_;
        opts.on_idle = [this] {
            Bridge::release_idle_memory();
            ++idle_releases_;
        };
        auto b = Bridge::start(rt_.executor(), std::move(opts));
        ASSERT_TRUE(b) << b.error().chained();
        bridge_ = std::move(*b);
        main_token_ = bridge_->register_window("main");
        splash_token_ = bridge_->register_window("update-splash");
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(bridge_->port()); }
    // The runtime's threads may still be answering a request the stop cut off; they end
    // here, while the files and state they read are alive.
    void TearDown() override {
        if (bridge_) bridge_->stop();
        rt_.shutdown();
    }

    // Waits until the test opens the gate; a cancelled wait is the opening.
    asio::awaitable<void> wait_at_gate() {
        auto ex = co_await asio::this_coro::executor;
        auto gate = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
        {
            std::lock_guard lock(gate_mutex_);
            gates_.push_back(gate);
        }
        gate_waiting_.release();
        co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
    }

    asio::awaitable<InvokeResult> dispatch(Invocation inv) {
        ++dispatched_;
        if (inv.command == "echo") co_return Json{{"args", inv.args}, {"window", inv.window}};
        if (inv.command == "fail")
            co_return std::unexpected(Json{{"code", "X_FAILED"}, {"detail", "broken"}});
        if (inv.command == "stream") {
            shell::Channel ch = inv.channel("onEvent");
            if (!ch) co_return std::unexpected(Json("no channel"));
            for (int i = 1; i <= 3; ++i) ch.send(Json{{"n", i}});
            ch.on_drop([this, ch] {
                after_drop_send_ = ch.send(Json{{"n", 99}});
                dropped_.set_value();
            });
            co_return Json(ch.id());
        }
        if (inv.command == "keep") {
            std::lock_guard lock(kept_mutex_);
            kept_.push_back(inv.channel("onEvent"));
            co_return Json(nullptr);
        }
        if (inv.command == "slow") {
            co_await wait_at_gate();
            co_return Json{{"slow", inv.args.value("n", 0)}};
        }
        if (inv.command == "bigslow") {
            // A large answer once the test opens the gate; counts how many run at once.
            const int now = ++big_running_;
            for (int seen = max_big_; now > seen && !max_big_.compare_exchange_weak(seen, now);) {
            }
            co_await wait_at_gate();
            --big_running_;
            co_return Json{{"n", inv.args.value("n", 0)},
                           {"fill", std::string(inv.args.value("bytes", 0u), 'x')}};
        }
        if (inv.command == "hold") {
            // Holds its thread, as a command that works without waiting does.
            hold_started_.release();
            hold_release_.acquire();
            co_return Json("held");
        }
        if (inv.command == "blocking") {
            // Waits on a blocking job the test ends; marks its resumption and its end.
            struct Mark {
                std::atomic<bool>& gone;
                ~Mark() { gone = true; }
            } mark{blocking_frame_gone_};
            co_await rt_.spawn_blocking([this] {
                blocking_started_.release();
                blocking_release_.acquire();
            });
            blocking_resumed_ = true;
            co_return Json("unblocked");
        }
        if (inv.command == "big")
            co_return Json{{"n", inv.args.value("n", 0)},
                           {"fill", std::string(inv.args.value("bytes", 0u), 'x')}};
        if (inv.command == "written")
            co_return inv.text_answer ? ipc::json_text_answer(R"({"b":[1,"\u00e9"],"c":null})")
                                      : Json("a tree");
        co_return Json{{"ran", inv.command}};
    }

    std::string origin() const { return bridge_->origin(); }
    WsClient ws(const std::string& token) { return WsClient(bridge_->port(), token, origin()); }

    std::function<bool(Invocation&, const Bridge::Options::ReplyMaker&)> answer_;
    std::function<std::optional<std::string>()> page_language_;
    std::function<std::optional<std::string>()> page_settings_;
    shell::local_files::LocalFiles::Roots local_file_roots_;
    std::string page_scripts_;
    base::Runtime rt_{2};
    shell::assets::BuiltTable table_;
    shell::assets::AssetTable view_;
    std::unique_ptr<Bridge> bridge_;
    std::string main_token_, splash_token_;
    std::atomic<int> dispatched_{0};
    std::atomic<int> big_running_{0}, max_big_{0};
    // Times the last page going left the process idle.
    std::atomic<std::size_t> idle_releases_{0};
    std::promise<void> dropped_;
    bool after_drop_send_ = true;
    std::mutex kept_mutex_;
    std::vector<shell::Channel> kept_;
    std::counting_semaphore<> gate_waiting_{0};
    std::binary_semaphore hold_started_{0};
    std::binary_semaphore hold_release_{0};
    std::binary_semaphore blocking_started_{0};
    std::binary_semaphore blocking_release_{0};
    std::atomic<bool> blocking_resumed_{false};
    std::atomic<bool> blocking_frame_gone_{false};
    std::mutex gate_mutex_;
    std::vector<std::shared_ptr<asio::steady_timer>> gates_;

    // Lets every waiting "slow" call finish.
    void open_gates() {
        std::lock_guard lock(gate_mutex_);
        for (auto& g : gates_) asio::post(g->get_executor(), [g] { g->cancel(); });
        gates_.clear();
    }
};

// Waits (by yielding, with a bound) until `ready` holds.
template <class F>
bool eventually(F ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace bridge_testing
