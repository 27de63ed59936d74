#include "core/proxy_view.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <span>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/on_strand.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "core/notify/handle.hpp"
#include "dravlin/client/operations.hpp"

namespace core::proxy_view {

namespace {

using dravlin::models::ShownNamedProxy;
using dravlin::models::ShownProxy;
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

template <class P>
ProxyCapabilities capabilities_of(const P& p) {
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

// The numbers 0 .. n-1 in byte order of their decimal text: 0, 1, 10, 100, ..., 11, ....
std::vector<std::uint32_t> in_text_order(std::uint32_t n) {
    std::vector<std::uint32_t> out;
    out.reserve(n);
    if (n == 0) return out;
    out.push_back(0);
    std::uint32_t cur = 1;
    for (std::uint32_t k = 1; k < n; ++k) {
        out.push_back(cur);
        if (std::uint64_t{cur} * 10 < n) {
            cur *= 10;
        } else {
            if (cur + 1 >= n) cur /= 10;
            ++cur;
            while (cur % 10 == 0) cur /= 10;
        }
    }
    return out;
}

// Made in place and then copied once: ten thousand ids are made for a large core.
template <class... N>
std::string record_id(char kind, N... numbers) {
    char buf[1 + sizeof...(N) * 21];
    char* at = buf;
    *at++ = kind;
    for (std::uint64_t n : {std::uint64_t{numbers}...}) {
        *at++ = ':';
        at = std::to_chars(at, buf + sizeof buf, n).ptr;
    }
    return std::string(buf, at);
}

// An item under its name for sorting in byte order. Most names differ in their first
// sixteen bytes, which are compared as two numbers held beside the name, so a comparison
// seldom reaches into the item's own storage ("node-1234" and "node-1235" share eight).
template <class T>
struct SortKey {
    std::uint64_t head = 0;  // the first eight bytes, big-endian, zero-padded
    std::uint64_t next = 0;  // the eight after them
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t place = 0;  // the item's place in the reply
    T* item = nullptr;

    std::string_view name() const { return {data, size}; }
    static std::uint64_t word(std::string_view name, std::size_t from) {
        std::uint64_t w = 0;
        const std::size_t n = name.size() > from ? std::min<std::size_t>(name.size() - from, 8) : 0;
        for (std::size_t i = 0; i < n; ++i)
            w |= std::uint64_t{static_cast<unsigned char>(name[from + i])} << (56 - 8 * i);
        return w;
    }
    static SortKey of(std::string_view name, std::uint32_t place, T& item) {
        const auto size = static_cast<std::uint32_t>(name.size());
        return {word(name, 0), word(name, 8), name.data(), size, place, &item};
    }
    // Equal names keep the order of their items in the reply, which may lie in two runs
    // apart in memory: a sort in place then gives what a stable one gives, without its
    // buffer and merges.
    friend bool operator<(const SortKey& a, const SortKey& b) {
        if (a.head != b.head) return a.head < b.head;
        if (a.next != b.next) return a.next < b.next;
        if (const int c = a.name().compare(b.name()); c != 0) return c < 0;
        return a.place < b.place;
    }
};

// What one name stands for: a group or node of the core's own ("c:<record>" for a node, the
// group's place among the groups for a group), and the providers' proxies of that name.
struct NameEntry {
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    std::uint32_t record = 0;
    std::uint32_t candidates = kNone;  // the name's number among the providers' names
    bool core = false;
    bool group = false;
};

// A provider proxy that carries a name: its provider, its provider record and the proxy.
struct Candidate {
    std::string_view provider;
    std::uint32_t record = 0;
    const ShownNamedProxy* proxy = nullptr;
};

// Every name of the core and of its providers, by open addressing in one block: a core can
// hold ten thousand names, each looked up again as a member, and a table of nodes pays an
// allocation per name and a pointer chase per lookup. One table for both sides hashes a
// member's name once. The names are views that must outlive the table.
class NameTable {
  public:
    explicit NameTable(std::size_t n) {
        std::size_t cap = 16;
        while (cap < n + n / 2) cap <<= 1;
        slots_.resize(cap);
        mask_ = cap - 1;
    }
    // The name's entry, made empty when the name is new.
    NameEntry& entry(std::string_view name) {
        const auto h = hash_of(name);
        for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
            Slot& slot = slots_[s];
            if (!slot.used) {
                slot.data = name.data();
                slot.size = static_cast<std::uint32_t>(name.size());
                slot.hash = h;
                slot.used = true;
                return slot.value;
            }
            if (slot.is(name, h)) return slot.value;
        }
    }
    const NameEntry* find(std::string_view name) const {
        const auto h = hash_of(name);
        for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
            const Slot& slot = slots_[s];
            if (!slot.used) return nullptr;
            if (slot.is(name, h)) return &slot.value;
        }
    }

