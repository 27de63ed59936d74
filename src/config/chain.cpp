#include "config/chain.hpp"

#include <cctype>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "base/text.hpp"
#include "config/config.hpp"
#include "enhance/chain.hpp"
#include "enhance/fixups.hpp"
#include "utils/dirs.hpp"

namespace config::chain {

namespace {

std::mutex g_mutex;
EnhanceFn g_enhance;
CheckTunnelsFn g_check_tunnels;

base::Result<base::YamlMapping> read_profile_file(const std::string& file) {
    auto dir = utils::dirs::app_profiles_dir();
    if (!dir) return std::unexpected(dir.error());
    std::ifstream in(*dir / file, std::ios::binary);
    if (!in) return base::failf("failed to read the profile file {}", file);
    std::ostringstream ss;
    ss << in.rdbuf();
    auto value = base::yaml::parse(ss.str());
    if (!value) return std::unexpected(value.error());
    if (value->is_null()) return base::YamlMapping{};
    if (!value->is_mapping()) return base::failf("the profile file {} is not a mapping", file);
    return std::move(*value->as_mapping_mut());
}

}  // namespace

// The real chain, fed from the global configuration object.
boost::asio::awaitable<base::Result<ChainOutput>> chain_enhance(profiles::IProfiles list) {
    auto ruruv_draft = co_await config::ruruv();
    auto settings_draft = co_await config::pelmar();
    auto settings = settings_draft.latest();
    auto ruruv_template = ruruv_draft.latest();
    std::optional<std::filesystem::path> home;
    if (auto h = utils::dirs::app_home_dir()) home = std::move(*h);
    auto inputs = ::enhance::make_chain_inputs(
        std::move(list), *settings, base::YamlMapping(*ruruv_template), std::move(home));
    auto result = co_await ::enhance::enhance(std::move(inputs));
    if (!result) co_return std::unexpected(std::move(result.error()));
    ChainOutput out;
    out.config = std::move(result->config);
    out.existing_keys.insert(result->exists_keys.begin(), result->exists_keys.end());
    for (auto& [uid, lines] : result->logs) {
        auto& target = out.item_logs[uid];
        for (auto& line : lines) target.emplace_back(line.level, line.message);
    }
    const auto& d = result->dns_decision;
    out.dns_decision = dns::DnsOverrideDecision{d.fingerprint, d.confirmation, d.profile_uid,
                                                d.applies, d.enabled};
    co_return out;
}

void install(EnhanceFn enhance, CheckTunnelsFn check_tunnels) {
    std::lock_guard lock(g_mutex);
    g_enhance = std::move(enhance);
    g_check_tunnels = std::move(check_tunnels);
}

boost::asio::awaitable<base::Result<ChainOutput>> enhance(profiles::IProfiles profiles) {
    EnhanceFn fn;
    {
        std::lock_guard lock(g_mutex);
        fn = g_enhance;
    }
    if (fn) co_return co_await fn(std::move(profiles));
    co_return co_await chain_enhance(std::move(profiles));
}

void check_tunnels(base::YamlMapping& config) {
    CheckTunnelsFn fn;
    {
        std::lock_guard lock(g_mutex);
        fn = g_check_tunnels;
    }
    if (fn) fn(config);
    else ::enhance::check_tunnels(config);
}

boost::asio::awaitable<base::Result<ChainOutput>> passthrough_enhance(profiles::IProfiles list) {
    ChainOutput out;
    std::string uid = list.current.value_or("");
    base::YamlMapping profile;
    if (list.current && list.items) {
        for (const auto& item : *list.items) {
            if (item.uid != list.current) continue;
            if (item.file) {
                auto read = read_profile_file(*item.file);
                if (!read) co_return std::unexpected(std::move(read.error()));
                profile = std::move(*read);
            }
            break;
        }
    }
    for (const auto& [k, v] : profile)
        if (auto s = k.as_str()) out.existing_keys.insert(base::text::ascii_lower(*s));
    auto ruruv = co_await config::ruruv();
    auto settings = co_await config::pelmar();
    out.config = std::move(profile);
    ruruv::patch_config(out.config, *ruruv.latest());
    auto choice = dns::effective_settings(*settings.latest(), uid);
    out.dns_decision = dns::resolve_dns_override(uid, std::nullopt, choice.enabled, choice.confirmation);
    co_return out;
}

void passthrough_check_tunnels(base::YamlMapping& config) {
    base::YamlValue* tunnels = config.get_mut("tunnels");
    if (!tunnels || !tunnels->is_sequence()) return;
    std::set<std::string> names{"DIRECT", "REJECT"};
    for (const char* section : {"proxies", "proxy-groups"}) {
        const base::YamlValue* seq = config.get(section);
        if (!seq || !seq->is_sequence()) continue;
        for (const auto& p : *seq->as_sequence())
            if (const base::YamlValue* n = p.get("name"); n && n->as_str()) names.insert(std::string(*n->as_str()));
    }
    for (auto& entry : *tunnels->as_sequence_mut()) {
        base::YamlMapping* m = entry.as_mapping_mut();
        if (!m) continue;
        const base::YamlValue* proxy = m->get("proxy");
        if (!proxy) continue;
        auto name = proxy->as_str();
        if (!name || !names.contains(std::string(*name))) m->erase("proxy");
    }
}

}  // namespace config::chain
