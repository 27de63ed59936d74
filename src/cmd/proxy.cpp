#include "cmd/proxy.hpp"

#include "config/profiles.hpp"
#include "feat/proxy_select.hpp"
#include "feat/ruruv.hpp"
#include "logging/log.hpp"

namespace cmd::proxy {

boost::asio::awaitable<std::expected<void, CommandFailure>> switch_proxy_node(
    const Context& context, std::string group_name, std::string proxy_name, bool unfix) {
    auto st = co_await feat::profile::switch_proxy_node(
        context.config, context.client, std::move(group_name), std::move(proxy_name), unfix);
    if (!st) co_return std::unexpected(command_failure_plain(st.error()));
    co_return std::expected<void, CommandFailure>{};
}

boost::asio::awaitable<std::expected<void, CommandFailure>> record_selected_node(
    const Context& context, std::string group_name, std::string node) {
    auto st = co_await config::profiles::patch_selected_safe(context.config, std::move(group_name),
                                                             std::move(node));
    if (!st) co_return std::unexpected(command_failure_plain(st.error()));
    co_return std::expected<void, CommandFailure>{};
}

boost::asio::awaitable<std::expected<std::uint32_t, CommandFailure>> test_delay(
    const Context& context, std::string url) {
    auto delay = co_await feat::ruruv::test_delay(context.config, std::move(url));
    if (delay) co_return *delay;
    TLOG_ERROR(Cmd, "get ruruv delay failed: {:#}", delay.error());
    co_return feat::ruruv::kDelayTimedOut;
}

}  // namespace cmd::proxy
