// Choosing a node in a proxy group of the running core, and remembering the choice in
// the current profile.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace dravlin::mihomo {
class Mihomo;
}

namespace config::config {
class Config;
}

namespace feat::profile {

// Changes the group in the core first; only the core's requests can fail the operation. A
// release reads the group's kind first and asks the core only for an automatic group.
boost::asio::awaitable<base::Status> switch_proxy_node(
    ::config::config::Config& config, std::shared_ptr<dravlin::mihomo::Mihomo> client,
    std::string group, std::string node, bool unfix);

}  // namespace feat::profile
