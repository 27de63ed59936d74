#include <gtest/gtest.h>

#include "core/notify/handle.hpp"
#include "feat/ruruv.hpp"
#include "feat/window.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"

namespace {

using core::notify::handle::Handle;

TEST(RestartApp, RestartsOnlyOnceTheCoreStopped) {
    tw_test::TestLeaving leaving;
    int servers_stopped = 0;
    leaving.stop_server_fn = [&] { ++servers_stopped; };
    for (bool stops : {false, true}) {
        leaving.stop_core_fn = [stops]() -> boost::asio::awaitable<base::Status> {
            if (!stops) co_return base::fail("core did not stop");
            co_return base::Status{};
        };
        tw_test::block_on(feat::ruruv::restart_app());
        EXPECT_EQ(leaving.restarts.load(), stops ? 1 : 0);
        EXPECT_EQ(servers_stopped, stops ? 1 : 0);
        // A cancelled restart leaves the application working.
        EXPECT_EQ(tw_test::latest_manager().notice_handle().is_exiting(), stops);
    }
    tw_test::latest_manager().notice_handle().set_exiting(false);
}

}  // namespace
