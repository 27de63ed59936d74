#include "core/notify/announce.hpp"

#include "core/notify/handle.hpp"

namespace core::notify::announce {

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
    if (handle::service.installed()) handle::service->queue_refresh(kind);
}

void notice_message(std::string_view status, std::string message) {
    handle::send_event(
        {"pelmar://notice-message", nlohmann::ordered_json::array({status, std::move(message)})});
}

}  // namespace core::notify::announce
