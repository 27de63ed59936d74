// The plugin's dispatcher against a stand-in core over its local socket: calls go in as the
// desktop shell hands them over, answers come back as JSON texts.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "dravlin/client/state.hpp"
#include "dravlin/plugin.hpp"
#include "support/standin_core.hpp"

namespace dravlin::plugin_it {

using Json = nlohmann::ordered_json;

// One answer: `ok` with the success JSON, or the rejection JSON.
struct Outcome {
    bool ok = false;
    std::string json;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << (o.ok ? "ok " : "err ") << o.json;
}

class PluginTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        core_ = new tw_test::StandinCore(tw_test::StandinCore::Options{true, true, "s3cret"});
    }
    static void TearDownTestSuite() {
        delete core_;
        core_ = nullptr;
    }
    void SetUp() override {
        core().reset();
        mihomo::ControllerSettings s;
        s.protocol = mihomo::Protocol::LocalSocket;
        s.socket_path = core().socket_path();
        auto made = mihomo::setup(std::move(s), rt_.executor());
        ASSERT_TRUE(made) << made.error().display();
        state_ = *made;
    }
    void TearDown() override {
        if (state_) mihomo::clear_all_ws_connections(*state_);
    }

    static tw_test::StandinCore& core() { return *core_; }

    Invoke make_invoke(std::string command, Payload payload) {
        Invoke inv;
        inv.command = std::move(command);
        inv.payload = std::move(payload);
        inv.state = [s = state_] { return s; };
        inv.channel = channel_lookup;
        inv.executor = rt_.executor();
        return inv;
    }

    // Hands the call to the dispatcher and waits for its one answer.
    Outcome call(Invoke inv) {
        auto answered = std::make_shared<std::promise<Answer>>();
        auto future = answered->get_future();
        inv.resolve = [answered](Answer a) { answered->set_value(std::move(a)); };
        const std::string name = inv.command;
        EXPECT_TRUE(invoke_handler(std::move(inv))) << name;
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << name << " was never answered";
            return {};
        }
        Answer a = future.get();
        return a ? Outcome{true, *a} : Outcome{false, a.error()};
    }
    Outcome call(std::string command, Payload payload = Json::object()) {
        return call(make_invoke(std::move(command), std::move(payload)));
    }

    Json requests() { return core().requests(); }

    std::function<std::shared_ptr<mihomo::Channel>(std::string_view)> channel_lookup;
    base::Runtime rt_{2};
    std::shared_ptr<mihomo::Mihomo> state_;
    static inline tw_test::StandinCore* core_ = nullptr;
};

// Waits for what another thread makes true, for at most ten seconds.
template <class F>
bool eventually(F f) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::yield();
    }
    return f();
}

inline std::string quoted(const std::string& text) {
    return Json(text).dump();
}

}  // namespace dravlin::plugin_it
