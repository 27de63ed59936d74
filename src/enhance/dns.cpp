#include "enhance/dns.hpp"

#include <openssl/evp.h>

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "enhance/guarded.hpp"
#include "enhance/values.hpp"
#include "logging/log.hpp"

namespace enhance {

using base::YamlKind;
using base::YamlMapping;
using base::YamlValue;

namespace {

constexpr std::string_view kFakeIp = "fake-ip";
constexpr std::string_view kFakeIpRange = "198.18.0.1/16";
constexpr std::string_view kFakeIpRange6 = "2001:2::0/64";

bool is_blank(std::string_view s) {
    return base::text::trim_unicode(s).empty();
}

// Policy values that say something: a non-empty mapping or sequence, a non-blank string.
bool policy_value_used(const YamlValue& v) {
    if (const auto* m = v.as_mapping()) return !m->empty();
    if (const auto* s = v.as_sequence()) return !s->empty();
    if (auto s = v.as_str()) return !is_blank(*s);
    return false;
}

std::string number_text(const YamlValue& v) {
    if (v.is_u64()) return fmt::format("{}", *v.as_u64());
    if (v.is_f64()) return fmt::format("{}", *v.as_f64());
    return fmt::format("{}", *v.as_i64());
}

// nlohmann::json keeps object keys in a std::map: sorted byte-wise at every level.
base::Result<nlohmann::json> sorted_json(const YamlValue& value) {
    const YamlValue& v = value.untagged();
    switch (v.kind()) {
        case YamlKind::Null:
            return nlohmann::json(nullptr);
        case YamlKind::Bool:
            return nlohmann::json(*v.as_bool());
        case YamlKind::Number:
            if (v.is_u64()) return nlohmann::json(*v.as_u64());
            if (v.is_f64()) {
                double f = *v.as_f64();
                return std::isfinite(f) ? nlohmann::json(f) : nlohmann::json(nullptr);
            }
            return nlohmann::json(*v.as_i64());
        case YamlKind::String:
            return nlohmann::json(std::string(*v.as_str()));
        case YamlKind::Sequence: {
            auto out = nlohmann::json::array();
            for (const auto& e : *v.as_sequence()) {
                auto j = sorted_json(e);
                if (!j) return j;
                out.push_back(std::move(*j));
            }
            return out;
        }
        case YamlKind::Mapping: {
            auto out = nlohmann::json::object();
            for (const auto& [key, e] : *v.as_mapping()) {
                const YamlValue& k = key.untagged();
                std::string name;
                if (auto s = k.as_str())
                    name = *s;
                else if (auto b = k.as_bool())
                    name = *b ? "true" : "false";
                else if (k.is_number() && !(k.is_f64() && !std::isfinite(*k.as_f64())))
                    name = number_text(k);
                else
                    return base::fail("key must be a string");
                auto j = sorted_json(e);
                if (!j) return j;
                out[name] = std::move(*j);
            }
            return out;
        }
        case YamlKind::Tagged:
            break;  // untagged() never yields one
    }
    return nlohmann::json(nullptr);
}

}  // namespace

base::Result<std::optional<std::string>> dns_policy_fingerprint(std::string_view profile_uid,
                                                                const YamlMapping& config) {
    const YamlValue* dns_value = config.get("dns");
    const YamlMapping* dns = dns_value ? dns_value->untagged().as_mapping() : nullptr;
    if (!dns) return std::optional<std::string>{};
    YamlMapping used;
    for (auto key : DNS_POLICY_KEYS) {
        const YamlValue* v = dns->get(key);
        if (v && policy_value_used(*v)) set(used, key, *v);
    }
    if (used.empty()) return std::optional<std::string>{};

    auto json = sorted_json(YamlValue(std::move(used)));
    if (!json) return std::unexpected(json.error());
    std::string bytes;
    try {
        bytes = json->dump();
    } catch (const nlohmann::json::exception& e) {
        return base::fail(e.what());
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const unsigned char zero = 0;
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, profile_uid.data(), profile_uid.size()) == 1 &&
                    EVP_DigestUpdate(ctx, &zero, 1) == 1 &&
                    EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return base::fail("failed to hash the DNS policy");
    return std::optional<std::string>(
        base::text::hex_encode(std::span<const unsigned char>(digest, len)));
}

namespace {

YamlMapping mapping_clone_or_empty(const YamlMapping& m, std::string_view key) {
    const YamlValue* v = m.get(key);
    if (v) {
        if (const YamlMapping* inner = v->untagged().as_mapping()) return *inner;
    }
    return {};
}

}  // namespace

YamlMapping ensure_tun_dns(YamlMapping config, bool tun_enabled) {
    YamlMapping tun = mapping_clone_or_empty(config, "tun");
    if (tun_enabled) {
        YamlMapping dns = mapping_clone_or_empty(config, "dns");
        const YamlValue* ipv6_value = config.get("ipv6");
        const bool ipv6 = ipv6_value && ipv6_value->untagged().as_bool().value_or(false);
        const YamlValue* mode_value = dns.get("enhanced-mode");
        std::string mode(kFakeIp);
        if (mode_value) {
            if (auto s = mode_value->untagged().as_str()) mode = *s;
        }
        if (mode == kFakeIp) {
            set(dns, "enable", YamlValue(true));
            set(dns, "ipv6", YamlValue(ipv6));
            if (!dns.contains("enhanced-mode")) set(dns, "enhanced-mode", YamlValue(kFakeIp));
            if (!dns.contains("fake-ip-range")) set(dns, "fake-ip-range", YamlValue(kFakeIpRange));
            if (ipv6 && !dns.contains("fake-ip-range6"))
                set(dns, "fake-ip-range6", YamlValue(kFakeIpRange6));
        }
        set(config, "dns", YamlValue(std::move(dns)));
    }
    set(tun, "enable", YamlValue(tun_enabled));
    set(config, "tun", YamlValue(std::move(tun)));
    return config;
}

namespace {

// What a false or empty override value would do is nothing, so such entries go.
bool override_value_kept(const YamlValue& v) {
    if (v.is_null()) return false;
    if (auto b = v.as_bool()) return *b;
    if (auto s = v.as_str()) return !is_blank(*s);
    if (const auto* q = v.as_sequence()) return !q->empty();
    if (const auto* m = v.as_mapping()) return !m->empty();
    return true;
}

}  // namespace

std::pair<YamlMapping, YamlMapping> apply_dns_override(YamlMapping config,
                                                       YamlMapping override_file) {
    YamlMapping applied;
    if (auto hosts = swap_remove(override_file, "hosts")) {
        if (const YamlMapping* h = hosts->as_mapping(); h && !h->empty()) {
            set(applied, "hosts", *hosts);
            set(config, "hosts", std::move(*hosts));
            TLOG_DEBUG(Core, "apply hosts configuration");
        }
    }

    YamlMapping section;
    if (auto dns = swap_remove(override_file, "dns")) {
        YamlMapping* m = dns->as_mapping_mut();
        if (!m) return {std::move(config), std::move(applied)};
        section = std::move(*m);
    } else {
        section = std::move(override_file);
    }

    YamlMapping filtered;
    for (std::size_t i = 0; i < section.size(); ++i) {
        if (override_value_kept(section.entry(i).second)) {
            filtered.push_back(section.entry(i).first, std::move(section.value_at(i)));
        }
    }
    if (!filtered.empty()) set(applied, "dns", YamlValue(filtered));

    YamlMapping merged = take_dns_section(config);
    extend(merged, std::move(filtered));

    const YamlValue* ipv6 = merged.get("ipv6");
    const bool ipv6_on = ipv6 && ipv6->untagged().as_bool() == std::optional<bool>(true);
    const YamlValue* mode = merged.get("enhanced-mode");
    const auto mode_text = mode ? mode->untagged().as_str() : std::nullopt;
    const bool fake_ip = !mode_text || *mode_text == kFakeIp;
    if (ipv6_on && fake_ip) {
        const YamlValue* range6 = merged.get("fake-ip-range6");
        const auto range_text = range6 ? range6->untagged().as_str() : std::nullopt;
        if (!range_text || is_blank(*range_text))
            set(merged, "fake-ip-range6", YamlValue(kFakeIpRange6));
    }
    set(config, "dns", YamlValue(std::move(merged)));
    TLOG_DEBUG(Core, "apply dns_config.yaml");
    return {std::move(config), std::move(applied)};
}

}  // namespace enhance
