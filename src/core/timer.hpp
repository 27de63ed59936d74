// The subscription update timer, as far as start-up needs it: started once per process.
// Scheduling the updates themselves belongs to the feature layer and is not here yet.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace core::timer {

// Once per process; a second call only logs.
boost::asio::awaitable<void> init();
// Re-reads the profile list and counts the items that update on a schedule.
boost::asio::awaitable<void> refresh();

void reset_for_tests();

}  // namespace core::timer
