// Coalesced refresh announcements and in-app notices for the interface.
#pragma once

#include <string>
#include <string_view>

namespace core::notify::announce {

enum class RefreshKind { RuruvConfig = 0, PelmarConfig = 1, Profiles = 2, ProxyConfig = 3 };

std::string_view event_name(RefreshKind kind);

// Records the kind; the first request of a quiet period starts one task that waits 20 ms
// and then sends each recorded kind once.
void queue_refresh(RefreshKind kind);

// "pelmar://notice-message" with [status, message].
void notice_message(std::string_view status, std::string message);

}  // namespace core::notify::announce
