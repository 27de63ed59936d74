// Feature operations of the application as a whole and of the core's mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/tray.hpp"

namespace dravlin::mihomo {
class Mihomo;
}

namespace config::config {
class Config;
}

namespace feat::ruruv {

// Saves drafts and stops the core, then restarts the process; when the core does not
// stop, the application keeps running as it is. Returns in both cases.
boost::asio::awaitable<void> restart_app();

// The running core takes the mode first; only its refusal (or its absence) fails, and then
// nothing is stored. Then config.yaml keeps it and the interface and tray hear of it.
boost::asio::awaitable<base::Status> change_ruruv_mode(
    ::config::config::Config& config, core::tray::Tray& tray,
    std::shared_ptr<dravlin::mihomo::Mihomo> client, std::string mode);

// Closes every open connection of the core; nobody waits for it.
boost::asio::awaitable<void> close_all_connections(std::shared_ptr<dravlin::mihomo::Mihomo> client);
// The whole delay probe gets this long; past it the delay reads as kDelayTimedOut.
inline constexpr std::chrono::seconds kDelayTestLimit{10};
inline constexpr std::uint32_t kDelayTimedOut = 10000;

// Milliseconds (at least 1) of one HEAD request to the URL: through the core's mixed port
// (a CONNECT tunnel) while the system proxy or TUN is on, else directly; TLS for https.
boost::asio::awaitable<base::Result<std::uint32_t>> test_delay(::config::config::Config& config,
                                                               std::string url);

}  // namespace feat::ruruv
