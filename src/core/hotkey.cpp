#include "core/hotkey.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "base/text.hpp"
#include "config/config.hpp"
#include "logging/log.hpp"

namespace core::hotkey {

namespace {

std::mutex g_mutex;
std::vector<std::pair<std::string, std::string>> g_registered;

constexpr std::array<std::string_view, 9> kFunctions = {
    "open_or_close_dashboard", "ruruv_mode_rule",     "ruruv_mode_global",
    "ruruv_mode_direct",       "toggle_system_proxy", "toggle_tun_mode",
    "entry_lightweight_mode",  "reactivate_profiles", "quit"};

}  // namespace

boost::asio::awaitable<void> init(bool skip) {
    if (skip) {
        TLOG_DEBUG(Hotkey, "skip register all hotkeys");
        co_return;
    }
    auto settings = (co_await config::config::pelmar()).latest();
    const auto& list = settings->hotkeys;
    if (!list || list->empty()) {
        TLOG_DEBUG(Hotkey, "No hotkeys configured");
        co_return;
    }
    for (const auto& entry : *list) {
        auto comma = entry.find(',');
        std::string func(base::text::trim_ascii(std::string_view(entry).substr(0, comma), " \t"));
        std::string key = comma == std::string::npos
                              ? std::string()
                              : std::string(base::text::trim_ascii(
                                    std::string_view(entry).substr(comma + 1), " \t"));
        if (func.empty() || key.empty()) {
            TLOG_ERROR(Hotkey, "Invalid hotkey configuration: `{}`:`{}`", func, key);
            continue;
        }
        if (std::find(kFunctions.begin(), kFunctions.end(), func) == kFunctions.end()) {
            TLOG_ERROR(Hotkey, "Failed to register hotkey {} -> {}: {}", func, key,
                       "invalid function");
            continue;
        }
        std::lock_guard lock(g_mutex);
        g_registered.emplace_back(std::move(func), std::move(key));
    }
}

base::Status unregister_all() {
    std::lock_guard lock(g_mutex);
    g_registered.clear();
    return {};
}

std::vector<std::pair<std::string, std::string>> registered() {
    std::lock_guard lock(g_mutex);
    return g_registered;
}

}  // namespace core::hotkey
