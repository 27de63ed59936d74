// Choosing a node in a proxy group of the running core, and remembering the choice in
// the current profile.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace feat::profile {

// Changes the group in the core first; only that request can fail the operation.
boost::asio::awaitable<base::Status> switch_proxy_node(std::string group, std::string node,
                                                       bool unfix);

}  // namespace feat::profile
