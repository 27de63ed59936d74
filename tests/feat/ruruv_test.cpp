// g++ 12 misreads the allocation of coroutine frames as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "core/notify/handle.hpp"
#include "feat/ruruv.hpp"
#include "feat/window.hpp"
#include "support/async.hpp"

namespace {

using core::notify::handle::Handle;

TEST(RestartApp, RestartsOnlyOnceTheCoreStopped) {
    int restarts = 0;
    feat::ruruv::set_restart_requester([&restarts] { ++restarts; });
    for (bool stops : {false, true}) {
        feat::window::Env env;
        env.save_drafts = []() -> boost::asio::awaitable<void> { co_return; };
        env.stop_core = [stops]() -> boost::asio::awaitable<base::Status> {
            if (!stops) co_return base::fail("core did not stop");
            co_return base::Status{};
        };
        feat::window::set_env(std::move(env));
        tw_test::block_on(feat::ruruv::restart_app());
        EXPECT_EQ(restarts, stops ? 1 : 0);
        // A cancelled restart leaves the application working.
        EXPECT_EQ(Handle::is_exiting(), stops);
    }
    feat::ruruv::set_restart_requester(nullptr);
    feat::window::set_env({});
    Handle::set_exiting(false);
}

}  // namespace
