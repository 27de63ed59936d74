// The download clients' trust and time unit of the test's own, in the client slot while the
// object lives: its CA, its roots, its short seconds.
#pragma once

#include <utility>

#include "base/seam.hpp"
#include "utils/network.hpp"

namespace tw_test {

class OwnClientEnv {
  public:
    explicit OwnClientEnv(utils::network::ClientEnv env = {})
        : env_(std::move(env)), slot_(utils::network::client_env, env_) {}
    OwnClientEnv(const OwnClientEnv&) = delete;
    OwnClientEnv& operator=(const OwnClientEnv&) = delete;

    // Changed between requests, never while one is being built.
    utils::network::ClientEnv* operator->() { return &env_; }

  private:
    utils::network::ClientEnv env_;
    base::ScopedInstall<utils::network::ClientEnv> slot_;
};

}  // namespace tw_test
