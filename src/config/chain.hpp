// What runtime generation asks of the later stages: the enhancement chain's output for a
// profile list.
#pragma once

#include <filesystem>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/seam.hpp"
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

// The stages runtime generation hands the profile list to: the enhancement chain, the
// relocation of provider paths inside the app home, and the check of the tunnels'
// proxies. The enhancement module and the core provide them; the application installs
// them.
class Stages {
  public:
    virtual ~Stages() = default;
    virtual boost::asio::awaitable<base::Result<ChainOutput>> enhance(
        profiles::IProfiles profiles) = 0;
    virtual base::Status relocate_provider_paths(base::YamlMapping& config,
                                                 const std::filesystem::path& root) = 0;
    virtual void check_tunnels(base::YamlMapping& config) = 0;
};

extern base::Seam<Stages> stages;

}  // namespace config::chain
