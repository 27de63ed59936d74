// Commands that read what the core runs (the runtime configuration, the enhancement
// items' log lines, the proxy view of the proxies page) and rewrite the chains of proxies
// built with `dialer-proxy`.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/yaml.hpp"
#include "cmd/failure.hpp"
#include "config/runtime.hpp"
#include "core/proxy_view.hpp"
#include "core/validate.hpp"

namespace config::config {
class Config;
}
namespace core::manager {
class CoreManager;
}

namespace cmd::runtime {

// What the runtime commands run on: the core they change, the record they read.
struct Context {
    core::manager::CoreManager& manager;
    config::config::Config& config;
};

using RuntimeHandle = std::shared_ptr<const config::runtime::IRuntime>;

// "get_runtime_config": the latest runtime record; its configuration may be absent.
boost::asio::awaitable<std::expected<RuntimeHandle, CommandFailure>> get_runtime_config(
    const Context& context);
// "get_runtime_yaml"
boost::asio::awaitable<std::expected<std::string, CommandFailure>> get_runtime_yaml(
    const Context& context);
// "get_runtime_logs"
boost::asio::awaitable<std::expected<config::runtime::RuntimeLogs, CommandFailure>>
get_runtime_logs(const Context& context);
// "get_runtime_proxy_chain_config": the chain that ends at the exit node, entry first.
boost::asio::awaitable<std::expected<std::string, CommandFailure>> get_runtime_proxy_chain_config(
    const Context& context, std::string proxy_chain_exit_node);
// "update_proxy_chain_config_in_runtime": links the named proxies in order, clears every
// other link, and keeps the result only when the core takes it.
boost::asio::awaitable<std::expected<core::validate::ValidationOutcome, CommandFailure>>
update_proxy_chain_config_in_runtime(const Context& context,
                                     std::optional<base::YamlValue> proxy_chain_config);

boost::asio::awaitable<std::expected<core::proxy_view::ProxyViewV1, CommandFailure>> get_proxy_view(
    const Context& context);

// The walk and the rewrite on a configuration (no draft, no core).
base::Result<base::YamlSequence> proxy_chain(const base::YamlMapping& config,
                                             std::string_view exit_node);
void relink_proxy_chain(base::YamlMapping& config, const std::optional<base::YamlValue>& chain);

}  // namespace cmd::runtime
