// TUN needs a service or an elevated process; a run state that has neither turns it off.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/runstate/state.hpp"

namespace feat::tun {

// Whether TUN cannot work in this run state.
bool tun_unsupported(const core::runstate::RunStateSnapshot& s);

// Never fails: the outcome is logged and announced as a notice.
boost::asio::awaitable<void> disable_tun_if_unsupported();

}  // namespace feat::tun
