// The bodies of the plugin's commands that talk to the core: each runs one client operation
// (or a short fixed series) and writes the answer as compact JSON for the interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "dravlin/client/command_operations.hpp"
#include "dravlin/client/streams.hpp"

namespace dravlin::commands {

using mihomo::CoreUpdateChannel;
using StatePtr = std::shared_ptr<mihomo::Mihomo>;
using Reply = boost::asio::awaitable<Answer>;

Reply get_version(StatePtr state);
Reply flush_fakeip(StatePtr state);
Reply flush_dns(StatePtr state);

Reply get_connections(StatePtr state);
Reply close_all_connections(StatePtr state);
Reply close_connection(StatePtr state, std::string connection_id);

Reply get_groups(StatePtr state);
Reply get_group_by_name(StatePtr state, std::string group_name);
Reply delay_group(StatePtr state, std::string group_name, std::string test_url,
                  std::uint32_t timeout, bool keep_fixed);

Reply get_proxy_providers(StatePtr state);
Reply get_proxy_provider_by_name(StatePtr state, std::string provider_name);
Reply update_proxy_provider(StatePtr state, std::string provider_name);
Reply healthcheck_proxy_provider(StatePtr state, std::string provider_name);
Reply healthcheck_node_in_provider(StatePtr state, std::string provider_name,
                                   std::string proxy_name, std::string test_url,
                                   std::uint32_t timeout);

Reply get_proxies(StatePtr state);
Reply get_proxy_by_name(StatePtr state, std::string proxy_name);
Reply select_node_for_group(StatePtr state, std::string group_name, std::string node);
Reply unfixed_proxy(StatePtr state, std::string group_name);
Reply delay_proxy_by_name(StatePtr state, std::string proxy_name, std::string test_url,
                          std::uint32_t timeout);

Reply get_rules(StatePtr state);
Reply get_rule_providers(StatePtr state);
Reply update_rule_provider(StatePtr state, std::string provider_name);

Reply get_base_config(StatePtr state);
Reply reload_config(StatePtr state, bool force, std::string config_path);
Reply patch_base_config(StatePtr state, nlohmann::ordered_json data);

Reply update_geo(StatePtr state);
Reply restart(StatePtr state);
Reply upgrade_core(StatePtr state, CoreUpdateChannel channel, bool force);
Reply upgrade_ui(StatePtr state);
Reply upgrade_geo(StatePtr state);

// {"member":delay,...}
std::string serialize_group_delay(const mihomo::GroupDelay& delays);
// The debug form of an optional member name: None, or Some("name") quoted and escaped.
std::string debug_form(const std::optional<std::string>& member);

}  // namespace dravlin::commands
