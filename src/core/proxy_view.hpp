// The proxies page's snapshot: the core's groups in display order with their members
// resolved to records, every node of the core and of its providers stored once under a
// record id, and the providers. Built fresh per request from the core's live state and
// the group order and member sources of the last generated runtime configuration.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "dravlin/models/provider.hpp"
#include "dravlin/models/proxy.hpp"

namespace dravlin::mihomo {
class Mihomo;
}
namespace config::config {
class Config;
}

namespace core::proxy_view {

using dravlin::models::DelayHistory;
using dravlin::models::DelaySamples;

enum class ProxyViewOrderSource { Runtime, Fallback };
enum class ProxyViewProviderState { Ready, Unavailable };
enum class ProxyMemberUnresolvedReason { Missing, Ambiguous, ProviderUnavailable };
enum class ProxyProviderVehicleType { Http, File, Inline };

struct ProxyCapabilities {
    bool udp = false;
    bool xudp = false;
    bool tfo = false;
    bool mptcp = false;
    bool smux = false;
    bool operator==(const ProxyCapabilities&) const = default;
};

struct ProxyNodeSource {
    struct Core {
        std::string proxy_name;
        bool operator==(const Core&) const = default;
    };
    struct Provider {
        std::string provider_name;
        std::string proxy_name;
        bool operator==(const Provider&) const = default;
    };
    std::variant<Core, Provider> value;
    bool operator==(const ProxyNodeSource&) const = default;
};

struct ProxyMemberRef {
    struct Group {
        std::string name;
        bool operator==(const Group&) const = default;
    };
    struct Node {
        std::string name;
        std::string record_id;
        bool operator==(const Node&) const = default;
    };
    struct Unresolved {
        std::string name;
        ProxyMemberUnresolvedReason reason = ProxyMemberUnresolvedReason::Missing;
        bool operator==(const Unresolved&) const = default;
    };
    std::variant<Group, Node, Unresolved> value;
    bool operator==(const ProxyMemberRef&) const = default;
};

struct ProxyGroupView {
    std::string name;
    std::string proxy_type;
    std::optional<std::string> now;
    std::optional<std::string> fixed;
    std::optional<bool> hidden;
    std::optional<std::string> icon;
    std::optional<std::string> test_url;
    DelaySamples history;
    ProxyCapabilities capabilities;
    std::vector<ProxyMemberRef> members;
};

struct ProxyNodeView {
    std::string record_id;
    std::string name;
    std::string proxy_type;
    DelaySamples history;
    std::optional<std::string> id;
    std::optional<bool> hidden;
    std::optional<std::string> icon;
    std::optional<std::string> test_url;
    ProxyCapabilities capabilities;
    ProxyNodeSource source;
};

struct ProxySubscriptionInfo {
    std::int64_t upload = 0;
    std::int64_t download = 0;
    std::int64_t total = 0;
    std::int64_t expire = 0;
};

struct ProxyProviderView {
    std::string name;
    ProxyProviderVehicleType vehicle_type = ProxyProviderVehicleType::File;
    std::optional<std::string> updated_at;
    std::optional<ProxySubscriptionInfo> subscription_info;
    std::vector<std::string> proxy_record_ids;
};

// Every record once, in byte order of record id, so "c:10" comes before "c:2" and every "c:"
// before "p:".
using Records = std::vector<ProxyNodeView>;

struct ProxyViewV1 {
    static constexpr std::string_view kTypeName = "app_lib::core::proxy_view::ProxyViewV1";
    std::uint8_t schema_version = 1;
    ProxyViewOrderSource order_source = ProxyViewOrderSource::Fallback;
    ProxyViewProviderState provider_state = ProxyViewProviderState::Unavailable;
    std::optional<ProxyGroupView> global;
    std::optional<std::string> direct;
    std::vector<ProxyGroupView> groups;
    Records records;
    std::vector<std::string> standalone;
    std::vector<ProxyProviderView> providers;
};

// ---- what the runtime configuration contributes ----

struct GroupMemberSource {
    std::vector<std::string> providers;      // in matching order
    std::vector<std::string> exclude_types;  // pieces of "exclude-type", unchanged
    bool operator==(const GroupMemberSource&) const = default;
};
using MemberSources = std::map<std::string, GroupMemberSource, std::less<>>;

// Configured group names in file order, without "GLOBAL", empty names and repeats.
std::vector<std::string> group_names(const base::YamlMapping* config);
MemberSources group_members(const base::YamlMapping* config);

// One element of "proxy-groups": its name when it is a mapping whose "name" is a
// non-empty text other than "GLOBAL" not yielded before (then remembered in `seen`).
std::optional<std::string> read_group_name(const base::YamlValue& element,
                                           std::unordered_set<std::string>& seen);
// One element of "proxy-groups" and the sorted provider names: its name and source.
std::optional<std::pair<std::string, GroupMemberSource>> read_member_source(
    const base::YamlValue& element, const std::vector<std::string>& provider_names);

// ---- assembly ----

// `providers` is null when the core's provider list could not be read. Never fails. The
// view takes over what it shows of `proxies`; the rest stays with the caller to free.
ProxyViewV1 build_groups(std::vector<std::string> group_names,
                         dravlin::models::ShownProxies&& proxies, MemberSources member_sources,
                         std::optional<dravlin::models::ShownProxyProviders> providers);

// Reads the core's proxies and providers at once and assembles the view for the runtime
// configuration last generated in `config`; fails with the client's text when the proxies
// cannot be read.
boost::asio::awaitable<base::Result<ProxyViewV1>> build_proxy_view(dravlin::mihomo::Mihomo& client,
                                                                   config::config::Config& config);

}  // namespace core::proxy_view
