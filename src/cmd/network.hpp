// The machine's network interfaces: their names, and the full listing with addresses.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace cmd::network {

struct ListedAddress {
    bool v6 = false;
    std::string ip;  // standard text form
};

struct ListedInterface {
    std::string name;
    std::vector<ListedAddress> addresses;  // in the system's order
    std::optional<std::string> mac;        // "aa:bb:cc:dd:ee:ff"
};

// Names of the system's interfaces, freshly read; empty when they cannot be read.
std::vector<std::string> list_interface_names();

// The operating system's listing, one entry per interface in first-seen order.
base::Result<std::vector<ListedInterface>> list_interfaces();

// Test seams; an unset function restores the system's own.
void set_name_source(std::function<std::vector<std::string>()> source);
void set_listing_source(std::function<base::Result<std::vector<ListedInterface>>()> source);

}  // namespace cmd::network
