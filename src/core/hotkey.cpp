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

boost::asio::awaitable<base::Status> update(std::vector<std::string> hotkeys) {
    // Key -> function, a later entry for the same key winning.
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const auto& entry : hotkeys) {
        const auto comma = entry.find(',');
        if (comma == std::string::npos) continue;
        std::string func = entry.substr(0, comma);
        std::string key = entry.substr(comma + 1);
        if (auto next = key.find(','); next != std::string::npos) key.resize(next);
        auto same = std::find_if(wanted.begin(), wanted.end(),
                                 [&](const auto& p) { return p.second == key; });
        if (same != wanted.end()) {
            same->first = std::move(func);
        } else {
            wanted.emplace_back(std::move(func), std::move(key));
        }
    }
    for (const auto& [func, key] : wanted) {
        if (std::find(kFunctions.begin(), kFunctions.end(), func) == kFunctions.end())
            co_return base::failf("invalid hotkey function: {}", func);
    }
    std::lock_guard lock(g_mutex);
    std::erase_if(g_registered, [&](const auto& r) {
        const bool keep = std::find(wanted.begin(), wanted.end(), r) != wanted.end();
        if (!keep) TLOG_DEBUG(Hotkey, "Unregister hotkey {}", r.second);
        return !keep;
    });
    for (auto& w : wanted) {
        if (std::find(g_registered.begin(), g_registered.end(), w) == g_registered.end())
            g_registered.push_back(std::move(w));
    }
    co_return base::Status{};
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
