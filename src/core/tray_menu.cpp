#include "core/tray_menu.hpp"

#include <algorithm>
#include <memory>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "config/config.hpp"
#include "dravlin/client/operations.hpp"
#include "i18n/i18n.hpp"
#include "logging/log.hpp"

namespace core::tray {

namespace asio = boost::asio;
using dravlin::models::Proxies;
using dravlin::models::Proxy;
using tarnwick_i18n::translate;
using Kind = MenuItem::Kind;

MenuTexts MenuTexts::load() {
    MenuTexts t;
    t.dashboard = translate("tray.dashboard");
    t.rule_mode = translate("tray.ruleMode");
    t.global_mode = translate("tray.globalMode");
    t.direct_mode = translate("tray.directMode");
    t.outbound_modes = translate("tray.outboundModes");
    t.profiles = translate("tray.profiles");
    t.proxies = translate("tray.proxies");
    t.system_proxy = translate("tray.systemProxy");
    t.tun_mode = translate("tray.tunMode");
    t.close_all_connections = translate("tray.closeAllConnections");
    t.lightweight_mode = translate("tray.lightweightMode");
    t.copy_env = translate("tray.copyEnv");
    t.conf_dir = translate("tray.confDir");
    t.core_dir = translate("tray.coreDir");
    t.logs_dir = translate("tray.logsDir");
    t.open_dir = translate("tray.openDir");
    t.app_log = translate("tray.appLog");
    t.core_log = translate("tray.coreLog");
    t.restart_ruruv = translate("tray.restartRuruv");
    t.restart_app = translate("tray.restartApp");
    t.pelmar_version = translate("tray.pelmarVersion");
    t.more = translate("tray.more");
    t.exit = translate("tray.exit");
    return t;
}

std::map<std::string, std::string> hotkey_to_accelerator(
    const std::optional<std::vector<std::string>>& hotkeys) {
    std::map<std::string, std::string> out;
    if (!hotkeys) return out;
    for (const auto& entry : *hotkeys) {
        auto comma = entry.find(',');
        if (comma == std::string::npos) continue;
        std::string key = entry.substr(comma + 1);
        key = key.substr(0, key.find(','));
        // Compared in lower case: the same as "NUMPAD" and "CMD" in capitals, for ASCII.
        const std::string lower = base::text::ascii_lower(key);
        if (lower.find("numpad") != std::string::npos || lower.find("cmd") != std::string::npos)
            continue;
        out[entry.substr(0, comma)] = std::move(key);
    }
    return out;
}

std::optional<GroupOrder> group_order(const std::optional<base::YamlMapping>& runtime) {
    if (!runtime) return std::nullopt;
    GroupOrder order;
    const base::YamlValue* groups = runtime->get("proxy-groups");
    const base::YamlSequence* seq = groups != nullptr ? groups->as_sequence() : nullptr;
    if (seq == nullptr) return order;
    std::size_t next = 0;
    for (const auto& element : *seq) {
        const base::YamlMapping* m = element.as_mapping();
        if (m == nullptr) continue;
        const base::YamlValue* name = m->get("name");
        auto text = name != nullptr ? name->as_str() : std::nullopt;
        if (!text) continue;
        order[std::string(*text)] = next++;
    }
    return order;
}

namespace {

MenuItem plain(std::string id, std::string label, std::optional<std::string> accel = {}) {
    return {.kind = Kind::Plain,
            .id = std::move(id),
            .label = std::move(label),
            .accelerator = std::move(accel)};
}

MenuItem check(std::string id, std::string label, bool checked,
               std::optional<std::string> accel = {}) {
    return {.kind = Kind::Check,
            .id = std::move(id),
            .label = std::move(label),
            .checked = checked,
            .accelerator = std::move(accel)};
}

MenuItem submenu(std::string id, std::string label, std::vector<MenuItem> children) {
    return {.kind = Kind::Submenu,
            .id = std::move(id),
            .label = std::move(label),
            .children = std::move(children)};
}

MenuItem separator() {
    return {.kind = Kind::Separator};
}

std::string delay_text(const Proxies& proxies, const std::string& member) {
    const Proxy* p = proxies.proxies.find(member);
    if (p != nullptr && !p->history.empty()) {
        const auto d = p->history.back().delay;
        if (d >= 1 && d <= 9999) return std::to_string(d) + "ms";
    }
    return "-ms";
}

}  // namespace

std::vector<MenuItem> create_profile_items(std::vector<ProfileEntry> items) {
    std::vector<MenuItem> out;
    out.reserve(items.size());
    for (auto& item : items)
        out.push_back(check("profiles_" + item.uid, std::move(item.name), item.current));
    return out;
}

std::string node_entry_id(std::string_view group, std::string_view node) {
    std::string id = "proxy_";
    for (char c : group) {
        if (c == '%') {
            id += "%25";
        } else if (c == '_') {
            id += "%5F";
        } else {
            id += c;
        }
    }
    id += '_';
    id += node;
    return id;
}

std::optional<std::pair<std::string, std::string>> parse_node_entry(std::string_view rest) {
    const auto cut = rest.find('_');
    if (cut == std::string_view::npos) return std::nullopt;
    std::string group;
    const std::string_view escaped = rest.substr(0, cut);
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const std::string_view code = escaped.substr(i, 3);
        if (code == "%25") {
            group += '%';
            i += 2;
        } else if (code == "%5F" || code == "%5f") {
            group += '_';
            i += 2;
        } else {
            group += escaped[i];
        }
    }
    return std::pair{std::move(group), std::string(rest.substr(cut + 1))};
}

