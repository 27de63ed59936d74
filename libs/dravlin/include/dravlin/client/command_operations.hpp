// REST operations that only single commands use: groups and their delay test, rules and
// providers, the delay tests of one proxy, caches, the configuration patch and the core's
// maintenance routes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravlin/client/operations.hpp"

namespace dravlin::mihomo {

// The core's answer to one delay test.
struct ProxyDelay {
    std::uint32_t delay = 0;
};

// Member name -> delay, as the core reported a group's test; a repeated name keeps the
// last value.
using GroupDelay = std::vector<std::pair<std::string, std::uint32_t>>;

enum class CoreUpdateChannel { Release, Alpha, Auto };
std::string_view name(CoreUpdateChannel channel);

// A delay test may take as long as it was asked to, and five seconds more for the reply.
std::chrono::nanoseconds delay_request_timeout(std::uint32_t timeout_ms);

// A delay body: one JSON object whose "delay" is an integer from 0 to 2^32-1 (absent: 0).
std::expected<ProxyDelay, std::string> decode_delay(std::string_view body);
std::expected<GroupDelay, std::string> decode_group_delay(std::string_view body);

Task<models::Groups> get_groups(const Mihomo& state);
Task<GroupDelay> delay_group(const Mihomo& state, std::string_view group, std::string_view test_url,
                             std::uint32_t timeout_ms);
Task<models::Rules> get_rules(const Mihomo& state);
Task<void> update_rule_provider(const Mihomo& state, std::string_view provider);
Task<models::ProxyProvider> get_proxy_provider_by_name(const Mihomo& state,
                                                       std::string_view provider);
Task<void> update_proxy_provider(const Mihomo& state, std::string_view provider);
Task<void> healthcheck_proxy_provider(const Mihomo& state, std::string_view provider);

// An error status with a readable error body is the core's verdict on the proxy, answered
// as a delay of 0; everything else that goes wrong is a failure.
Task<ProxyDelay> delay_proxy_by_name(const Mihomo& state, std::string_view proxy,
                                     std::string_view test_url, std::uint32_t timeout_ms);
Task<ProxyDelay> healthcheck_node_in_provider(const Mihomo& state, std::string_view provider,
                                              std::string_view proxy, std::string_view test_url,
                                              std::uint32_t timeout_ms);

Task<void> flush_dns(const Mihomo& state);
Task<void> flush_fakeip(const Mihomo& state);
// `data_json` is sent as the body unchanged.
Task<void> patch_base_config(const Mihomo& state, std::string data_json);

Task<void> update_geo(const Mihomo& state);
Task<void> restart(const Mihomo& state);
Task<void> upgrade_core(const Mihomo& state, CoreUpdateChannel channel, bool force);
Task<void> upgrade_ui(const Mihomo& state);
Task<void> upgrade_geo(const Mihomo& state);

}  // namespace dravlin::mihomo

namespace dravlin::models {
template <>
Shape shape_of<mihomo::ProxyDelay>();
template <>
Shape shape_of<mihomo::GroupDelay>();
}  // namespace dravlin::models
