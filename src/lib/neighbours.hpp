// The composition root's side of every seam: the implementations through which each
// module reaches its surroundings, and the one call that installs them. This is the one
// place that knows every module.
#pragma once

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "config/chain.hpp"

namespace app_lib::neighbours {

// First thing in a process, before any module runs; installs once.
void install_all();

// Runtime generation's later stages as the application runs them: the enhancement chain,
// the core's provider-path relocation and the tunnel check. Tests use it as the real thing.
class RuntimeStages final : public config::chain::Stages {
  public:
    boost::asio::awaitable<base::Result<config::chain::ChainOutput>> enhance(config::profiles::IProfiles profiles) override;
    base::Status relocate_provider_paths(base::YamlMapping& config, const std::filesystem::path& root) override;
    void check_tunnels(base::YamlMapping& config) override;
};

}  // namespace app_lib::neighbours
