// Changing the core's listening ports as one guarded change: edit the template and the
// settings, regenerate, check the new ports and the core's verdict, write the runtime
// file, restart a running core, and only then store and commit; any failure puts back
// what was changed.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "core/listener.hpp"
#include "core/manager/record.hpp"

namespace core::port {
class PortFallback;
}

namespace config::config {
class Config;
}

namespace feat::listener {

struct SaveProxyPortsOutcome {
    bool saved = true;  // else a conflict
    std::uint16_t port = 0;
    core::listener::ListenerTransport transport = core::listener::ListenerTransport::Tcp;
    nlohmann::ordered_json to_json() const;
};

// The session's fallback port in `port` gives way to the chosen one, unless the change fails.
boost::asio::awaitable<base::Result<SaveProxyPortsOutcome>> save_proxy_ports(
    core::manager::CoreManager& manager, ::config::config::Config& config,
    core::listener::ProxyPortSettings settings);

// The listener conflict check on the blocking pool.
boost::asio::awaitable<base::Result<core::listener::ListenerProbeOutcome>> probe_proxy_ports(
    base::YamlMapping current, base::YamlMapping candidate, bool core_running);

}  // namespace feat::listener
