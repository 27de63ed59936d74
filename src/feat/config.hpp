// The settings patch as every caller applies it: under the configuration-change lock,
// through the update transaction, with the effects its fields call for.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.hpp"
#include "base/error.hpp"
#include "config/pelmar.hpp"
#include "feat/executor.hpp"

namespace feat::config {

// Takes the lock, applies, releases; after a success that set `enable_tun_mode`, turns TUN
// off again when the run state cannot host it or the core runs without it. With `skip_save`
// pelmar.yaml is not written.
boost::asio::awaitable<base::Status> patch_pelmar(executor::Components components,
                                                  ::config::pelmar::IPelmar patch, bool skip_save);

// The same for a caller that already holds the lock.
boost::asio::awaitable<base::Status> apply_pelmar_patch(executor::Components components,
                                                        ::config::pelmar::IPelmar patch,
                                                        const base::AsyncMutex::Guard& lock,
                                                        bool skip_save);

}  // namespace feat::config
