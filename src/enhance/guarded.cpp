#include "enhance/guarded.hpp"

#include <mutex>

#include "config/announce.hpp"
#include "enhance/values.hpp"

namespace enhance {

using base::YamlMapping;
using base::YamlValue;

namespace {

// A clone of m[key] looked through tags when it is a mapping, else an empty mapping.
YamlMapping mapping_or_empty(const YamlMapping& m, std::string_view key) {
    const YamlValue* v = m.get(key);
    if (v) {
        if (const YamlMapping* inner = v->untagged().as_mapping()) return *inner;
    }
    return {};
}

}  // namespace

YamlMapping merge_ruruv_template(YamlMapping config, YamlMapping tmpl, bool socks_enabled,
                                 bool http_enabled, bool external_controller_enabled) {
    // The template wins over every spelling of its keys. Every later step folds the keys
    // anyway; folded after the merge, a "Mode" that an edit's swap removal put behind
    // "mode" would replace the template's value.
    config = lowercase_keys(std::move(config));
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        const YamlValue& key = tmpl.entry(i).first;
        YamlValue& value = tmpl.value_at(i);
        const auto name = key_text(key);
        if (!name) {
            config.insert(key, std::move(value));
            continue;
        }
        if (*name == "tun") {
            YamlMapping tun = mapping_or_empty(config, "tun");
            if (YamlMapping* src = value.untagged_mut().as_mapping_mut())
                extend(tun, std::move(*src));
            set(config, "tun", YamlValue(std::move(tun)));
        } else if (*name == "socks-port") {
            if (socks_enabled)
                set(config, "socks-port", std::move(value));
            else
                swap_remove(config, "socks-port");
        } else if (*name == "port") {
            if (http_enabled)
                set(config, "port", std::move(value));
            else
                swap_remove(config, "port");
        } else if (*name == "redir-port") {
            // the profile keeps its own
        } else if (*name == "tproxy-port") {
            swap_remove(config, "tproxy-port");
        } else if (*name == "external-controller") {
            set(config, "external-controller",
                external_controller_enabled ? std::move(value) : YamlValue(""));
        } else {
            set(config, *name, std::move(value));
        }
    }
    // A Linux core serves no controller on it; a profile's own would only mislead.
    swap_remove(config, "external-controller-pipe");
    return config;
}

std::vector<YamlValue> template_tun_keys(const YamlMapping& tmpl) {
    std::vector<YamlValue> out{YamlValue("enable")};
    const YamlValue* tun = tmpl.get("tun");
    if (const YamlMapping* m = tun ? tun->as_mapping() : nullptr) {
        for (auto k : TEMPLATE_TUN_KEYS) {
            if (m->contains(k)) out.emplace_back(k);
        }
    }
    return out;
}

YamlMapping guarded_template_keys(const YamlMapping& m) {
    YamlMapping out;
    for (auto k : GUARDED_TEMPLATE_KEYS) {
        if (const YamlValue* v = m.get(k)) set(out, k, *v);
    }
    return out;
}

YamlMapping guarded_tun_keys(const YamlMapping& m, const std::vector<YamlValue>& keys) {
    YamlMapping out;
    const YamlValue* tun = m.get("tun");
    if (const YamlMapping* t = tun ? tun->as_mapping() : nullptr) {
        for (const auto& k : keys) {
            if (const YamlValue* v = t->get(k)) out.insert(k, *v);
        }
    }
    return out;
}

YamlMapping take_dns_section(YamlMapping& m) {
    YamlValue* dns = m.get_mut("dns");
    if (!dns) return {};
    YamlMapping* inner = dns->untagged_mut().as_mapping_mut();
    if (!inner) return {};
    YamlMapping out = std::move(*inner);
    *dns = YamlValue(YamlMapping{});
    return out;
}

GuardedFields snapshot_guarded_fields(const YamlMapping& config,
                                      const std::vector<YamlValue>& tun_keys,
                                      YamlMapping applied_override) {
    GuardedFields g;
    g.template_keys = guarded_template_keys(config);
    g.tun = guarded_tun_keys(config, tun_keys);
    g.dns = take_dns_section(applied_override);
    g.hosts = swap_remove(applied_override, "hosts");
    return g;
}

