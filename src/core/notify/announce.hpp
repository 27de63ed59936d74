// Coalesced refresh announcements and in-app notices for the interface.
#pragma once

#include <string>
#include <string_view>

#include "config/announce.hpp"

namespace core::notify::announce {

using RefreshKind = config::announce::RefreshKind;

std::string_view event_name(RefreshKind kind);

// Through the notice handle's instance (`Handle::queue_refresh`); nothing without one.
void queue_refresh(RefreshKind kind);

// "pelmar://notice-message" with [status, message].
void notice_message(std::string_view status, std::string message);

}  // namespace core::notify::announce
