// Commands on the core's side: its settings as the interface shows them and their patch, its
// mode, the choice of core build, its restart, its recent output and the delay test.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/yaml.hpp"
#include "cmd/failure.hpp"
#include "config/ruruv.hpp"
#include "core/validate.hpp"
#include "feat/dns.hpp"
#include "feat/executor.hpp"

namespace config::config {
class Config;
}
namespace core::manager {
class CoreManager;
}

namespace feat::proxy {
class Clipboard;
}

namespace cmd::ruruv {

// What the core commands run on: the validator, what a core-settings change's effects act
// on (the core manager and the configuration object among them), and where the
// environment copy goes.
struct Context {
    core::validate::Validator& validator;
    feat::executor::Components effects;
    feat::proxy::Clipboard& clipboard;
};

inline constexpr std::string_view kConfigUpdateFailed = "RURUV_CONFIG_UPDATE_FAILED";
inline constexpr std::string_view kModeUpdateFailed = "RURUV_MODE_UPDATE_FAILED";

// "patch_ruruv_config": never queues behind another configuration change.
boost::asio::awaitable<std::expected<void, CommandFailure>> patch_ruruv_config(
    const Context& context, base::YamlMapping payload);
// "patch_ruruv_mode": the text goes to the core unchecked.
boost::asio::awaitable<std::expected<void, CommandFailure>> patch_ruruv_mode(const Context& context,
                                                                             std::string payload);

// "copy_ruruv_env": the proxy variables for the configured shell, onto the clipboard.
boost::asio::awaitable<std::expected<void, CommandFailure>> copy_ruruv_env(const Context& context);

// "get_ruruv_info": from the committed core settings.
boost::asio::awaitable<std::expected<config::ruruv::RuruvInfo, CommandFailure>> get_ruruv_info(
    const Context& context);
// "get_ruruv_mode": the text of `mode`, nothing for anything else.
boost::asio::awaitable<std::expected<std::optional<std::string>, CommandFailure>> get_ruruv_mode(
    const Context& context);
// "change_ruruv_core": stores the build and restarts the core on it; the name stays
// stored when only the restart fails.
boost::asio::awaitable<std::expected<void, CommandFailure>> change_ruruv_core(
    const Context& context, std::string ruruv_core);
// "restart_core": a list that cannot be saved never stops the restart.
boost::asio::awaitable<std::expected<void, CommandFailure>> restart_core(const Context& context);
// "get_ruruv_logs": never fails; nothing to show is an empty list.
boost::asio::awaitable<std::expected<std::vector<std::string>, CommandFailure>> get_ruruv_logs(
    const Context& context);

// ---- The DNS override ----

inline constexpr std::string_view kDnsOverrideUpdateFailed = "DNS_OVERRIDE_UPDATE_FAILED";

// "set_dns_override": the current profile's choice, stored only when the core takes it.
boost::asio::awaitable<std::expected<feat::dns::DnsOverrideOutcome, CommandFailure>>
set_dns_override(const Context& context, std::string profile_uid, bool enabled,
                 std::optional<std::string> confirmation);
// "validate_dns_config": a syntax check of dns_config.yaml; a bad file is an outcome, not a
// failure.
boost::asio::awaitable<std::expected<core::validate::ValidationOutcome, CommandFailure>>
validate_dns_config(const Context& context);
// "get_dns_config_content": the file's text as it is; nothing when there is no file.
boost::asio::awaitable<std::expected<std::optional<std::string>, CommandFailure>>
get_dns_config_content();
// "save_dns_config": replaces the file whole (no header); the core keeps its configuration.
boost::asio::awaitable<std::expected<void, CommandFailure>> save_dns_config(
    base::YamlMapping dns_config);
// "apply_dns_config": with `apply` the file must be a readable mapping first; then the
// runtime configuration is regenerated and applied.
boost::asio::awaitable<std::expected<void, CommandFailure>> apply_dns_config(const Context& context,
                                                                             bool apply);

}  // namespace cmd::ruruv
