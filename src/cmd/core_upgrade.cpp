#include "cmd/core_upgrade.hpp"

namespace cmd::core_upgrade {

boost::asio::awaitable<std::expected<feat::core_upgrade::CoreUpgradeReport, CommandFailure>>
upgrade_ruruv_core(const Context& context, bool force) {
    auto report = co_await context.upgrade.upgrade(force);
    if (!report) co_return std::unexpected(command_failure_with_code(kFailureCode, report.error()));
    co_return *report;
}

}  // namespace cmd::core_upgrade
