#include "generate/runtime_bundle.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace generate::runtime_bundle {

namespace {

constexpr const char* kGeodata[] = {"Country.mmdb", "ASN.mmdb",     "geoip.dat",
                                    "geosite.dat",  "geoip.metadb", "GeoSite.dat"};
constexpr std::string_view kPrivateKeyLabel = "ssh-private-key";

std::optional<std::string_view> text_of(const base::YamlMapping& m, std::string_view key) {
    const base::YamlValue* v = m.get(key);
    return v ? v->untagged().as_str() : std::nullopt;
}

std::optional<fs::path> below_root(const fs::path& p, const fs::path& root) {
    auto pi = p.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
        if (ri->empty()) continue;
        if (pi == p.end() || *pi != *ri) return std::nullopt;
    }
    fs::path rest;
    for (; pi != p.end(); ++pi) rest /= *pi;
    return rest;
}

bool regular_file_no_link(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Verbatim, device and share prefixes name places the service resolves itself.
bool left_to_core(std::string_view value) {
    auto w = parse_path(value);
    return w.prefix == PrefixKind::Verbatim || w.prefix == PrefixKind::VerbatimUnc ||
           w.prefix == PrefixKind::VerbatimDisk || w.prefix == PrefixKind::DeviceNs ||
           w.prefix == PrefixKind::Unc;
}

bool regular_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

base::Status collect_providers(base::YamlValue& config, std::string_view section,
                               const fs::path& root, std::set<std::string>& claimed,
                               std::vector<BundleAsset>& assets,
                               std::vector<RemoteProvider>& remotes) {
    base::YamlMapping* top = config.untagged_mut().as_mapping_mut();
    if (!top) return {};
    base::YamlValue* sec = top->get_mut(section);
    if (!sec) return {};
    base::YamlMapping* providers = sec->untagged_mut().as_mapping_mut();
    if (!providers) return {};
    for (auto [key, value] : *providers) {
        base::YamlMapping* p = value.untagged_mut().as_mapping_mut();
        if (!p) continue;
        auto path = text_of(*p, "path");
        if (!path) continue;
        auto type = text_of(*p, "type");
        bool remote = type && *type == "http";
        auto url = text_of(*p, "url");
        std::string dest;
        if (remote) {
            if (!url) {
                TLOG_WARN(Config,
                          "remote provider {} declares no url; leaving its path to the core",
                          debug_notation(key));
                continue;
            }
            auto d = check_destination_inside(root, *path);
            if (!d) return std::unexpected(std::move(d.error()));
            dest = std::move(*d);
            bool known = false;
            for (const auto& r : remotes) {
                if (r.destination != dest) continue;
                if (r.url != *url)
                    return base::failf(
                        "runtime provider destination {} is declared for two different sources",
                        dest);
                known = true;
                break;
            }
            if (!known) {
                if (!claimed.insert(dest).second)
                    return base::failf("runtime provider destination {} is claimed more than once",
                                       dest);
                auto name = key.as_str();
                remotes.push_back({name ? std::string(*name) : std::string(), dest,
                                   std::string(*url), std::string(section)});
            }
        } else {
            auto local = copy_local_provider(root, *path);
            if (!local) {
                TLOG_WARN(Config,
                          "local provider {} is unavailable at {}; leaving its path to the core",
                          debug_notation(key), *path);
                continue;
            }
            auto rest = below_root(*local, root);
            if (!rest)
                return base::failf("runtime provider path is outside the config root: {}",
                                   utils::dirs::display(*local));
            auto d = local_destination(rest->generic_string());
            if (!d) return std::unexpected(std::move(d.error()));
            dest = std::move(*d);
            if (claimed.insert(dest).second) assets.push_back({utils::dirs::display(*local), dest});
        }
        p->insert(base::YamlValue("path"), base::YamlValue(dest));
    }
    return {};
}

base::Result<ServiceBundle> build_service_bundle(base::YamlValue config, const fs::path& root_dir) {
    std::error_code ec;
    fs::path root = fs::canonical(root_dir, ec);
    if (ec) return base::fail(base::os_error(utils::dirs::display(root_dir), ec));
    ServiceBundle bundle;
    std::set<std::string> claimed;
    for (std::string_view section :
         {std::string_view("proxy-providers"), std::string_view("rule-providers")}) {
        if (auto st = collect_providers(config, section, root, claimed, bundle.assets,
                                        bundle.remote_providers);
            !st)
            return std::unexpected(std::move(st.error()));
    }

    std::vector<base::YamlSequence*> lists;
    if (base::YamlMapping* top = config.untagged_mut().as_mapping_mut()) {
        for (auto [key, value] : *top) {
            auto k = key.as_str();
            if (!k) continue;
            if (*k == "proxies") {
                if (auto* seq = value.as_sequence_mut()) lists.push_back(seq);
            } else if (*k == "proxy-providers") {
                if (auto* providers = value.untagged_mut().as_mapping_mut()) {
                    for (auto [pk, pv] : *providers) {
                        base::YamlMapping* p = pv.untagged_mut().as_mapping_mut();
                        if (!p) continue;
                        base::YamlValue* payload = p->get_mut("payload");
                        if (payload && payload->is_sequence())
                            lists.push_back(payload->as_sequence_mut());
                    }
                }
            }
        }
    }
    for (base::YamlSequence* list : lists) {
        for (base::YamlValue& proxy : *list) {
            base::YamlMapping* m = proxy.as_mapping_mut();
            if (!m) continue;
            auto type = text_of(*m, "type");
            auto key_v = m->get("private-key");
            auto key = key_v ? key_v->as_str() : std::nullopt;
            if (!type || *type != "ssh" || !key || key->empty()) continue;
            if (key->find("PRIVATE KEY") != std::string_view::npos) continue;
            if (left_to_core(*key)) continue;
            auto resolved = copy_local_provider(root, *key);
            if (!resolved || !regular_file_no_link(*resolved)) {
                auto name = text_of(*m, "name");
                TLOG_WARN(Config,
                          "ssh proxy {} private key is unavailable below the config root; leaving "
                          "it to the core",
                          name ? *name : std::string_view());
                continue;
            }
            std::string source = utils::dirs::display(*resolved);
            std::string dest = unique_cache_name(kPrivateKeyLabel, source, claimed);
            bundle.assets.push_back({source, dest});
            m->insert(base::YamlValue("private-key"), base::YamlValue(dest));
        }
    }

    for (const char* name : kGeodata) {
        fs::path file = root / name;
        if (!regular_file(file) || claimed.contains(name)) continue;
        claimed.insert(name);
        fs::path canonical = fs::canonical(file, ec);
        if (ec) return base::fail(base::os_error(utils::dirs::display(file), ec));
        bundle.assets.push_back({utils::dirs::display(canonical), name});
    }
    bundle.config = std::move(config);
    return bundle;
}

}  // namespace generate::runtime_bundle
