#include "core/proxy_view.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/text.hpp"
#include "config/config.hpp"
#include "core/notify/handle.hpp"
#include "dravlin/client/operations.hpp"

// g++ 12 reports its own coroutine frame deallocation as mismatched in some of these
namespace core::proxy_view {

namespace {

using dravlin::models::Proxy;
using VehicleKind = dravlin::models::VehicleType::Kind;

constexpr std::string_view kGlobal = "GLOBAL";

std::optional<std::string_view> text_of(const base::YamlValue* v) {
    if (!v) return std::nullopt;
    return v->untagged().as_str();
}

bool is_true(const base::YamlValue* v) {
    if (!v) return false;
    auto b = v->untagged().as_bool();
    return b && *b;
}

const base::YamlSequence* proxy_groups(const base::YamlMapping* config) {
    if (!config) return nullptr;
    const auto* groups = config->get("proxy-groups");
    return groups ? groups->untagged().as_sequence() : nullptr;
}

ProxyCapabilities capabilities_of(const Proxy& p) {
    return {p.udp, p.xudp, p.tfo, p.mptcp, p.smux};
}

std::optional<ProxyProviderVehicleType> vehicle_of(const dravlin::models::VehicleType& v) {
    switch (v.kind()) {
        case VehicleKind::File:
            return ProxyProviderVehicleType::File;
        case VehicleKind::HTTP:
            return ProxyProviderVehicleType::Http;
        case VehicleKind::Inline:
            return ProxyProviderVehicleType::Inline;
        default:
            return std::nullopt;
    }
}

// The member reference of one name of group `group`; `cache` keeps each name's matches
// and cursor for the rest of this group's member list.
struct Matches {
    std::vector<std::string> ids;
    std::size_t cursor = 0;
};

ProxyMemberRef resolve_member(const GroupMemberSource* source, const std::string& name,
                              const GroupViewContext& ctx,
                              std::unordered_map<std::string, Matches>& cache) {
    auto [it, fresh] = cache.try_emplace(name);
    Matches& m = it->second;
    const auto cand = ctx.candidates.find(name);
    if (fresh && source && cand != ctx.candidates.end()) {
        for (const auto& provider : source->providers) {
            std::size_t cursor = 0;
            while (auto id = next_provider_candidate(ctx.records, *source, provider, cand->second,
                                                     cursor))
                m.ids.push_back(std::move(*id));
        }
    }
    const std::string* chosen = nullptr;
    if (!m.ids.empty()) chosen = m.cursor < m.ids.size() ? &m.ids[m.cursor] : &m.ids.front();
    ++m.cursor;

    using Ref = ProxyMemberRef;
    using Reason = ProxyMemberUnresolvedReason;
    if (ctx.group_names.contains(name)) return Ref{Ref::Group{name}};
    if (auto core = ctx.core_nodes.find(name); core != ctx.core_nodes.end())
        return Ref{Ref::Node{name, core->second}};
    if (!ctx.providers_available) return Ref{Ref::Unresolved{name, Reason::ProviderUnavailable}};
    if (chosen) return Ref{Ref::Node{name, *chosen}};
    const std::size_t count = cand == ctx.candidates.end() ? 0 : cand->second.size();
    if (count == 1) return Ref{Ref::Node{name, cand->second.front().second}};
    if (count > 1) return Ref{Ref::Unresolved{name, Reason::Ambiguous}};
    return Ref{Ref::Unresolved{name, Reason::Missing}};
}

}  // namespace

std::optional<std::string> read_group_name(const base::YamlValue& element,
                                           std::unordered_set<std::string>& seen) {
    const auto* map = element.untagged().as_mapping();
    if (!map) return std::nullopt;
    auto name = text_of(map->get("name"));
    if (!name || name->empty() || *name == kGlobal) return std::nullopt;
    if (!seen.emplace(*name).second) return std::nullopt;
    return std::string(*name);
}

std::optional<std::pair<std::string, GroupMemberSource>> read_member_source(
    const base::YamlValue& element, const std::vector<std::string>& provider_names) {
    const auto* map = element.untagged().as_mapping();
    if (!map) return std::nullopt;
    auto name = text_of(map->get("name"));
    if (!name) return std::nullopt;
    GroupMemberSource source;
    if (is_true(map->get("include-all")) || is_true(map->get("include-all-providers"))) {
        source.providers = provider_names;
    } else if (const auto* use = map->get("use"); use && use->untagged().as_sequence()) {
        for (const auto& item : *use->untagged().as_sequence())
            if (auto t = item.untagged().as_str()) source.providers.emplace_back(*t);
    }
    if (auto types = text_of(map->get("exclude-type")); types && !types->empty()) {
        std::size_t start = 0;
        while (true) {
            auto bar = types->find('|', start);
            source.exclude_types.emplace_back(types->substr(start, bar - start));
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
    }
    return std::pair{std::string(*name), std::move(source)};
}

std::vector<std::string> group_names(const base::YamlMapping* config) {
    std::vector<std::string> out;
    const auto* groups = proxy_groups(config);
    if (!groups) return out;
    std::unordered_set<std::string> seen;
    for (const auto& element : *groups)
        if (auto name = read_group_name(element, seen)) out.push_back(std::move(*name));
    return out;
}

MemberSources group_members(const base::YamlMapping* config) {
    MemberSources out;
    if (!config) return out;
    std::vector<std::string> provider_names;
    if (const auto* p = config->get("proxy-providers")) {
        if (const auto* map = p->untagged().as_mapping()) {
            for (const auto& [key, value] : *map)
                if (auto t = key.untagged().as_str()) provider_names.emplace_back(*t);
        }
    }
    std::sort(provider_names.begin(), provider_names.end());
    const auto* groups = proxy_groups(config);
    if (!groups) return out;
    for (const auto& element : *groups) {
        if (auto entry = read_member_source(element, provider_names))
            out.insert_or_assign(std::move(entry->first), std::move(entry->second));
    }
    return out;
}

std::optional<std::string> next_provider_candidate(
    const Records& records, const GroupMemberSource& source, std::string_view provider,
    const std::vector<std::pair<std::string, std::string>>& candidates, std::size_t& cursor) {
    while (cursor < candidates.size()) {
        const auto& [owner, id] = candidates[cursor++];
        if (owner != provider) continue;
        bool excluded = false;
        if (!source.exclude_types.empty()) {
            if (auto node = records.find(id); node != records.end()) {
                for (const auto& piece : source.exclude_types) {
                    if (base::text::iequals_ascii(piece, node->second.proxy_type)) {
                        excluded = true;
                        break;
                    }
                }
            }
        }
        if (!excluded) return id;
    }
    return std::nullopt;
}

ProxyNodeView build_node_view(std::string record_id, std::string name, Proxy&& proxy,
                              ProxyNodeSource source) {
    ProxyNodeView v;
    v.record_id = std::move(record_id);
    v.name = std::move(name);
    v.proxy_type = std::string(proxy.type.name());
    v.history = std::move(proxy.history);
    v.id = std::move(proxy.id);
    v.hidden = proxy.hidden;
    v.icon = std::move(proxy.icon);
    v.test_url = std::move(proxy.test_url);
    v.capabilities = capabilities_of(proxy);
    v.source = std::move(source);
    return v;
}

ProxyGroupView build_group_view(std::string name, Proxy&& group, const GroupViewContext& ctx) {
    ProxyGroupView v;
    v.proxy_type = std::string(group.type.name());
    v.now = std::move(group.now);
    v.fixed = std::move(group.fixed);
    v.hidden = group.hidden;
    v.icon = std::move(group.icon);
    v.test_url = std::move(group.test_url);
    v.history = std::move(group.history);
    v.capabilities = capabilities_of(group);
    if (group.all) {
        const auto src = ctx.member_sources.find(name);
        const GroupMemberSource* source = src == ctx.member_sources.end() ? nullptr : &src->second;
        std::unordered_map<std::string, Matches> cache;
        v.members.reserve(group.all->size());
        for (const auto& member : *group.all)
            v.members.push_back(resolve_member(source, member, ctx, cache));
    }
    v.name = std::move(name);
    return v;
}

ProxyViewV1 build_groups(std::vector<std::string> names, dravlin::models::Proxies proxies,
                         MemberSources member_sources,
                         std::optional<dravlin::models::ProxyProviders> providers) {
    ProxyViewV1 view;

    // Both tables in byte order of name; the core may list a name twice, the last wins.
    std::map<std::string, Proxy, std::less<>> group_table;
    std::vector<std::pair<std::string, Proxy>> node_table;
    {
        std::map<std::string, Proxy, std::less<>> nodes;
        for (auto& [name, proxy] : proxies.proxies) {
            auto& table = proxy.all ? group_table : nodes;
            (proxy.all ? nodes : group_table).erase(name);
            table.insert_or_assign(name, std::move(proxy));
        }
        node_table.reserve(nodes.size());
        for (auto& entry : nodes) node_table.emplace_back(entry.first, std::move(entry.second));
    }

    std::unordered_map<std::string, std::string> core_nodes;
    core_nodes.reserve(node_table.size());
    for (std::size_t n = 0; n < node_table.size(); ++n) {
        auto& [name, proxy] = node_table[n];
        std::string id = fmt::format("c:{}", n);
        core_nodes.emplace(name, id);
        auto node = build_node_view(id, name, std::move(proxy), {ProxyNodeSource::Core{name}});
        view.records.emplace_hint(view.records.end(), std::move(id), std::move(node));
    }

    CandidateIndex candidates;
    if (providers) {
        std::vector<std::pair<std::string, dravlin::models::ProxyProvider>> sorted;
        sorted.reserve(providers->providers.size());
        for (auto& [name, provider] : providers->providers)
            sorted.emplace_back(name, std::move(provider));
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [name, provider] : sorted) {
            auto vehicle = vehicle_of(provider.vehicle_type);
            if (!vehicle) continue;
            const std::size_t i = view.providers.size();
            ProxyProviderView pv;
            pv.name = name;
            pv.vehicle_type = *vehicle;
            pv.updated_at = std::move(provider.updated_at);
            if (provider.subscription_info) {
                const auto& s = *provider.subscription_info;
                pv.subscription_info =
                    ProxySubscriptionInfo{s.upload, s.download, s.total, s.expire};
            }
            pv.proxy_record_ids.reserve(provider.proxies.size());
            for (std::size_t j = 0; j < provider.proxies.size(); ++j) {
                Proxy& proxy = provider.proxies[j];
                std::string id = fmt::format("p:{}:{}", i, j);
                std::string proxy_name = proxy.name;
                candidates[proxy_name].emplace_back(name, id);
                view.records.emplace(
                    id, build_node_view(id, proxy_name, std::move(proxy),
                                        {ProxyNodeSource::Provider{name, proxy_name}}));
                pv.proxy_record_ids.push_back(std::move(id));
            }
            view.providers.push_back(std::move(pv));
        }
    }

    std::unordered_set<std::string> group_set;
    group_set.reserve(group_table.size());
    for (const auto& entry : group_table) group_set.insert(entry.first);

    const GroupViewContext ctx{member_sources, view.records, core_nodes,
                               candidates,     group_set,    providers.has_value()};

    if (auto g = group_table.find(kGlobal); g != group_table.end()) {
        view.global = build_group_view(std::string(kGlobal), std::move(g->second), ctx);
        group_table.erase(g);
    }

    std::size_t placed = 0;
    view.groups.reserve(group_table.size());
    for (auto& name : names) {
        auto g = group_table.find(name);
        if (g == group_table.end()) continue;
        view.groups.push_back(build_group_view(std::move(name), std::move(g->second), ctx));
        group_table.erase(g);
        ++placed;
    }
    for (auto& [name, group] : group_table)
        view.groups.push_back(build_group_view(name, std::move(group), ctx));

    if (auto d = core_nodes.find("DIRECT"); d != core_nodes.end()) view.direct = d->second;

    view.standalone.reserve(node_table.size());
    for (std::string_view first : {"DIRECT", "REJECT"})
        if (auto n = core_nodes.find(std::string(first)); n != core_nodes.end())
            view.standalone.push_back(n->second);
    for (const auto& [name, proxy] : node_table) {
        if (name == "DIRECT" || name == "REJECT") continue;
        view.standalone.push_back(core_nodes.at(name));
    }

    view.order_source =
        placed == 0 ? ProxyViewOrderSource::Fallback : ProxyViewOrderSource::Runtime;
    view.provider_state =
        providers ? ProxyViewProviderState::Ready : ProxyViewProviderState::Unavailable;
    view.schema_version = 1;
    return view;
}

boost::asio::awaitable<base::Result<ProxyViewV1>> build_proxy_view() {
    using namespace boost::asio::experimental::awaitable_operators;
    auto runtime = co_await config::config::runtime();
    const auto record = runtime.latest();
    const base::YamlMapping* config = record && record->config ? &*record->config : nullptr;
    auto names = group_names(config);
    auto sources = group_members(config);

    auto state = core::notify::handle::Handle::mihomo();
    if (!state) co_return base::fail("App handle not initialized");
    auto proxies_request = dravlin::mihomo::get_proxies(*state);
    auto providers_request = dravlin::mihomo::get_proxy_providers(*state);
    auto [proxies, providers] =
        co_await (std::move(proxies_request) && std::move(providers_request));
    if (!proxies) co_return base::fail(proxies.error().display());
    std::optional<dravlin::models::ProxyProviders> provider_input;
    if (providers) provider_input = std::move(*providers);
    co_return build_groups(std::move(names), std::move(*proxies), std::move(sources),
                           std::move(provider_input));
}

}  // namespace core::proxy_view
