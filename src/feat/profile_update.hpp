// Refreshing one remote profile: download through the configured route, then through the
// core's proxy, then through the system proxy, and store the result into the item.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/prfitem.hpp"

namespace config::config {
class Config;
}

namespace feat::profile {

using ::config::prfitem::PrfItem;
using ::config::prfitem::PrfOption;

enum class Route { Configured = 0, Ruruv = 1, System = 2 };
const char* route_name(Route route);

// The options one route downloads with.
std::optional<PrfOption> route_options(std::optional<PrfOption> option, Route route);

// One attempt through one route; logs its outcome with the URL masked.
boost::asio::awaitable<base::Result<std::pair<Route, PrfItem>>> download_with_fallback(
    ::config::config::Config& config, std::string url, std::optional<PrfOption> option,
    Route route);

// Downloads through up to three routes without a pause and stores the first success.
boost::asio::awaitable<base::Status> perform_profile_update(::config::config::Config& config,
                                                            std::string uid, std::string url,
                                                            std::optional<PrfOption> stored,
                                                            std::optional<PrfOption> given,
                                                            bool manual);

}  // namespace feat::profile
