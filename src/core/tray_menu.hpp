// The tray's context menu as plain data: built whole and fresh from the state of the
// moment, and handed to the tray host, which draws it. Every entry carries a fixed id; the
// click handlers dispatch by that id.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "config/pelmar.hpp"
#include "dravlin/models/proxy.hpp"

namespace config::config {
class Config;
}
namespace dravlin::mihomo {
class Mihomo;
}

namespace core::tray {

struct MenuItem {
    enum class Kind { Plain, Check, Submenu, Separator };
    Kind kind = Kind::Plain;
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;
    // A key text the host shows beside the label; one it cannot read is left off.
    std::optional<std::string> accelerator;
    std::vector<MenuItem> children;

    bool operator==(const MenuItem&) const = default;
};
using Menu = std::vector<MenuItem>;

// The 23 labels of one build, in the current language.
struct MenuTexts {
    std::string dashboard, rule_mode, global_mode, direct_mode, outbound_modes, profiles, proxies,
        system_proxy, tun_mode, close_all_connections, lightweight_mode, copy_env, conf_dir,
        core_dir, logs_dir, open_dir, app_log, core_log, restart_ruruv, restart_app, pelmar_version,
        more, exit;
    static MenuTexts load();
};

struct ProfileEntry {
    std::string uid;
    std::string name;
    bool current = false;
};

// What the caller hands one build; the settings, the runtime's group order and the core's
// groups are read by the build itself.
struct MenuInputs {
    std::string mode = "rule";
    std::vector<ProfileEntry> profile_items;
    bool system_proxy_enabled = false;
    bool tun_mode_enabled = false;
    bool tun_mode_available = false;
    bool lightweight_mode = false;
    bool include_proxy_groups = false;
};

// Group name -> position in the runtime's "proxy-groups".
using GroupOrder = std::unordered_map<std::string, std::size_t>;

// Hotkey function name -> key text, from "function,key" entries.
std::map<std::string, std::string> hotkey_to_accelerator(
    const std::optional<std::vector<std::string>>& hotkeys);
// Absent without a configuration mapping; empty without a usable "proxy-groups" list.
std::optional<GroupOrder> group_order(const std::optional<base::YamlMapping>& runtime);

std::vector<MenuItem> create_profile_items(std::vector<ProfileEntry> items);

// A node entry's id. The group is escaped ("%" as "%25", "_" as "%5F") so that the id
// splits back at its first "_" whatever the names hold; a group without either character
// keeps its plain name.
std::string node_entry_id(std::string_view group, std::string_view node);
// (group, node) of an id after "proxy_"; nothing when the text holds no "_".
std::optional<std::pair<std::string, std::string>> parse_node_entry(std::string_view rest);

// The member entries of the group `name`.
std::vector<MenuItem> build_proxy_menu_items(std::string_view name,
                                             const dravlin::models::Proxy& group,
                                             const dravlin::models::Proxies& proxies);
std::vector<MenuItem> create_proxy_group_submenus(std::string_view mode,
                                                  const dravlin::models::Proxies* proxies,
                                                  const GroupOrder* order);
// Inline: the group submenus themselves; else one "tray_proxies" submenu holding them, or
// nothing when there are none.
std::vector<MenuItem> create_proxies_submenu(bool inline_groups, std::vector<MenuItem> groups,
                                             std::string label);

// The menu from its inputs, the settings snapshot and, when shown, the core's groups.
Menu assemble_tray_menu(MenuInputs inputs, const config::pelmar::IPelmar& settings,
                        const dravlin::models::Proxies* proxies, const GroupOrder* order,
                        const MenuTexts& texts);

// Reads the latest settings of `config` and, when the inputs and the display mode allow it,
// asks the core for its groups through `client` (given up after kProxyFetchLimit, silently).
inline constexpr std::chrono::seconds kProxyFetchLimit{1};
boost::asio::awaitable<base::Result<Menu>> create_tray_menu(
    ::config::config::Config& config, MenuInputs inputs,
    std::shared_ptr<dravlin::mihomo::Mihomo> client);

}  // namespace core::tray
