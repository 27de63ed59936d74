#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/timer.hpp"
#include "lib/deep_link.hpp"
#include "lib/resolve/scheme.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"

namespace {

namespace deep_link = app_lib::deep_link;

// Nothing is imported here, so the timer is never re-planned.
struct UnusedTimerRefresh final : core::timer::Refresher {
    boost::asio::awaitable<void> refresh() override { co_return; }
};
UnusedTimerRefresh g_unused_refresh;
// No window: the notices go nowhere.
core::notify::handle::Handle g_unwatched_notices{tw_test::test_runtime()};

// The application's own handling: these links end before anything is imported.
// Nothing reaches the core either: an unset apply fails.
tw_test::TestCoreApply g_unused_apply;
config::config::Config g_unread_config;
app_lib::resolve::scheme::ApplicationScheme g_scheme{g_unused_refresh, g_unwatched_notices,
                                                     g_unused_apply, g_unread_config};

TEST(DeepLinkEvents, PayloadsThatAreNoListOfUrlsStartNothing) {
    for (const char* payload : {"", "not json", "{\"url\":\"ruruv://x\"}", "\"ruruv://x\"", "[1]",
                                "[\"ruruv://x?url=a\", \"no url at all\"]"}) {
        EXPECT_FALSE(deep_link::on_deep_link_event(payload, g_scheme)) << payload;
    }
    tw_test::test_runtime();  // the listener's task needs the runtime
    EXPECT_TRUE(deep_link::on_deep_link_event("[]", g_scheme));
}

TEST(DeepLinkEvents, OnlyTheFirstUrlIsHandledAndAnEmptyListDoesNothing) {
    tw_test::LogCapture log;
    // No "url=": each handled link ends in one warning, so the warnings count the links.
    tw_test::block_on(deep_link::handle_deep_link_urls(
        {"ruruv://first?name=a", "ruruv://second?name=b"}, g_scheme));
    tw_test::block_on(deep_link::handle_deep_link_urls({}, g_scheme));
    EXPECT_EQ(log.count("missing url parameter in deep link"), 1u) << log.text();
    EXPECT_TRUE(log.contains("missing url parameter in deep link: ruruv://first?name=***"))
        << log.text();
    EXPECT_FALSE(log.contains("second"));
}

}  // namespace
