#include "enhance/chain.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/runtime.hpp"
#include "config/dns.hpp"
#include "enhance/dns.hpp"
#include "enhance/fixups.hpp"
#include "enhance/guarded.hpp"
#include "enhance/run_chain.hpp"
#include "enhance/seq_edits.hpp"
#include "enhance/values.hpp"
#include "utils/help.hpp"

namespace enhance {

using base::YamlMapping;
namespace asio = boost::asio;
namespace fs = std::filesystem;

config::dns::ProfileDnsSettings profile_dns_preference(const config::pelmar::IPelmar& settings,
                                                       const std::string& uid) {
    if (auto it = settings.profile_dns_settings.find(uid);
        it != settings.profile_dns_settings.end()) {
        return it->second;
    }
    return config::dns::ProfileDnsSettings{settings.enable_dns_settings.value_or(false),
                                           std::nullopt};
}

ChainInputs make_chain_inputs(config::profiles::IProfiles profiles,
                              const config::pelmar::IPelmar& settings, YamlMapping ruruv_template,
                              std::optional<fs::path> app_home) {
    ChainInputs in;
    const std::string uid = profiles.current.value_or("");
    in.dns_preference = profile_dns_preference(settings, uid);
    in.profiles = std::move(profiles);
    in.ruruv_template = std::move(ruruv_template);
    in.enable_tun_mode = settings.enable_tun_mode.value_or(false);
    in.enable_builtin_enhanced = settings.enable_builtin_enhanced.value_or(true);
    in.socks_enabled = settings.pelmar_socks_enabled.value_or(false);
    in.http_enabled = settings.pelmar_http_enabled.value_or(false);
    in.external_controller_enabled = settings.enable_external_controller.value_or(false);
    in.app_home = std::move(app_home);
    return in;
}

namespace {

const config::prfitem::PrfItem* find_item(const config::profiles::IProfiles& profiles,
                                          std::string_view uid) {
    if (!profiles.items) return nullptr;
    for (const auto& item : *profiles.items) {
        if (item.uid && *item.uid == uid) return &item;
    }
    return nullptr;
}

// The current profile's own configuration file.
asio::awaitable<base::Result<YamlMapping>> current_file(const config::profiles::IProfiles& profiles,
                                                        const std::optional<fs::path>& home) {
    if (!profiles.current || !profiles.items) co_return YamlMapping{};
    const config::prfitem::PrfItem* item = find_item(profiles, *profiles.current);
    if (!item)
        co_return base::failf("failed to find the current profile \"uid:{}\"", *profiles.current);
    if (!item->file) co_return base::fail("failed to get the file field");
    if (!home) co_return base::fail("Failed to get the app home directory");
    auto read = utils::help::read_mapping(*home / "profiles" / *item->file);
    co_return co_await std::move(read);
}

asio::awaitable<ChainItem> item_or_default(const config::profiles::IProfiles& profiles,
                                           std::string uid, const std::optional<fs::path>& home,
                                           ChainItem fallback) {
    const config::prfitem::PrfItem* item = find_item(profiles, uid);
    if (!item) co_return fallback;
    auto read = co_await chain::read_chain_item(*item, home);
    co_return read ? std::move(*read) : std::move(fallback);
}

// The override file, or nothing when it cannot be had as a mapping.
asio::awaitable<std::optional<YamlMapping>> read_override(const std::optional<fs::path>& home) {
    if (!home) co_return std::nullopt;
    auto read = utils::help::read_mapping(*home / "dns_config.yaml");
    auto m = co_await std::move(read);
    if (!m) co_return std::nullopt;
    co_return std::move(*m);
}

}  // namespace

asio::awaitable<base::Result<ChainResult>> enhance(base::Runtime& runtime, ChainInputs in) {
    using namespace asio::experimental::awaitable_operators;
    // 1-2: the inputs were read once by the caller.
    const std::string uid = in.profiles.current.value_or("");

    // 3: the profile bundle.
    DefaultBundle bundle = default_chain_items();
    if (in.profiles.current) {
        auto config = co_await current_file(in.profiles, in.app_home);
        if (!config) {
            co_return std::unexpected(
                config.error().context(fmt::format("failed to read current profile \"{}\"", uid)));
        }
        const config::prfitem::PrfItem* current = find_item(in.profiles, uid);
        if (!current) {
            base::Error lookup(fmt::format("failed to get the profile item \"uid:{}\"", uid));
            co_return std::unexpected(
                lookup.context(fmt::format("failed to get current profile \"{}\"", uid)));
        }
        bundle.config = std::move(*config);
        bundle.name = current->name.value_or("");
        const config::prfitem::PrfOption opt =
            current->option.value_or(config::prfitem::PrfOption{});
        ChainItems& d = bundle.items;
        const auto& p = in.profiles;
        const auto& h = in.app_home;
        // Started together, each result in its own place.
        auto [pm, ps, r, px, g, gm, gs] = co_await (
            item_or_default(p, opt.merge.value_or("Merge"), h, std::move(d.profile_merge)) &&
            item_or_default(p, opt.script.value_or("Script"), h, std::move(d.profile_script)) &&
            item_or_default(p, opt.rules.value_or("Rules"), h, std::move(d.rules)) &&
            item_or_default(p, opt.proxies.value_or("Proxies"), h, std::move(d.proxies)) &&
            item_or_default(p, opt.groups.value_or("Groups"), h, std::move(d.groups)) &&
            item_or_default(p, "Merge", h, std::move(d.global_merge)) &&
            item_or_default(p, "Script", h, std::move(d.global_script)));
        bundle.items = ChainItems{std::move(pm), std::move(ps), std::move(r), std::move(px),
                                  std::move(g),  std::move(gm), std::move(gs)};
    }
    ChainItems& items = bundle.items;

    // 4-5: the DNS-override decision, from the profile as written.
    auto fingerprint = dns_policy_fingerprint(uid, bundle.config);
    if (!fingerprint) co_return std::unexpected(fingerprint.error());
    DnsOverrideDecision decision = config::dns::resolve_dns_override(
        uid, std::move(*fingerprint), in.dns_preference.enabled, in.dns_preference.confirmation);

    // 6-8: edits, then the profile's own keys.
    ChainState state;
    state.config = apply_seq_edits(std::move(bundle.config), std::move(items.rules),
                                   std::move(items.proxies), std::move(items.groups));
    state.existing_keys = key_names(state.config);

    // 9-12: template, built-in step, TUN DNS.
    const auto tun_keys = template_tun_keys(in.ruruv_template);
    state.config =
        merge_ruruv_template(std::move(state.config), std::move(in.ruruv_template),
                             in.socks_enabled, in.http_enabled, in.external_controller_enabled);
    state.config = builtin_hy_alpn(std::move(state.config), in.enable_builtin_enhanced);
    state.config = ensure_tun_dns(std::move(state.config), in.enable_tun_mode);

    // 13: the DNS override.
    YamlMapping applied;
    if (decision.applies) {
        if (auto file = co_await read_override(in.app_home)) {
            auto [config, override_applied] =
                apply_dns_override(std::move(state.config), std::move(*file));
            state.config = std::move(config);
            applied = std::move(override_applied);
        }
    }

    // 14-16: the guarded values, then the global and the profile chain.
    const GuardedFields snapshot =
        snapshot_guarded_fields(state.config, tun_keys, std::move(applied));
    state =
        co_await run_chain(runtime, std::move(state), std::move(items.global_merge),
                           std::move(items.global_script), bundle.name, snapshot, in.script_limits);
    state = co_await run_chain(runtime, std::move(state), std::move(items.profile_merge),
                               std::move(items.profile_script), bundle.name, snapshot,
                               in.script_limits);

    // 17-18: what the items tried to change of the settings' values, and their restore.
    {
        GuardedFields now = view_guarded_fields(snapshot, state.config);
        notify_discarded_keys(collect_discarded_keys(snapshot, snapshot, now));
    }
    state.config = restore_guarded_fields(snapshot, std::move(state.config));

    // 19-22: final fix-ups.
    state.config = fix_lan_bind_address(std::move(state.config));
    state.config = clean_group_references(std::move(state.config));
    state.config = sort_keys(std::move(state.config));

    ChainResult result;
    result.config = std::move(state.config);
    result.existing_keys.insert(state.existing_keys.begin(), state.existing_keys.end());
    result.logs = std::move(state.logs);
    result.dns_decision = std::move(decision);
    co_return result;
}

}  // namespace enhance
