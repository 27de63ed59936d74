// Quit against a running stand-in core: the real core stop, a recording shell.

#include <optional>

#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/notify/handle.hpp"
#include "core/runstate/state.hpp"
#include "feat/window.hpp"
#include "fixture.hpp"
#include "netveil/windows.hpp"
#include "support/proxy_backend.hpp"

namespace manager_test {
namespace {

using core::manager::CoreManager;
using core::manager::RunningMode;
using core::notify::handle::Handle;
namespace lifecycle = core::manager::lifecycle;

class QuitTest : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        if (IsSkipped()) return;
        leaving_.emplace();
        // The real core stop; the drafts, the server and the shell are recorded.
        leaving_->stop_core_fn = [] { return lifecycle::stop_core(manager()); };
        leaving_->stop_server_fn = [this] { server_stopped_ = true; };
        leaving_->request_exit_fn = [this](int code) {
            exit_code_ = code;
            return true;
        };
    }
    void TearDown() override {
        leaving_.reset();
        manager().notice_handle().set_exiting(false);
        ManagerTest::TearDown();
    }
    std::optional<int> exit_code_;
    bool server_stopped_ = false;
    std::optional<tw_test::TestLeaving> leaving_;
};

TEST_F(QuitTest, QuitStopsTheCoreRestoresTheSystemProxyAndExitsZero) {
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())).has_value());
    auto pid = sidecar_pid();
    ASSERT_TRUE(pid.has_value());

    tw_test::block_on(feat::window::quit());
    EXPECT_EQ(exit_code_, 0);
    EXPECT_TRUE(server_stopped_);
    EXPECT_TRUE(manager().notice_handle().is_exiting());
    EXPECT_EQ(run_state().running_mode(), RunningMode::NotRunning);
    EXPECT_TRUE(wait_process_gone(static_cast<int>(*pid), std::chrono::seconds(5)));
    EXPECT_TRUE(processes_of(core_dir_ / "pelmar-mihomo").empty());
    EXPECT_EQ(proxy_->calls(), (std::vector<std::string>{"update", "refresh", "clear"}));
}

TEST_F(QuitTest, AQuitWhoseCoreStopFailsKeepsTheServerAndTheCoreAndAsksForOne) {
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())).has_value());
    auto pid = sidecar_pid();
    ASSERT_TRUE(pid.has_value());
    proxy_->fail_clear(true);

    tw_test::block_on(feat::window::quit());
    EXPECT_EQ(exit_code_, 1);
    EXPECT_FALSE(server_stopped_);
    EXPECT_FALSE(manager().notice_handle().is_exiting()) << "events reach the interface again";
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_TRUE(process_alive(static_cast<int>(*pid)));

    proxy_->fail_clear(false);
    ASSERT_TRUE(tw_test::block_on(lifecycle::stop_core(manager())).has_value());
}

class HungStoreQuitTest : public QuitTest {
  protected:
    HungStoreQuitTest() { real_system_proxy_ = true; }
    void SetUp() override {
        QuitTest::SetUp();
        if (IsSkipped()) return;
        managed_->desktop_proxy.set_backend(store_);
        // How long this test waits for a store that never answers.
        managed_->desktop_proxy.set_call_limit(std::chrono::milliseconds(200));
    }
    void TearDown() override {
        store_->answer_again();
        QuitTest::TearDown();
    }
    std::shared_ptr<tw_test::HungProxyBackend> store_ =
        std::make_shared<tw_test::HungProxyBackend>();
};

// A settings service that stops answering holds no step of the quit: the switch-off is given
// up, so the stop fails as any failed clear does (the core runs on: the setting may still
// point at it) and the shell is asked to exit with 1.
TEST_F(HungStoreQuitTest, AQuitWhileTheDesktopsProxyStoreDoesNotAnswerEndsWithinItsBound) {
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())).has_value());
    auto pid = sidecar_pid();
    ASSERT_TRUE(pid.has_value());
    store_->hang();

    tw_test::block_on(feat::window::quit());
    EXPECT_EQ(store_->unanswered(), 1) << "asked once, and never answered";
    EXPECT_EQ(exit_code_, 1);
    EXPECT_FALSE(server_stopped_);
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_TRUE(process_alive(static_cast<int>(*pid)));

    store_->answer_again();
    ASSERT_TRUE(tw_test::eventually(
        [&] { return tw_test::block_on(lifecycle::stop_core(manager())).has_value(); }));
}

}  // namespace
}  // namespace manager_test
