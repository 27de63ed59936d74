// The REST operations on the core: version, configuration, connections, proxies, groups
// and providers. Each sends exactly one request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "dravlin/client/state.hpp"
#include "dravlin/models/base_config.hpp"
#include "dravlin/models/connection.hpp"
#include "dravlin/models/provider.hpp"
#include "dravlin/models/proxy.hpp"
#include "dravlin/models/rule.hpp"

namespace dravlin::mihomo {

using JsonValue = nlohmann::ordered_json;

struct MihomoVersion {
    bool meta = false;
    std::string version;
    JsonValue other_fields = JsonValue::object();

    // `meta` and `version` first, then the other members.
    JsonValue to_json() const;
};

template <class T>
using Task = boost::asio::awaitable<Result<T>>;

// A stream's id as the stream commands answer it: the UUID's text.
struct StreamId {};

Task<MihomoVersion> get_version(const Mihomo& state);
Task<models::BaseConfig> get_base_config(const Mihomo& state);
Task<void> reload_config(const Mihomo& state, std::string_view path, bool force);
Task<models::Connections> get_connections(const Mihomo& state);
Task<void> close_connection(const Mihomo& state, std::string_view id);
Task<void> close_all_connections(const Mihomo& state);

Task<models::Proxies> get_proxies(const Mihomo& state);
// The same request and failures, read as a list shows it.
Task<models::ShownProxies> get_shown_proxies(const Mihomo& state);
// How many runs side by side the reply of `get_shown_proxies` is read in at most.
std::size_t shown_proxies_runs();
Task<models::Proxy> get_group_by_name(const Mihomo& state, std::string_view group);
Task<models::Proxy> get_proxy_by_name(const Mihomo& state, std::string_view proxy);
Task<void> select_node_for_group(const Mihomo& state, std::string_view group,
                                 std::string_view node);
Task<void> unfixed_proxy(const Mihomo& state, std::string_view group);
Task<models::RuleProviders> get_rule_providers(const Mihomo& state);
Task<models::ProxyProviders> get_proxy_providers(const Mihomo& state);
// The same request and failures, read as the proxies page shows it.
Task<models::ShownProxyProviders> get_shown_proxy_providers(const Mihomo& state);

}  // namespace dravlin::mihomo

namespace dravlin::commands {

std::string serialize_proxy_delay(std::uint32_t delay);
std::string serialize_proxy(const models::Proxy& proxy);

}  // namespace dravlin::commands

namespace dravlin::models {
template <>
Shape shape_of<mihomo::MihomoVersion>();
template <>
Shape shape_of<mihomo::StreamId>();
}  // namespace dravlin::models
