#include "feat/proxy_select.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "core/notify/handle.hpp"
#include "dravlin/client/operations.hpp"
#include "logging/log.hpp"

namespace feat::profile {

namespace {

using State = std::shared_ptr<dravlin::mihomo::Mihomo>;

// Connections still running through the node that was selected before.
boost::asio::awaitable<void> close_connections_of(State state, std::string node) {
    auto all = co_await dravlin::mihomo::get_connections(*state);
    if (!all) {
        TLOG_WARN(Core, "{}", all.error().to_base());
        co_return;
    }
    if (!all->connections) co_return;
    for (const auto& c : *all->connections) {
        if (std::find(c.chains.begin(), c.chains.end(), node) == c.chains.end()) continue;
        if (auto r = co_await dravlin::mihomo::close_connection(*state, c.id); !r)
            TLOG_WARN(Core, "{}", r.error().to_base());
    }
}

// Only an automatic group holds a pin the core can release: it refuses to unfix a selector.
bool pinnable(const dravlin::models::ProxyType& type) {
    using Kind = dravlin::models::ProxyType::Kind;
    const Kind k = type.kind();
    return k == Kind::URLTest || k == Kind::Fallback || k == Kind::LoadBalance;
}

}  // namespace

boost::asio::awaitable<base::Status> switch_proxy_node(::config::config::Config& config,
                                                       State client, std::string group,
                                                       std::string node, bool unfix) {
    const State state = std::move(client);

    auto settings = co_await config.pelmar();
    const bool auto_close = settings.committed()->auto_close_connection.value_or(false);
    std::optional<dravlin::models::Proxy> record;
    if (auto_close || unfix) {
        auto g = co_await dravlin::mihomo::get_group_by_name(*state, group);
        if (g) {
            record = std::move(*g);
        } else if (unfix) {
            // Releasing needs the group's kind: without it nothing is changed.
            co_return std::unexpected(g.error().to_base());
        }
    }
    std::optional<std::string> before;
    if (auto_close && record) before = record->now;

    if (unfix) {
        if (pinnable(record->type)) {
            auto r = co_await dravlin::mihomo::unfixed_proxy(*state, group);
            if (!r) co_return std::unexpected(r.error().to_base());
        }
        if (auto st = co_await ::config::profiles::forget_selected_group_safe(config, group); !st)
            TLOG_WARN(Config, "Failed to persist proxy selection for {}: {:#}", group, st.error());
    } else {
        auto r = co_await dravlin::mihomo::select_node_for_group(*state, group, node);
        if (!r) co_return std::unexpected(r.error().to_base());
        if (auto st = co_await ::config::profiles::patch_selected_safe(config, group, node); !st)
            TLOG_WARN(Config, "Failed to persist proxy selection for {}: {:#}", group, st.error());
    }

    ::config::announce::queue_refresh(::config::announce::RefreshKind::ProxyConfig);
    if (before)
        boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                              close_connections_of(state, *before), boost::asio::detached);
    if (auto menu = co_await ::config::announce::update_tray_menu(); !menu)
        TLOG_WARN(Tray, "Failed to refresh tray after switching proxy: {:#}", menu.error());
    co_return base::Status{};
}

}  // namespace feat::profile
