#include "cmd/pelmar.hpp"

#include <optional>

#include "base/runtime.hpp"
#include "config/config.hpp"
#include "config/pelmar_file.hpp"
#include "config/pelmar_json.hpp"
#include "feat/config.hpp"

namespace cmd::pelmar {

using config::pelmar::IPelmar;
using SettingsDraft = draft::Draft<IPelmar>;

std::string get_pelmar_config(const draft::Draft<config::pelmar::IPelmar>& settings) {
    return config::pelmar::serialize_json(*settings.committed());
}

// Through the update transaction: its effects run, and only what is on disk is confirmed.
boost::asio::awaitable<base::Status> Transaction::patch(IPelmar p) {
    return feat::config::patch_pelmar(components_, std::move(p), false);
}

boost::asio::awaitable<std::expected<std::shared_ptr<const IPelmar>, CommandFailure>>
get_pelmar_config_command(const Context& context) {
    SettingsDraft d = co_await context.config.pelmar();
    co_return d.committed();
}

boost::asio::awaitable<std::expected<void, CommandFailure>> patch_pelmar_config(
    const Context& context, IPelmar payload) {
    std::optional<FailedOperation> op;
    if (payload.enable_system_proxy)
        op = *payload.enable_system_proxy ? FailedOperation::SystemProxyEnable
                                          : FailedOperation::SystemProxyDisable;
    const base::Status st = co_await context.settings_patch.patch(std::move(payload));
    if (!st) {
        auto failure = command_failure_from_error(st.error(), std::nullopt);
        failure.operation = op;
        co_return std::unexpected(std::move(failure));
    }
    co_return std::expected<void, CommandFailure>{};
}

}  // namespace cmd::pelmar