  private:
    // Small, so that the table of a large core stays a small block.
    struct Slot {
        const char* data = nullptr;
        std::uint32_t size = 0;
        std::uint32_t hash = 0;
        NameEntry value;
        bool used = false;
        bool is(std::string_view name, std::uint32_t h) const {
            return hash == h && std::string_view(data, size) == name;
        }
    };
    // Each name is hashed twice, entered and looked up as a member: a few multiplications on
    // its words cost less than the library's byte hash and its call.
    static std::uint32_t hash_of(std::string_view name) {
        const char* p = name.data();
        const std::size_t n = name.size();
        std::uint64_t h = n * 0x9E3779B97F4A7C15ULL;
        const auto mix = [&h](std::uint64_t w) {
            h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
            h ^= h >> 31;
        };
        std::uint64_t w = 0;
        if (n >= 8) {
            // The last word ends at the name's end and may take a few bytes twice.
            for (std::size_t at = 0; at + 8 < n; at += 8) {
                std::memcpy(&w, p + at, 8);
                mix(w);
            }
            std::memcpy(&w, p + n - 8, 8);
        } else if (n >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, p, 4);
            std::memcpy(&tail, p + n - 4, 4);
            w = std::uint64_t{head} | std::uint64_t{tail} << 32;
        } else {
            for (std::size_t i = 0; i < n; ++i)
                w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
        }
        mix(w);
        h *= 0x94D049BB133111EBULL;
        return static_cast<std::uint32_t>(h >> 32);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// The providers' proxies by name: the candidates of each name lie together, in the providers'
// order and then the proxies'.
struct CandidateIndex {
    std::vector<std::uint32_t> first;  // by name number, and one past the last name
    std::vector<Candidate> list;
    std::span<const Candidate> of(const NameEntry* e) const {
        if (!e || e->candidates == NameEntry::kNone) return {};
        return {list.data() + first[e->candidates], list.data() + first[e->candidates + 1]};
    }
};

// The names are views into the decoded reply and the providers' proxies; both outlive the
// assembly. A core node is known by its number, a candidate by its provider record.
struct Resolver {
    const MemberSources& member_sources;
    const Records& provided;
    NameTable names;
    CandidateIndex candidates;
    bool providers_available = false;
    // Each core node's id by number, made once for its record, its references and the
    // stand-alone list.
    std::vector<std::string> core_ids;
};

// One group's matches of the names its providers carry, and how many of each name's places
// are taken: kept by name number, and cleared by moving on to the next group's mark.
class MatchCache {
  public:
    explicit MatchCache(std::size_t names) : seen_(names) {}
    struct Matches {
        std::uint32_t begin = 0;
        std::uint32_t count = 0;
        std::uint32_t cursor = 0;
    };
    void next_group() {
        ++group_;
        matches_.clear();
        records_.clear();
    }
    // The name's matches, and whether they are to be found first.
    std::pair<Matches&, bool> of(std::uint32_t name) {
        Seen& s = seen_[name];
        if (s.group == group_) return {matches_[s.at], false};
        s = {group_, static_cast<std::uint32_t>(matches_.size())};
        matches_.push_back({static_cast<std::uint32_t>(records_.size()), 0, 0});
        return {matches_.back(), true};
    }
    void add(Matches& m, std::uint32_t record) {
        records_.push_back(record);
        ++m.count;
    }
    std::uint32_t record(const Matches& m, std::uint32_t k) const { return records_[m.begin + k]; }

