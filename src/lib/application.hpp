// The composition root's one object: it owns the components that hold the application's
// state and builds each with what it needs, in dependency order, for the life of the run.
#pragma once

#include "base/seam.hpp"
#include "cmd/network.hpp"
#include "cmd/pelmar.hpp"
#include "config/config.hpp"
#include "feat/core_upgrade.hpp"
#include "feat/profile.hpp"
#include "generate/runtime.hpp"

namespace app_lib {

class Application {
  public:
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    config::config::Config& configuration() { return configuration_; }

  private:
    // Adapters first: the system's own facilities.
    cmd::network::SystemInterfaces interfaces_;
    base::ScopedInstall<cmd::network::Interfaces> interfaces_slot_{cmd::network::interfaces,
                                                                   interfaces_};

    feat::core_upgrade::ServiceActions service_actions_;
    generate::EnhanceChain chain_;
    base::ScopedInstall<generate::Chain> chain_slot_{generate::chain, chain_};
    feat::profile::ManagerApply core_apply_;
    base::ScopedInstall<feat::profile::CoreApply> core_apply_slot_{feat::profile::core_apply,
                                                                   core_apply_};
    cmd::pelmar::Transaction settings_patch_;
    base::ScopedInstall<cmd::pelmar::PatchOperation> settings_patch_slot_{
        cmd::pelmar::patch_operation, settings_patch_};

    config::config::Config configuration_;
    base::ScopedInstall<config::config::Config> configuration_slot_{config::config::instance,
                                                                    configuration_};
    feat::core_upgrade::CoreUpgrade core_upgrade_{service_actions_};
    base::ScopedInstall<feat::core_upgrade::CoreUpgrade> core_upgrade_slot_{
        feat::core_upgrade::upgrader, core_upgrade_};
};

}  // namespace app_lib
