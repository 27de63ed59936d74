// A core manager set up against the stand-in core: a temporary app home, copies of the
// stand-in named as the real cores, a runtime text the test chooses, a recording system
// proxy and a record of every published run state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "core/manager/env.hpp"
#include "core/manager/record.hpp"
#include "core/proxy_control.hpp"
#include "ipc/contexts.hpp"
#include "support/async.hpp"
#include "support/effects.hpp"
#include "support/neighbours.hpp"
#include "support/own_components.hpp"
#include "support/temp_home.hpp"

namespace manager_test {

namespace fs = std::filesystem;

class RecordingProxy final : public core::proxy_control::SystemProxy {
  public:
    boost::asio::awaitable<base::Status> update_system_proxy() override;
    boost::asio::awaitable<base::Status> clear_system_proxy() override;
    boost::asio::awaitable<bool> pause_system_proxy_guard() override;
    boost::asio::awaitable<base::Status> refresh_guard() override;
    boost::asio::awaitable<base::Status> clear_local_system_proxy() override;
    core::notify::notification::PendingFailures& failures() override { return failures_; }

    std::vector<std::string> calls() const;
    void fail_clear(bool on) {
        std::lock_guard l(mutex_);
        fail_clear_ = on;
    }
    void fail_update(bool on) {
        std::lock_guard l(mutex_);
        fail_update_ = on;
    }
    // Every update fails with `error` from now on.
    void fail_update_with(base::Error error) {
        std::lock_guard l(mutex_);
        update_error_ = std::move(error);
    }
    // Runs inside update_system_proxy (to change the core meanwhile).
    std::function<void()> during_update;

  private:
    core::notify::notification::PendingFailures failures_{[] {}};
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    bool fail_clear_ = false;
    bool fail_update_ = false;
    std::optional<base::Error> update_error_;
};

class ManagerTest : public ::testing::Test {
  protected:
    ManagerTest();
    ~ManagerTest() override;
    // Skips, in a run against a real core, every test not known to work with one; fixtures
    // built on this one return from their own set-up when IsSkipped().
    void SetUp() override;
    void TearDown() override;
    static bool works_with_real_core();

    // The manager the test runs: its own, or the one a fixture built on this one installed
    // over it.
    static core::manager::CoreManager& manager() { return tw_test::latest_manager(); }
    // That manager's run state.
    static core::runstate::RunState& run_state() { return manager().run_state(); }
    // That manager's validator.
    static core::validate::Validator& validator() { return manager().validator(); }
    // What a settings change's effects act on: that manager and the test's own components.
    feat::executor::Components effects() { return effects_.over(manager()); }
    // The desktop shell (its clipboard) the commands are handed.
    tw_test::TestDesktop& desktop_shell() { return desktop_shell_; }

    // The runtime file's text (after the header) the manager will write.
    void set_runtime(std::string yaml);
    void set_tun(bool on);
    // A run state of its own again, as a new test would have.
    void fresh_run_state();
    void set_core(std::optional<std::string> name);
    // Whether the run state sees a core executable allowed to open a TUN device.
    void set_core_net_admin(bool on);
    // Whether the run state sees the application running as root.
    void set_elevated(bool on);

    // The published run-state views, oldest first.
    std::vector<nlohmann::ordered_json> views() const;
    std::vector<std::string> published_modes() const;
    // Waits (bounded) until a published view shows `mode`.
    bool wait_for_mode(const std::string& mode,
                       std::chrono::seconds limit = std::chrono::seconds(10));

    // One control request to the running stand-in core over its controller socket.
    nlohmann::ordered_json core_control(const std::string& method, const std::string& target,
                                        const nlohmann::ordered_json& body = nullptr);
    fs::path socket_path() const;
    // Whether the manager has a core process running (or just ended and not yet reaped).
    static bool core_spawned();
    // The pid of the core the manager runs, from the process table; nothing when none runs.
    // More than one fails the test.
    static std::optional<std::uint32_t> sidecar_pid();
    // Whether something accepts connections on the core's socket.
    bool socket_answers() const;

    // Runs the task on a strand, as the application runs its tasks (Asio's races of two
    // branches are not safe across threads), moving the manual clock whenever something
    // sleeps on it, so bounded waits pass in no real time. While `hold` answers true (for at
    // most thirty real seconds) the clock stays, so an outside process gets its turn before a
    // wait runs out.
    template <class T>
    T drive(boost::asio::awaitable<T> task,
            std::chrono::milliseconds step = std::chrono::milliseconds(100),
            const std::function<bool()>& hold = {}) {
        std::promise<T> p;
        auto f = p.get_future();
        boost::asio::co_spawn(tw_test::test_runtime().task_executor(), std::move(task),
                              [&p](std::exception_ptr ep, T v) {
                                  if (ep)
                                      p.set_exception(ep);
                                  else
                                      p.set_value(std::move(v));
                              });
        const auto hold_limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (hold && std::chrono::steady_clock::now() < hold_limit && hold()) continue;
            if (clock_.sleepers() > 0) clock_.advance(step);
        }
        return f.get();
    }

    std::unique_ptr<tw_test::TempAppHome> home_;
    fs::path core_dir_;
    std::shared_ptr<RecordingProxy> proxy_;
    // Set before the set-up by a fixture that runs the manager over the real control.
    bool real_system_proxy_ = false;
    // The table the real control files its failures in, when the fixture hands one.
    core::notify::notification::PendingFailures* real_failures_ = nullptr;
    // The manager under test, over the test's configuration side and service road.
    std::optional<tw_test::TestManager> managed_;
    tw_test::TestConfiguration* configuration_ = nullptr;
    tw_test::TestServiceRoad* road_ = nullptr;
    base::ManualClock clock_;
    std::unique_ptr<base::ScopedTimeSource> manual_;  // installed by tests that want it
    struct Shared;
    std::shared_ptr<Shared> shared_;
    struct ViewPublisher;
    std::unique_ptr<ViewPublisher> publisher_;
    tw_test::TestEffects effects_;
    tw_test::TestDesktop desktop_shell_;
};

// Generation gives the runtime the test chose with set_runtime (for the roads that
// generate before they start a core); `on_run`, when given, runs at each generation.
void generate_chosen_runtime(tw_test::TestChain& chain, std::function<void()> on_run = {});

// One call through the application's command table, with the contexts over the installed
// manager's validator where `contexts` has none of that area: {"ok": true, "value"} or
// {"ok": false, "error"}.
nlohmann::ordered_json invoke_command(
    const std::string& command, nlohmann::ordered_json args = nlohmann::ordered_json::object(),
    const ipc::Contexts& contexts = {});

// Process helpers.
bool process_alive(int pid);
// Waits (bounded) for a process to end; true when it did.
bool wait_process_gone(int pid, std::chrono::milliseconds limit);
// The built stand-in executables.
fs::path standin_core_binary();
fs::path sidecar_host_binary();

}  // namespace manager_test

namespace manager_test {
// Processes running the executable at `exe` (its copies are unique to one test).
std::vector<int> processes_of(const std::filesystem::path& exe);
}  // namespace manager_test
