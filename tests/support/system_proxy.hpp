// The system proxy's surroundings in tests: the embedded server's port its PAC URL names.
#pragma once

#include <cstdint>
#include <optional>

#include "core/sysopt/state.hpp"
#include "support/proxy_backend.hpp"

namespace tw_test {

// The embedded server's port that PAC URLs name in tests; a test may take it away.
inline constexpr std::uint16_t kTestServerPort = 47001;
class FixedServerPort final : public core::sysopt::Surroundings {
  public:
    std::optional<std::uint16_t> port = kTestServerPort;
    std::optional<std::uint16_t> embedded_server_port() override { return port; }
};

}  // namespace tw_test
