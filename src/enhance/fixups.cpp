#include "enhance/fixups.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/text.hpp"
#include "enhance/values.hpp"
#include "logging/log.hpp"

namespace enhance {

using base::YamlMapping;
using base::YamlSequence;
using base::YamlValue;

YamlMapping builtin_hy_alpn(YamlMapping config, bool enabled) {
    if (!enabled) return config;
    config = lowercase_keys(std::move(config));
    TLOG_DEBUG(Core, "run builtin script pelmar_hy_alpn");
    YamlValue* proxies = config.get_mut("proxies");
    YamlSequence* list = proxies ? proxies->as_sequence_mut() : nullptr;
    if (!list) return config;
    for (YamlValue& entry : *list) {
        YamlMapping* proxy = entry.untagged_mut().as_mapping_mut();
        if (!proxy) continue;
        const YamlValue* type = proxy->get("type");
        if (!type || type->untagged().as_str() != std::optional<std::string_view>("hysteria"))
            continue;
        YamlValue* alpn = proxy->get_mut("alpn");
        if (!alpn || !alpn->is_string()) continue;
        YamlSequence one;
        one.push_back(std::move(*alpn));
        *alpn = YamlValue(std::move(one));
    }
    return config;
}

namespace {

bool strict_ipv4_first_127(std::string_view s) {
    std::array<unsigned, 4> parts{};
    std::size_t n = 0;
    std::size_t i = 0;
    while (true) {
        if (n == 4) return false;
        std::size_t start = i;
        unsigned v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
            if (i - start >= 3 || v > 255) return false;
            ++i;
        }
        const std::size_t len = i - start;
        if (len == 0 || (len > 1 && s[start] == '0')) return false;
        parts[n++] = v;
        if (i == s.size()) break;
        if (s[i] != '.') return false;
        ++i;
    }
    return n == 4 && parts[0] == 127;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// The loose forms 127.1, 127.0.1 and 127.0.0.01 that the core's address parser accepts.
bool split_loopback(std::string_view s) {
    std::vector<std::uint32_t> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        auto v = parse_u32(
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (!v) return false;
        parts.push_back(*v);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.empty() || parts[0] != 127) return false;
    switch (parts.size()) {
        case 2:
            return parts[1] < 16777216;
        case 3:
            return parts[1] <= 255 && parts[2] < 65536;
        case 4:
            return parts[1] <= 255 && parts[2] <= 255 && parts[3] < 256;
        default:
            return false;
    }
}

}  // namespace

bool is_loopback_bind_address(std::string_view address) {
    std::string_view a = base::text::trim_unicode(address);
    if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
    if (base::text::ascii_lower(a) == "localhost") return true;
    if (strict_ipv4_first_127(a)) return true;
    in6_addr v6{};
    const std::string text(a);
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    }
    return split_loopback(a);
}

YamlMapping fix_lan_bind_address(YamlMapping config) {
    const YamlValue* allow = config.get("allow-lan");
    if (!allow || allow->untagged().as_bool() != std::optional<bool>(true)) return config;
    const YamlValue* bind = config.get("bind-address");
    const auto text = bind ? bind->untagged().as_str() : std::nullopt;
    if (!text || !is_loopback_bind_address(*text)) return config;
    set(config, "bind-address", YamlValue("*"));
    return config;
}

namespace {

constexpr std::array<std::string_view, 5> kBuiltinMembers = {"DIRECT", "REJECT", "REJECT-DROP",
                                                             "PASS", "PASS-RULE"};

const YamlSequence* sequence_at(const YamlMapping& m, std::string_view key) {
    const YamlValue* v = m.get(key);
    return v ? v->untagged().as_sequence() : nullptr;
}

std::optional<std::string_view> mapping_name(const YamlValue& entry) {
    const YamlMapping* m = entry.untagged().as_mapping();
    const YamlValue* n = m ? m->get("name") : nullptr;
    return n ? n->untagged().as_str() : std::nullopt;
}

}  // namespace

