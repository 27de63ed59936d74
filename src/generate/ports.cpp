#include "generate/ports.hpp"

namespace generate::ports {

std::uint16_t listen_port(const config::ruruv::IRuruvTemp& ruruv_template, std::uint16_t fallback) {
    if (fallback != 0) return fallback;
    return config::ruruv::read_port(ruruv_template, "mixed-port", kDefaultMixedPort);
}

}  // namespace generate::ports