std::vector<MenuItem> build_proxy_menu_items(std::string_view name, const Proxy& group,
                                             const Proxies& proxies) {
    std::vector<MenuItem> out;
    if (!group.all) return out;
    for (const auto& member : *group.all) {
        out.push_back(check(node_entry_id(name, member),
                            member + "   | " + delay_text(proxies, member),
                            group.now && *group.now == member));
    }
    return out;
}

std::vector<MenuItem> create_proxy_group_submenus(std::string_view mode, const Proxies* proxies,
                                                  const GroupOrder* order) {
    std::vector<MenuItem> out;
    if (proxies == nullptr) return out;
    struct Found {
        std::size_t met;
        const std::string* name;
        const Proxy* group;
    };
    std::vector<Found> found;
    const bool global = mode == "global";
    std::size_t met = 0;
    for (const auto& [name, p] : proxies->proxies) {
        if (global != (name == "GLOBAL")) continue;
        if (p.hidden.value_or(false) || !p.all) continue;
        found.push_back({met++, &name, &p});
    }
    if (order != nullptr) {
        // Groups the runtime lists first by their position, the rest as they were met.
        std::stable_sort(found.begin(), found.end(), [order](const Found& a, const Found& b) {
            auto ia = order->find(*a.name), ib = order->find(*b.name);
            const bool ka = ia != order->end(), kb = ib != order->end();
            if (ka != kb) return ka;
            if (ka) return ia->second < ib->second;
            return a.met < b.met;
        });
    }
    for (const auto& f : found) {
        auto members = build_proxy_menu_items(*f.name, *f.group, *proxies);
        if (members.empty()) continue;
        out.push_back(submenu("proxy_group_" + *f.name, *f.name, std::move(members)));
    }
    return out;
}

std::vector<MenuItem> create_proxies_submenu(bool inline_groups, std::vector<MenuItem> groups,
                                             std::string label) {
    if (inline_groups) return groups;
    std::vector<MenuItem> out;
    if (!groups.empty())
        out.push_back(submenu("tray_proxies", std::move(label), std::move(groups)));
    return out;
}

