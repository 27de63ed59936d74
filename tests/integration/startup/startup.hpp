// What the start-up tests share: how long an instance may take to serve, and the
// application id that names its folder in the data directory.
#pragma once

#include <chrono>

namespace startup_test {

inline constexpr std::chrono::seconds kStartTime{30};
inline constexpr const char* kAppId = "org.tarnwick.desktop.tarnwickproxymanager";

}  // namespace startup_test
