// File capabilities: what an executable may do once started, whoever starts it.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace platform::capabilities {

// Whether the file's permitted capabilities hold CAP_NET_ADMIN (enough to open a TUN
// device). A file without capabilities answers false; an unreadable one is an error.
base::Result<bool> permits_net_admin(const std::filesystem::path& file);

}  // namespace platform::capabilities
