#include "core/notify/announce.hpp"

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

}  // namespace core::notify::announce
