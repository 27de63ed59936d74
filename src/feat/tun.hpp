// TUN needs a service, an elevated process or a core executable allowed to open the device;
// a run state that has none of them turns it off.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/runstate/state.hpp"
#include "feat/executor.hpp"

namespace feat::tun {

// Whether TUN cannot work in this run state.
bool tun_unsupported(const core::runstate::RunStateSnapshot& s);

// Never fails: the outcome is logged and announced as a notice.
boost::asio::awaitable<void> disable_tun_if_unsupported(executor::Components components);

}  // namespace feat::tun
