// Bodies of the commands that change the core's side of the configuration.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/yaml.hpp"
#include "cmd/failure.hpp"

namespace cmd::ruruv {

inline constexpr std::string_view kConfigUpdateFailed = "RURUV_CONFIG_UPDATE_FAILED";
inline constexpr std::string_view kModeUpdateFailed = "RURUV_MODE_UPDATE_FAILED";

// "patch_ruruv_config": never queues behind another configuration change.
boost::asio::awaitable<std::expected<void, CommandFailure>> patch_ruruv_config(
    base::YamlMapping payload);

// "patch_ruruv_mode": the text goes to the core unchecked.
boost::asio::awaitable<std::expected<void, CommandFailure>> patch_ruruv_mode(std::string payload);

}  // namespace cmd::ruruv
