#include "generate/ports.hpp"

#include <atomic>
#include <cstdlib>

#include "config/config.hpp"
#include "config/core_api.hpp"
#include "dravlin/client/operations.hpp"
#include "logging/log.hpp"

namespace generate::ports {

namespace {

// The fallback lasts for the configuration object's life, whoever reads it.
std::atomic<std::uint16_t>& override_port() {
    return config::config::instance->mixed_port_override();
}

}  // namespace

std::uint16_t mixed_port_override() {
    return override_port().load();
}
void set_mixed_port_override(std::uint16_t port) {
    override_port().store(port);
}
std::uint16_t take_mixed_port_override() {
    return override_port().exchange(0);
}

std::uint16_t listen_port(const config::ruruv::IRuruvTemp& ruruv_template) {
    if (auto o = override_port().load(); o != 0) return o;
    return config::ruruv::read_port(ruruv_template, "mixed-port", kDefaultMixedPort);
}

std::uint16_t listen_port(const config::config::GlobalConfig& global) {
    return listen_port(*global.ruruv.latest());
}

boost::asio::awaitable<std::uint16_t> listen_port() {
    if (auto o = override_port().load(); o != 0) co_return o;
    co_return listen_port(*co_await config::config::global());
}

boost::asio::awaitable<std::uint16_t> reported_listen_port() {
    auto state = config::core_api::client->mihomo();
    if (!state) {
        TLOG_ERROR(Core, "App handle not initialized");
        std::abort();
    }
    auto reported = co_await dravlin::mihomo::get_base_config(*state);
    if (reported && reported->mixed_port != 0) co_return reported->mixed_port;
    co_return co_await listen_port();
}

}  // namespace generate::ports
