// The core start at launch: refused while a failed mixed-port fall-back is on record,
// otherwise up to four starts, each retry right after a fall-back that moved the port.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/manager/record.hpp"

namespace core::manager {

inline constexpr unsigned kLaunchStartAttempts = 4;

boost::asio::awaitable<base::Status> init(CoreManager& m);

}  // namespace core::manager
