// The TLS configuration the URL delay test opens its tunnelled connections with.
#pragma once

#include <memory>

#include "utils/network.hpp"

namespace feat::ruruv {

// Built once per process on first use (loading the roots is not free); a configuration
// that cannot be built ends the process.
std::shared_ptr<const utils::network::TlsConfig> delay_test_tls_config();

}  // namespace feat::ruruv