  private:
    struct Seen {
        std::uint32_t group = 0;
        std::uint32_t at = 0;
    };
    std::vector<Seen> seen_;
    std::vector<Matches> matches_;
    std::vector<std::uint32_t> records_;
    std::uint32_t group_ = 0;
};

// The core lists the proxies of its providers among its own as well, under their names and
// with the same id. Such an entry is the provider's node, not one of the core's; a core proxy
// that only shares a name with a provider's is a different proxy and keeps its own id.
bool provided_by_name(const Resolver& r, std::string_view name,
                      const std::optional<std::string>& id) {
    if (!id || id->empty()) return false;
    for (const Candidate& c : r.candidates.of(r.names.find(name)))
        if (c.proxy->id && *c.proxy->id == *id) return true;
    return false;
}

bool excluded(const GroupMemberSource& source, const ProxyNodeView& node) {
    for (const auto& piece : source.exclude_types)
        if (base::text::iequals_ascii(piece, node.proxy_type)) return true;
    return false;
}

// A member reference made in its place in the variant, not made aside and moved in.
template <class Kind, class... Parts>
ProxyMemberRef ref_of(Parts&&... parts) {
    return ProxyMemberRef{
        decltype(ProxyMemberRef::value)(std::in_place_type<Kind>, std::forward<Parts>(parts)...)};
}

// The member reference of one name of a group, which it takes over; `cache` keeps each
// name's matches and cursor for the rest of this group's member list.
ProxyMemberRef resolve_member(const GroupMemberSource* source, std::string&& name,
                              const Resolver& r, MatchCache& cache) {
    using Ref = ProxyMemberRef;
    using Reason = ProxyMemberUnresolvedReason;
    const NameEntry* entry = r.names.find(name);
    const auto cands = r.candidates.of(entry);
    const std::string* chosen = nullptr;
    // Only a name that providers carry can take a place among its group's providers.
    if (source && !cands.empty()) {
        auto [m, fresh] = cache.of(entry->candidates);
        if (fresh) {
            for (const auto& provider : source->providers)
                for (const Candidate& c : cands)
                    if (c.provider == provider && !excluded(*source, r.provided[c.record]))
                        cache.add(m, c.record);
        }
        if (m.count != 0) {
            const auto at = cache.record(m, m.cursor < m.count ? m.cursor : 0);
            chosen = &r.provided[at].record_id;
        }
        ++m.cursor;
    }
    if (entry && entry->core) {
        if (entry->group) return ref_of<Ref::Group>(std::move(name));
        return ref_of<Ref::Node>(std::move(name), r.core_ids[entry->record]);
    }
    if (!r.providers_available)
        return ref_of<Ref::Unresolved>(std::move(name), Reason::ProviderUnavailable);
    if (chosen) return ref_of<Ref::Node>(std::move(name), *chosen);
    if (cands.size() == 1)
        return ref_of<Ref::Node>(std::move(name), r.provided[cands.front().record].record_id);
    if (cands.size() > 1) return ref_of<Ref::Unresolved>(std::move(name), Reason::Ambiguous);
    return ref_of<Ref::Unresolved>(std::move(name), Reason::Missing);
}

// A provider node's record from its parts.
ProxyNodeView node_of(std::string record_id, std::string name, ShownNamedProxy& proxy,
                      ProxyNodeSource source) {
    return {std::move(record_id),     std::move(name),           std::string(proxy.type.name()),
            std::move(proxy.history), std::move(proxy.id),       proxy.hidden,
            std::move(proxy.icon),    std::move(proxy.test_url), capabilities_of(proxy),
            std::move(source)};
}

ProxyGroupView build_group(const std::string& name, ShownProxy& group, const Resolver& r,
                           MatchCache& cache) {
    ProxyGroupView v;
    v.name = name;
    v.proxy_type = std::string(group.type.name());
    v.now = std::move(group.now);
    v.fixed = std::move(group.fixed);
    v.hidden = group.hidden;
    v.icon = std::move(group.icon);
    v.test_url = std::move(group.test_url);
    v.history = std::move(group.history);
    v.capabilities = capabilities_of(group);
    if (group.all) {
        const auto src = r.member_sources.find(name);
        const GroupMemberSource* source = src == r.member_sources.end() ? nullptr : &src->second;
        cache.next_group();
        // Each reference is made where it stays, not made aside and moved in.
        struct Resolved {
            const GroupMemberSource* source;
            std::string& name;
            const Resolver& r;
            MatchCache& cache;
            operator ProxyMemberRef() const {
                return resolve_member(source, std::move(name), r, cache);
            }
        };
        v.members.reserve(group.all->size());
        for (auto& member : *group.all) v.members.emplace_back(Resolved{source, member, r, cache});
    }
    return v;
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

namespace {

using ViewEntry = std::pair<std::string, ShownProxy>;

// A provider the view shows: one whose vehicle it knows.
struct IncludedProvider {
    std::string_view name;
    dravlin::models::ShownProxyProvider* provider;
    ProxyProviderVehicleType vehicle;
};

// The core's entries in byte order of name, read where they lie; the core may list a
// name twice, the last wins.
std::vector<SortKey<ViewEntry>> sorted_reply_entries(dravlin::models::ShownProxies& proxies) {
    std::vector<SortKey<ViewEntry>> entries;
    entries.reserve(proxies.size());
    std::uint32_t place = 0;
    proxies.for_each([&entries, &place](ViewEntry& e) {
        entries.push_back(SortKey<ViewEntry>::of(e.first, place++, e));
    });
    if (!std::is_sorted(entries.begin(), entries.end())) std::sort(entries.begin(), entries.end());
    return entries;
}

// In byte order of name; `provided` counts their proxies.
std::vector<IncludedProvider> included_providers(
    std::optional<dravlin::models::ShownProxyProviders>& providers, std::size_t& provided) {
    std::vector<IncludedProvider> included;
    provided = 0;
    if (!providers) return included;
    for (auto& [name, provider] : providers->providers) {
        if (auto vehicle = vehicle_of(provider.vehicle_type)) {
            included.push_back({name, &provider, *vehicle});
            provided += provider.proxies.size();
        }
    }
    std::stable_sort(
        included.begin(), included.end(),
        [](const IncludedProvider& a, const IncludedProvider& b) { return a.name < b.name; });
    return included;
}

// Each provider proxy's place among the provider records, by its order of listing: their ids
// ("p:<provider>:<proxy>") in byte order. A provider's ids lie together, the providers in
// the order of their numbers' texts with the colon after them (which sorts after every
// digit), its proxies in the order of their numbers' texts.
std::vector<std::uint32_t> provider_places(const std::vector<IncludedProvider>& included,
                                           std::size_t provided) {
    std::vector<std::string> heads;
    heads.reserve(included.size());
    for (std::size_t i = 0; i < included.size(); ++i) heads.push_back(std::to_string(i) + ':');
    std::vector<std::uint32_t> by_head(included.size());
    for (std::uint32_t i = 0; i < by_head.size(); ++i) by_head[i] = i;
    std::sort(by_head.begin(), by_head.end(),
              [&heads](std::uint32_t a, std::uint32_t b) { return heads[a] < heads[b]; });
    std::vector<std::size_t> listed_from(included.size());
    for (std::size_t i = 0, at = 0; i < included.size(); ++i) {
        listed_from[i] = at;
        at += included[i].provider->proxies.size();
    }
    std::vector<std::uint32_t> place(provided);
    std::uint32_t next = 0;
    for (const std::uint32_t i : by_head) {
        const auto count = static_cast<std::uint32_t>(included[i].provider->proxies.size());
        for (const std::uint32_t j : in_text_order(count)) place[listed_from[i] + j] = next++;
    }
    return place;
}

// The providers' proxies by name, in the providers' order and then the proxies', each at its
// provider record's place.
void index_candidates(const std::vector<IncludedProvider>& included,
                      const std::vector<std::uint32_t>& place, Resolver& r) {
    std::vector<std::uint32_t> name_of;
    name_of.reserve(place.size());
    std::vector<std::uint32_t> count;
    for (const auto& inc : included) {
        for (const ShownNamedProxy& proxy : inc.provider->proxies) {
            NameEntry& e = r.names.entry(proxy.name);
            if (e.candidates == NameEntry::kNone) {
                e.candidates = static_cast<std::uint32_t>(count.size());
                count.push_back(0);
            }
            name_of.push_back(e.candidates);
            ++count[e.candidates];
        }
    }
    auto& first = r.candidates.first;
    first.assign(count.size() + 1, 0);
    for (std::size_t n = 0; n < count.size(); ++n) first[n + 1] = first[n] + count[n];
    r.candidates.list.resize(place.size());
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    std::size_t k = 0;
    for (const auto& inc : included)
        for (const ShownNamedProxy& proxy : inc.provider->proxies) {
            r.candidates.list[fill[name_of[k]]++] = {inc.name, place[k], &proxy};
            ++k;
        }
}

// The last entry of each name, as a group or as one of the core's own nodes; the entries
// that stand for a provider's node are neither. Read before the provider records take the
// ids it looks at.
void split_reply_entries(const std::vector<SortKey<ViewEntry>>& entries, const Resolver& r,
                         std::vector<ViewEntry*>& nodes, std::vector<ViewEntry*>& groups) {
    nodes.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 < entries.size() && entries[i + 1].name() == entries[i].name()) continue;
        auto& [name, proxy] = *entries[i].item;
        if (proxy.all) {
            groups.push_back(entries[i].item);
        } else if (!provided_by_name(r, name, proxy.id)) {
            nodes.push_back(entries[i].item);
        }
    }
}

// The provider records, in their places among the records, and the view's providers.
void add_provider_records(const std::vector<IncludedProvider>& included,
                          const std::vector<std::uint32_t>& place, Records& provider_records,
                          ProxyViewV1& view) {
    view.providers.reserve(included.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < included.size(); ++i) {
        auto& [name, provider, vehicle] = included[i];
        ProxyProviderView pv;
        pv.name = std::string(name);
        pv.vehicle_type = vehicle;
        pv.updated_at = std::move(provider->updated_at);
        if (provider->subscription_info) {
            const auto& s = *provider->subscription_info;
            pv.subscription_info = ProxySubscriptionInfo{s.upload, s.download, s.total, s.expire};
        }
        pv.proxy_record_ids.reserve(provider->proxies.size());
        for (std::size_t j = 0; j < provider->proxies.size(); ++j) {
            ShownNamedProxy& proxy = provider->proxies[j];
            pv.proxy_record_ids.push_back(record_id('p', i, j));
            provider_records[place[next]] =
                node_of(pv.proxy_record_ids.back(), proxy.name, proxy,
                        {ProxyNodeSource::Provider{std::string(name), proxy.name}});
            ++next;
        }
        view.providers.push_back(std::move(pv));
    }
}

// The core's records in byte order of id. Each is made once where it stays, rather than
// made empty and filled in a second pass.
void add_core_records(const std::vector<ViewEntry*>& nodes, const Resolver& r, ProxyViewV1& view) {
    const auto core_count = static_cast<std::uint32_t>(nodes.size());
    const auto order = in_text_order(core_count);
    // The entries are read in another order than they lie in: each is asked for a few
    // records ahead, so that its memory arrives while the records before it are made.
    constexpr std::uint32_t kAhead = 6;
    const auto prefetch = [](const ViewEntry* e) {
        const auto* bytes = reinterpret_cast<const char*>(e);
        for (std::size_t at = 0; at < sizeof(ViewEntry); at += 64) __builtin_prefetch(bytes + at);
    };
    for (std::uint32_t k = 0; k < std::min(kAhead, core_count); ++k) prefetch(nodes[order[k]]);
    for (std::uint32_t k = 0; k < core_count; ++k) {
        const std::uint32_t n = order[k];
        if (k + kAhead < core_count) prefetch(nodes[order[k + kAhead]]);
        auto& [name, proxy] = *nodes[n];
        // Made from its parts: one made aside would be moved once more. The name is
        // copied, since the table reads it in the meantime.
        view.records.emplace_back(
            r.core_ids[n], name, std::string(proxy.type.name()), std::move(proxy.history),
            std::move(proxy.id), proxy.hidden, std::move(proxy.icon), std::move(proxy.test_url),
            capabilities_of(proxy), ProxyNodeSource{ProxyNodeSource::Core{name}});
    }
}

// GLOBAL first, then the configured order, then the rest in byte order. How many groups
// took their place from the configured order.
std::size_t place_groups(const std::vector<ViewEntry*>& groups,
                         const std::vector<std::string>& names, const Resolver& r,
                         ProxyViewV1& view) {
    std::size_t configured = 0;
    std::vector<bool> placed(groups.size(), false);
    MatchCache cache(r.candidates.first.empty() ? 0 : r.candidates.first.size() - 1);
    const auto group_at = [&r](std::string_view name) -> std::optional<std::uint32_t> {
        const NameEntry* e = r.names.find(name);
        if (!e || !e->core || !e->group) return std::nullopt;
        return e->record;
    };
    if (const auto g = group_at(kGlobal)) {
        view.global = build_group(groups[*g]->first, groups[*g]->second, r, cache);
        placed[*g] = true;
    }
    view.groups.reserve(groups.size());
    for (const auto& name : names) {
        const auto g = group_at(name);
        if (!g || placed[*g]) continue;
        view.groups.push_back(build_group(groups[*g]->first, groups[*g]->second, r, cache));
        placed[*g] = true;
        ++configured;
    }
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (!placed[g])
            view.groups.push_back(build_group(groups[g]->first, groups[g]->second, r, cache));
    return configured;
}

// A core node's id follows from its number: the list is made without reading the
// records again, which lie in another order, and takes the ids nothing reads any more.
void list_standalone(Resolver& r, std::uint32_t core_count, ProxyViewV1& view) {
    const auto number_of = [&r](std::string_view name) -> std::optional<std::uint32_t> {
        const NameEntry* n = r.names.find(name);
        if (!n || !n->core || n->group) return std::nullopt;
        return n->record;
    };
    const auto direct = number_of("DIRECT");
    const auto reject = number_of("REJECT");
    if (direct) view.direct = r.core_ids[*direct];
    view.standalone.reserve(core_count);
    for (const auto& first : {direct, reject})
        if (first) view.standalone.push_back(std::move(r.core_ids[*first]));
    for (std::uint32_t n = 0; n < core_count; ++n)
        if (n != direct && n != reject) view.standalone.push_back(std::move(r.core_ids[n]));
}

}  // namespace

ProxyViewV1 build_groups(std::vector<std::string> names, dravlin::models::ShownProxies&& proxies,
                         MemberSources member_sources,
                         std::optional<dravlin::models::ShownProxyProviders> providers) {
    ProxyViewV1 view;
    const auto entries = sorted_reply_entries(proxies);
    std::size_t provided = 0;
    const auto included = included_providers(providers, provided);
    const auto place = provider_places(included, provided);
    // The provider records are made first and go after the core's once those are made.
    Records provider_records(provided);
    // The table's names are views into the reply's entries and the providers' proxies,
    // which keep them until the view is made: the records and the groups are made side by
    // side from it.
    Resolver r{member_sources,
               provider_records,
               NameTable(entries.size() + provided),
               {},
               providers.has_value(),
               {}};
    index_candidates(included, place, r);
    std::vector<ViewEntry*> nodes;
    std::vector<ViewEntry*> groups;
    split_reply_entries(entries, r, nodes, groups);

    // Records in byte order of id: the core's nodes first, each at the rank of its number.
    const auto core_count = static_cast<std::uint32_t>(nodes.size());
    view.records.reserve(core_count + provided);
    r.core_ids.reserve(core_count);
    const auto enter = [&r](std::string_view name, bool group, std::uint32_t record) {
        NameEntry& e = r.names.entry(name);
        if (e.core) return;
        e.core = true;
        e.group = group;
        e.record = record;
    };
    for (std::uint32_t n = 0; n < core_count; ++n) {
        enter(nodes[n]->first, false, n);
        r.core_ids.push_back(record_id('c', n));
    }
    for (std::uint32_t g = 0; g < groups.size(); ++g) enter(groups[g]->first, true, g);

    if (!included.empty()) add_provider_records(included, place, provider_records, view);
    add_core_records(nodes, r, view);
    const std::size_t configured = place_groups(groups, names, r, view);
    view.records.insert(view.records.end(), std::make_move_iterator(provider_records.begin()),
                        std::make_move_iterator(provider_records.end()));
    list_standalone(r, core_count, view);

    view.order_source =
        configured == 0 ? ProxyViewOrderSource::Fallback : ProxyViewOrderSource::Runtime;
    view.provider_state =
        providers ? ProxyViewProviderState::Ready : ProxyViewProviderState::Unavailable;
    view.schema_version = 1;
    return view;
}

boost::asio::awaitable<base::Result<ProxyViewV1>> build_proxy_view(
    dravlin::mihomo::Mihomo& client, config::config::Config& configuration) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto runtime = co_await configuration.runtime();
    const auto record = runtime.latest();
    const base::YamlMapping* config = record && record->config ? &*record->config : nullptr;
    auto names = group_names(config);
    auto sources = group_members(config);

    auto proxies_request = dravlin::mihomo::get_shown_proxies(client);
    // On a strand of its own, so the two replies are read and decoded side by side.
    auto providers_request = base::on_strand(boost::asio::make_strand(client.executor),
                                             dravlin::mihomo::get_shown_proxy_providers(client));
    auto [proxies, providers] =
        co_await (std::move(proxies_request) && std::move(providers_request));
    if (!proxies) co_return base::fail(proxies.error().display());
    std::optional<dravlin::models::ShownProxyProviders> provider_input;
    if (providers) provider_input = std::move(*providers);
    auto view = build_groups(std::move(names), std::move(*proxies), std::move(sources),
                             std::move(provider_input));
    // What the view left of the reply is freed on this task's strand, so only once the
    // answer is written and handed on.
    // Named first: g++ 12 destroys the temporaries of a call holding a co_await twice.
    auto executor = co_await boost::asio::this_coro::executor;
    auto free_rest = [left = std::move(proxies)] {};
    boost::asio::post(executor, std::move(free_rest));
    co_return view;
}

}  // namespace core::proxy_view
