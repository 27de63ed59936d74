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

namespace dravlin::mihomo {

using JsonValue = nlohmann::ordered_json;

struct MihomoVersion {
    bool meta = false;
    std::string version;
    JsonValue other_fields = JsonValue::object();

    // `meta` and `version` first, then the other members.
    JsonValue to_json() const;
};

// Records of the core's objects, kept as decoded JSON objects keyed by name.
using NamedRecords = std::unordered_map<std::string, JsonValue>;

template <class T>
using Task = boost::asio::awaitable<Result<T>>;

Task<MihomoVersion> get_version(const Mihomo& state);
// The core's running configuration: its top-level JSON object.
Task<JsonValue> get_base_config(const Mihomo& state);
Task<void> reload_config(const Mihomo& state, std::string_view path, bool force);
// The connections snapshot: its top-level JSON object.
Task<JsonValue> get_connections(const Mihomo& state);
Task<void> close_connection(const Mihomo& state, std::string_view id);
Task<void> close_all_connections(const Mihomo& state);

Task<NamedRecords> get_proxies(const Mihomo& state);
Task<JsonValue> get_group_by_name(const Mihomo& state, std::string_view group);
Task<JsonValue> get_proxy_by_name(const Mihomo& state, std::string_view proxy);
Task<void> select_node_for_group(const Mihomo& state, std::string_view group, std::string_view node);
Task<void> unfixed_proxy(const Mihomo& state, std::string_view group);
Task<NamedRecords> get_rule_providers(const Mihomo& state);
Task<NamedRecords> get_proxy_providers(const Mihomo& state);

}  // namespace dravlin::mihomo

namespace dravlin::commands {

std::string serialize_proxy_delay(std::uint32_t delay);

}  // namespace dravlin::commands