YamlMapping clean_group_references(YamlMapping config) {
    // Views of the names in the configuration: only the groups' member lists change below,
    // and no name is read from them.
    std::unordered_set<std::string_view> valid;
    for (auto b : kBuiltinMembers) valid.emplace(b);
    std::unordered_set<std::string_view> providers;
    if (const YamlSequence* proxies = sequence_at(config, "proxies")) {
        for (const auto& e : *proxies) {
            if (auto s = e.untagged().as_str())
                valid.emplace(*s);
            else if (auto n = mapping_name(e))
                valid.emplace(*n);
        }
    }
    if (const YamlSequence* groups = sequence_at(config, "proxy-groups")) {
        for (const auto& e : *groups) {
            if (auto n = mapping_name(e)) valid.emplace(*n);
        }
    }
    if (const YamlValue* pp = config.get("proxy-providers")) {
        if (const YamlMapping* m = pp->untagged().as_mapping()) {
            for (const auto& [k, _] : *m) {
                if (auto s = key_text(k)) providers.emplace(*s);
            }
        }
    }
    valid.insert(providers.begin(), providers.end());

    YamlValue* groups_value = config.get_mut("proxy-groups");
    YamlSequence* groups = groups_value ? groups_value->untagged_mut().as_sequence_mut() : nullptr;
    if (!groups) return config;
    for (YamlValue& entry : *groups) {
        YamlMapping* group = entry.untagged_mut().as_mapping_mut();
        if (!group) continue;
        bool provider_left = false;
        if (YamlValue* use = group->get_mut("use")) {
            if (YamlSequence* list = use->as_sequence_mut(); list && !list->empty()) {
                std::erase_if(*list, [&](const YamlValue& m) {
                    auto s = m.as_str();
                    return !s || !providers.contains(*s);
                });
                provider_left = !list->empty();
            }
        }
        if (provider_left) continue;
        if (YamlValue* members = group->get_mut("proxies")) {
            if (YamlSequence* list = members->as_sequence_mut(); list && !list->empty()) {
                std::erase_if(*list, [&](const YamlValue& m) {
                    auto s = m.as_str();
                    return s && !valid.contains(*s);
                });
            }
        }
    }
    return config;
}

namespace {

constexpr auto kHeadKeys = std::to_array<std::string_view>(
    {"mode", "redir-port", "tproxy-port", "mixed-port", "socks-port", "port", "allow-lan",
     "log-level", "ipv6", "external-controller", "secret", "unified-delay"});
constexpr std::array<std::string_view, 5> kTailKeys = {"proxies", "proxy-providers", "proxy-groups",
                                                       "rule-providers", "rules"};

}  // namespace

YamlMapping sort_keys(YamlMapping config) {
    YamlMapping out;
    out.reserve(config.size());
    for (auto k : kHeadKeys) {
        if (auto v = swap_remove(config, k)) out.push_back(YamlValue(k), std::move(*v));
    }
    std::array<std::optional<YamlValue>, kTailKeys.size()> tail;
    for (std::size_t i = 0; i < config.size(); ++i) {
        auto name = key_text(config.entry(i).first);
        if (!name) continue;
        if (std::find(kHeadKeys.begin(), kHeadKeys.end(), *name) != kHeadKeys.end()) continue;
        auto t = std::find(kTailKeys.begin(), kTailKeys.end(), *name);
        if (t != kTailKeys.end()) {
            tail[static_cast<std::size_t>(t - kTailKeys.begin())] = std::move(config.value_at(i));
            continue;
        }
        out.insert(config.entry(i).first, std::move(config.value_at(i)));
    }
    for (std::size_t i = 0; i < kTailKeys.size(); ++i) {
        if (tail[i]) out.insert(YamlValue(kTailKeys[i]), std::move(*tail[i]));
    }
    return out;
}

void collect_named_entries(const YamlMapping& config, std::string_view key,
                           std::set<std::string, std::less<>>& names) {
    const YamlSequence* list = sequence_at(config, key);
    if (!list) return;
    for (const auto& e : *list) {
        const YamlMapping* m = e.untagged().as_mapping();
        if (!m) continue;
        const YamlValue* n = m->get("name");
        auto s = n ? n->untagged().as_str() : std::nullopt;
        if (s && !s->empty()) names.emplace(*s);
    }
}

void check_tunnels(YamlMapping& config) {
    YamlValue* tunnels_value = config.get_mut("tunnels");
    YamlSequence* tunnels =
        tunnels_value ? tunnels_value->untagged_mut().as_sequence_mut() : nullptr;
    if (!tunnels || tunnels->empty()) return;
    auto proxy_of = [](const YamlValue& entry) -> std::optional<std::string_view> {
        const YamlMapping* m = entry.untagged().as_mapping();
        const YamlValue* p = m ? m->get("proxy") : nullptr;
        return p ? p->untagged().as_str() : std::nullopt;
    };
    const bool any_named = std::any_of(tunnels->begin(), tunnels->end(), [&](const YamlValue& e) {
        auto p = proxy_of(e);
        return p && *p != "DIRECT" && *p != "REJECT";
    });
    if (!any_named) return;
    std::set<std::string, std::less<>> known = {"DIRECT", "REJECT"};
    collect_named_entries(config, "proxies", known);
    collect_named_entries(config, "proxy-groups", known);
    for (YamlValue& entry : *tunnels) {
        auto p = proxy_of(entry);
        if (!p || known.contains(*p)) continue;
        swap_remove(*entry.untagged_mut().as_mapping_mut(), "proxy");
    }
}

}  // namespace enhance
