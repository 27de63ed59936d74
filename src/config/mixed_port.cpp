#include "config/mixed_port.hpp"

#include <cstdlib>

#include "config/config.hpp"
#include "config/core_api.hpp"
#include "config/ruruv.hpp"
#include "dravlin/client/operations.hpp"
#include "logging/log.hpp"

namespace config::mixed_port {

boost::asio::awaitable<std::uint16_t> configured_mixed_port() {
    if (auto o = config::MIXED_PORT_OVERRIDE.load(); o != 0) co_return o;
    co_return configured_mixed_port(*co_await config::global());
}

std::uint16_t configured_mixed_port(const config::GlobalConfig& global) {
    if (auto o = config::MIXED_PORT_OVERRIDE.load(); o != 0) return o;
    if (auto s = global.pelmar.latest(); s->pelmar_mixed_port) return *s->pelmar_mixed_port;
    return ruruv::read_port(*global.ruruv.latest(), "mixed-port", kDefaultMixedPort);
}

boost::asio::awaitable<std::uint16_t> effective_mixed_port() {
    const auto configured = co_await configured_mixed_port();
    auto state = core_api::client->mihomo();
    if (!state) {
        TLOG_ERROR(Core, "App handle not initialized");
        std::abort();
    }
    auto reported = co_await dravlin::mihomo::get_base_config(*state);
    if (reported && reported->mixed_port != 0) co_return reported->mixed_port;
    co_return configured;
}

}  // namespace config::mixed_port
