#include "cmd/proxy.hpp"

#include "config/profiles.hpp"
#include "feat/proxy_select.hpp"

namespace cmd::proxy {

boost::asio::awaitable<std::expected<void, CommandFailure>> switch_proxy_node(
    const Context& context, std::string group_name, std::string proxy_name, bool unfix) {
    auto st = co_await feat::profile::switch_proxy_node(
        context.config, context.client, std::move(group_name), std::move(proxy_name), unfix);
    if (!st) co_return std::unexpected(command_failure_plain(st.error()));
    co_return std::expected<void, CommandFailure>{};
}

boost::asio::awaitable<std::expected<void, CommandFailure>> record_selected_node(
    std::string group_name, std::string node) {
    auto st =
        co_await config::profiles::patch_selected_safe(std::move(group_name), std::move(node));
    if (!st) co_return std::unexpected(command_failure_plain(st.error()));
    co_return std::expected<void, CommandFailure>{};
}

}  // namespace cmd::proxy
