// Commands on the node chosen in a proxy group of the running core.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"

namespace dravlin::mihomo {
class Mihomo;
}

namespace config::config {
class Config;
}

namespace cmd::proxy {

// What the node switch runs on.
struct Context {
    config::config::Config& config;
    std::shared_ptr<dravlin::mihomo::Mihomo> client;
};

boost::asio::awaitable<std::expected<void, CommandFailure>> switch_proxy_node(
    const Context& context, std::string group_name, std::string proxy_name, bool unfix);
// Remembers a choice the interface already made in the core.
boost::asio::awaitable<std::expected<void, CommandFailure>> record_selected_node(
    const Context& context, std::string group_name, std::string node);

// The delay of one request to the URL; every failure reads as the time-out value.
boost::asio::awaitable<std::expected<std::uint32_t, CommandFailure>> test_delay(
    const Context& context, std::string url);

}  // namespace cmd::proxy