GuardedFields view_guarded_fields(const GuardedFields& snapshot, const YamlMapping& config) {
    GuardedFields v;
    v.template_keys = guarded_template_keys(config);
    std::vector<YamlValue> tun_keys;
    tun_keys.reserve(snapshot.tun.size());
    for (const auto& [k, _] : snapshot.tun) tun_keys.push_back(k);
    v.tun = guarded_tun_keys(config, tun_keys);
    const YamlValue* dns = config.get("dns");
    if (const YamlMapping* d = dns ? dns->untagged().as_mapping() : nullptr) {
        for (const auto& [k, _] : snapshot.dns) {
            if (const YamlValue* e = d->get(k)) v.dns.insert(k, *e);
        }
    }
    if (snapshot.hosts) {
        if (const YamlValue* h = config.get("hosts")) v.hosts = *h;
    }
    return v;
}

namespace {

bool discarded(const YamlValue* g, const YamlValue* b, const YamlValue* a) {
    return !value_equal(b, a) && !value_equal(a, g);
}

const YamlValue* opt_ptr(const std::optional<YamlValue>& v) {
    return v ? &*v : nullptr;
}

std::string prefixed(std::string_view prefix, const YamlValue& key) {
    std::string out(prefix);
    if (auto t = key_text(key)) out += *t;
    return out;
}

}  // namespace

std::vector<std::string> collect_discarded_keys(const GuardedFields& snapshot,
                                                const GuardedFields& before,
                                                const GuardedFields& after) {
    std::vector<std::string> out;
    for (auto k : GUARDED_TEMPLATE_KEYS) {
        if (discarded(snapshot.template_keys.get(k), before.template_keys.get(k),
                      after.template_keys.get(k))) {
            out.emplace_back(k);
        }
    }
    for (const auto& [k, g] : snapshot.tun) {
        if (discarded(&g, before.tun.get(k), after.tun.get(k))) out.push_back(prefixed("tun.", k));
    }
    for (const auto& [k, g] : snapshot.dns) {
        if (discarded(&g, before.dns.get(k), after.dns.get(k))) out.push_back(prefixed("dns.", k));
    }
    if (snapshot.hosts &&
        discarded(opt_ptr(snapshot.hosts), opt_ptr(before.hosts), opt_ptr(after.hosts))) {
        out.emplace_back("hosts");
    }
    return out;
}

YamlMapping restore_guarded_fields(GuardedFields snapshot, YamlMapping config) {
    for (auto k : GUARDED_TEMPLATE_KEYS) {
        if (!snapshot.template_keys.contains(k)) swap_remove(config, k);
    }
    extend(config, std::move(snapshot.template_keys));
    if (!snapshot.tun.empty()) {
        YamlMapping tun = mapping_or_empty(config, "tun");
        extend(tun, std::move(snapshot.tun));
        set(config, "tun", YamlValue(std::move(tun)));
    }
    if (!snapshot.dns.empty()) {
        YamlMapping dns = take_dns_section(config);
        extend(dns, std::move(snapshot.dns));
        set(config, "dns", YamlValue(std::move(dns)));
    }
    if (snapshot.hosts) set(config, "hosts", std::move(*snapshot.hosts));
    return config;
}

namespace {

struct DiscardedKeysNotice {
    std::mutex mutex;
    std::optional<std::string> pending;
    std::vector<std::string> last;
};

DiscardedKeysNotice& notice() {
    static DiscardedKeysNotice n;
    return n;
}

}  // namespace

void notify_discarded_keys(std::vector<std::string> keys) {
    const bool announce = !keys.empty();
    {
        auto& n = notice();
        std::lock_guard lk(n.mutex);
        if (keys == n.last) return;
        if (announce) {
            std::string joined;
            for (const auto& k : keys) {
                if (!joined.empty()) joined += ", ";
                joined += k;
            }
            n.pending = std::move(joined);
        }
        n.last = std::move(keys);
    }
    if (announce) {
        config::announce::notice_message(kDiscardedKeysNotice, std::string());
    }
}

std::optional<std::string> take_discarded_keys_notice() {
    auto& n = notice();
    std::lock_guard lk(n.mutex);
    return std::exchange(n.pending, std::nullopt);
}

}  // namespace enhance
