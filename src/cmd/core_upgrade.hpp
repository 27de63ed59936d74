// The core upgrade command: the upgrade run, its failure carried with a stable code.
#pragma once

#include <expected>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"
#include "feat/core_upgrade.hpp"

namespace cmd::core_upgrade {

inline constexpr std::string_view kFailureCode = "CORE_UPGRADE_FAILED";

// What the upgrade command runs on.
struct Context {
    feat::core_upgrade::CoreUpgrade& upgrade;
};

boost::asio::awaitable<std::expected<feat::core_upgrade::CoreUpgradeReport, CommandFailure>>
upgrade_ruruv_core(const Context& context, bool force);

}  // namespace cmd::core_upgrade
