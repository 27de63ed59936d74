// The enhancement chain as runtime generation calls it: by default the real chain, fed from
// the global configuration object. Tests may install another chain; the pass-through one
// (the profile's file and the template only) serves them.
#pragma once

#include <functional>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "config/dns.hpp"
#include "config/prfitem.hpp"
#include "config/runtime.hpp"

namespace config::chain {

struct ChainOutput {
    base::YamlMapping config;
    std::unordered_set<std::string> existing_keys;
    runtime::RuntimeLogs item_logs;
    dns::DnsOverrideDecision dns_decision;
};

using EnhanceFn = std::function<boost::asio::awaitable<base::Result<ChainOutput>>(profiles::IProfiles)>;
using CheckTunnelsFn = std::function<void(base::YamlMapping&)>;

boost::asio::awaitable<base::Result<ChainOutput>> enhance(profiles::IProfiles profiles);
void check_tunnels(base::YamlMapping& config);

// Replaces the chain (tests); empty functions restore the built-in ones.
void install(EnhanceFn enhance, CheckTunnelsFn check_tunnels);

// A pass-through chain for tests that don't exercise the chain itself.
boost::asio::awaitable<base::Result<ChainOutput>> passthrough_enhance(profiles::IProfiles profiles);
void passthrough_check_tunnels(base::YamlMapping& config);

}  // namespace config::chain
