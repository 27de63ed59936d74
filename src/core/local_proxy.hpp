// This machine's own proxy setting, whoever runs the core: what the owner-loss recovery
// clears when the service no longer writes it for us.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace core::sysopt {
class Sysopt;
}

namespace core::proxy_control {

// Up to three attempts, 100 ms apart, while an attempt fails on a refused desktop call.
boost::asio::awaitable<base::Status> clear_local_system_proxy(sysopt::Sysopt& sysopt);

}  // namespace core::proxy_control
