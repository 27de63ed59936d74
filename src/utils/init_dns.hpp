// dns_config.yaml: the user's DNS override, created with its defaults when missing.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"

namespace utils::init {

inline constexpr std::string_view kDnsConfigFile = "dns_config.yaml";
inline constexpr std::string_view kDnsConfigHeader = "# Tarnwick DNS Config";

base::YamlMapping default_dns_config();

// Writes the defaults only when nothing exists at the path (whatever is there is kept).
boost::asio::awaitable<base::Status> init_dns_config();

}  // namespace utils::init