Menu assemble_tray_menu(MenuInputs in, const config::pelmar::IPelmar& settings,
                        const Proxies* proxies, const GroupOrder* order, const MenuTexts& t) {
    const std::string display = settings.tray_proxy_groups_display_mode.value_or("default");
    const bool show_groups = in.include_proxy_groups && display != "disable";
    const auto accel = hotkey_to_accelerator(settings.hotkeys);
    auto key = [&accel](const char* function) -> std::optional<std::string> {
        auto it = accel.find(function);
        if (it == accel.end()) return std::nullopt;
        return it->second;
    };
    auto profile_entries = create_profile_items(std::move(in.profile_items));

    const std::string& mode = in.mode;
    std::vector<MenuItem> modes = {
        check("tray_rule_mode", t.rule_mode, mode == "rule", key("ruruv_mode_rule")),
        check("tray_global_mode", t.global_mode, mode == "global", key("ruruv_mode_global")),
        check("tray_direct_mode", t.direct_mode, mode == "direct", key("ruruv_mode_direct"))};

    Menu menu;
    menu.push_back(plain("tray_dashboard", t.dashboard, key("open_or_close_dashboard")));
    menu.push_back(separator());
    if (settings.tray_inline_outbound_modes.value_or(false)) {
        for (auto& m : modes) menu.push_back(std::move(m));
    } else {
        const std::string name = mode == "global"   ? translate("tray.global")
                                 : mode == "direct" ? translate("tray.direct")
                                                    : translate("tray.rule");
        menu.push_back(
            submenu("tray_outbound_modes", t.outbound_modes + " (" + name + ")", std::move(modes)));
    }
    menu.push_back(separator());
    menu.push_back(submenu("tray_profiles", t.profiles, std::move(profile_entries)));
    if (show_groups && (display == "default" || display == "inline")) {
        auto groups = create_proxy_group_submenus(mode, proxies, order);
        for (auto& e : create_proxies_submenu(display == "inline", std::move(groups), t.proxies))
            menu.push_back(std::move(e));
    }
    menu.push_back(separator());
    menu.push_back(check("tray_system_proxy", t.system_proxy, in.system_proxy_enabled,
                         key("toggle_system_proxy")));
    MenuItem tun = check("tray_tun_mode", t.tun_mode, in.tun_mode_enabled, key("toggle_tun_mode"));
    tun.enabled = in.tun_mode_available;
    menu.push_back(std::move(tun));
    menu.push_back(separator());
    menu.push_back(check("tray_lightweight_mode", t.lightweight_mode, in.lightweight_mode,
                         key("entry_lightweight_mode")));
    menu.push_back(submenu("tray_open_dir", t.open_dir,
                           {plain("tray_conf_dir", t.conf_dir), plain("tray_core_dir", t.core_dir),
                            plain("tray_logs_dir", t.logs_dir), plain("tray_app_log", t.app_log),
                            plain("tray_core_log", t.core_log)}));
    menu.push_back(submenu(
        "tray_more", t.more,
        {plain("tray_copy_env", t.copy_env),
         plain("tray_close_all_connections", t.close_all_connections),
         plain("tray_restart_ruruv", t.restart_ruruv), plain("tray_restart_app", t.restart_app),
         plain("tray_pelmar_version", t.pelmar_version + " " + std::string(base::kVersion))}));
    menu.push_back(separator());
    menu.push_back(plain("tray_exit", t.exit, key("quit")));
    return menu;
}

namespace {

asio::awaitable<std::optional<Proxies>> request_proxies(
    std::shared_ptr<dravlin::mihomo::Mihomo> state) {
    auto r = co_await dravlin::mihomo::get_proxies(*state);
    if (!r) co_return std::nullopt;
    co_return std::move(*r);
}

// The core's groups, or nothing when the core does not answer within the limit.
asio::awaitable<std::optional<Proxies>> fetch_proxies(
    std::shared_ptr<dravlin::mihomo::Mihomo> state) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (request_proxies(std::move(state)) || base::sleep_for(kProxyFetchLimit));
    if (r.index() != 0) co_return std::nullopt;
    co_return std::move(std::get<0>(r));
}

}  // namespace

asio::awaitable<base::Result<Menu>> create_tray_menu(
    ::config::config::Config& config, MenuInputs inputs,
    std::shared_ptr<dravlin::mihomo::Mihomo> client) {
    auto settings = (co_await config.pelmar()).latest();
    const bool fetch = inputs.include_proxy_groups &&
                       settings->tray_proxy_groups_display_mode.value_or("") != "disable";
    std::optional<Proxies> proxies;
    std::optional<GroupOrder> order;
    if (fetch) {
        proxies = co_await fetch_proxies(std::move(client));
        order = group_order((co_await config.runtime()).latest()->config);
        // A settings change made while the core was asked shows in this build.
        settings = (co_await config.pelmar()).latest();
    }
    const auto texts = MenuTexts::load();
    co_return assemble_tray_menu(std::move(inputs), *settings, proxies ? &*proxies : nullptr,
                                 order ? &*order : nullptr, texts);
}

}  // namespace core::tray
