// The interface's event names of the refresh announcements.
#pragma once

#include <string>
#include <string_view>

#include "config/announce.hpp"

namespace core::notify::announce {

using RefreshKind = config::announce::RefreshKind;

std::string_view event_name(RefreshKind kind);

}  // namespace core::notify::announce
