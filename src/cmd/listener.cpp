#include "cmd/listener.hpp"

namespace cmd::listener {

boost::asio::awaitable<std::expected<feat::listener::SaveProxyPortsOutcome, CommandFailure>>
save_proxy_ports(const ruruv::Context& context, core::listener::ProxyPortSettings settings) {
    auto outcome = co_await feat::listener::save_proxy_ports(context.effects.manager,
                                                             context.effects.config, settings);
    if (!outcome) co_return std::unexpected(command_failure_from_error(outcome.error(), {}));
    co_return *outcome;
}

}  // namespace cmd::listener
