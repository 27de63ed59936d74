// Feature operations of the application as a whole.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace feat::ruruv {

// Saves drafts and stops the core, then restarts the process; when the core does not
// stop, the application keeps running as it is. Returns in both cases.
boost::asio::awaitable<void> restart_app();

}  // namespace feat::ruruv
