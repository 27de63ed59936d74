// The English table.
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick_i18n::builtin {

const std::vector<std::pair<std::string_view, std::string_view>>& english() {
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        // tray
        {"tray.dashboard", "Dashboard"},
        {"tray.ruleMode", "Rule Mode"},
        {"tray.globalMode", "Global Mode"},
        {"tray.directMode", "Direct Mode"},
        {"tray.outboundModes", "Outbound Modes"},
        {"tray.rule", "Rule"},
        {"tray.global", "Global"},
        {"tray.direct", "Direct"},
        {"tray.profiles", "Profiles"},
        {"tray.proxies", "Proxies"},
        {"tray.systemProxy", "System Proxy"},
        {"tray.tunMode", "TUN Mode"},
        {"tray.closeAllConnections", "Close All Connections"},
        {"tray.lightweightMode", "Lightweight Mode"},
        {"tray.copyEnv", "Copy Environment Variables"},
        {"tray.confDir", "Configuration Directory"},
        {"tray.coreDir", "Core Directory"},
        {"tray.logsDir", "Log Directory"},
        {"tray.openDir", "Open Directory"},
        {"tray.appLog", "Application Log"},
        {"tray.coreLog", "Core Log"},
        {"tray.restartRuruv", "Restart Ruruv Core"},
        {"tray.restartApp", "Restart Application"},
        {"tray.pelmarVersion", "Pelmar Version"},
        {"tray.more", "More"},
        {"tray.exit", "Exit"},
        {"tray.tooltip.systemProxy", "System Proxy"},
        {"tray.tooltip.tun", "TUN"},
        {"tray.tooltip.profile", "Profile"},
        // end of tray
    };
    return table;
}

}  // namespace tarnwick_i18n::builtin
