#include "core/notify/announce.hpp"

#include <chrono>
#include <mutex>
#include <vector>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "core/notify/handle.hpp"

namespace core::notify::announce {

namespace {

std::mutex g_announce_mutex;
std::vector<RefreshKind> g_pending_kinds;

boost::asio::awaitable<void> announce_after_quiet() {
    co_await base::sleep_for(std::chrono::milliseconds(20));
    std::vector<RefreshKind> kinds;
    {
        std::lock_guard lock(g_announce_mutex);
        kinds.swap(g_pending_kinds);
    }
    for (auto kind : kinds) handle::Handle::send_event({std::string(event_name(kind)), nullptr});
}

}  // namespace

std::string_view event_name(RefreshKind kind) {
    switch (kind) {
        case RefreshKind::RuruvConfig:
            return "pelmar://refresh-ruruv-config";
        case RefreshKind::PelmarConfig:
            return "pelmar://refresh-pelmar-config";
        case RefreshKind::Profiles:
            return "pelmar://refresh-profiles";
        case RefreshKind::ProxyConfig:
            return "pelmar://refresh-proxy-config";
    }
    return "pelmar://refresh-ruruv-config";
}

void queue_refresh(RefreshKind kind) {
    bool start = false;
    {
        std::lock_guard lock(g_announce_mutex);
        for (auto k : g_pending_kinds)
            if (k == kind) return;
        start = g_pending_kinds.empty();
        g_pending_kinds.push_back(kind);
    }
    if (start) base::runtime().spawn(announce_after_quiet());
}

void notice_message(std::string_view status, std::string message) {
    handle::Handle::send_event(
        {"pelmar://notice-message", nlohmann::ordered_json::array({status, std::move(message)})});
}

}  // namespace core::notify::announce
