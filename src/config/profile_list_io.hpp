// Loading and saving the profile list as the global object needs them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/prfitem.hpp"

namespace config::profiles {

// Never fails: a list with neither current nor items when the file cannot be read.
boost::asio::awaitable<IProfiles> load();
boost::asio::awaitable<base::Status> save_file(const IProfiles& profiles);

}  // namespace config::profiles
