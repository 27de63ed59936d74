// Storing a refreshed subscription into its existing item.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/prfitem.hpp"

namespace config::config {
class Config;
}

namespace config::profiles {

// Takes the downloaded item's figures, time, web page, options (merged over the stored
// ones) and file text into the item with the uid; keeps what the user set (name,
// description, URL, selections). Writes the item file, then profiles.yaml, then commits.
boost::asio::awaitable<base::Status> update_item_safe(::config::config::Config& configuration,
                                                      std::string uid, prfitem::PrfItem downloaded);

}  // namespace config::profiles
