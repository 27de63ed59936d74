// Changing the core's listening ports from the interface in one step.
#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"
#include "core/listener.hpp"
#include "feat/listener.hpp"

namespace core::port {
class PortFallback;
}

namespace cmd::listener {

// What the port commands run on.
struct Context {
    core::port::PortFallback& port;
};

// "save_proxy_ports": a port in use is an answer (conflict), not a failure.
boost::asio::awaitable<std::expected<feat::listener::SaveProxyPortsOutcome, CommandFailure>>
save_proxy_ports(const Context& context, core::listener::ProxyPortSettings settings);

}  // namespace cmd::listener
