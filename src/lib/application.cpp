#include "lib/application.hpp"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "config/config.hpp"
#include "core/lightweight.hpp"
#include "generate/ports.hpp"
#include "lib/app_init.hpp"
#include "lib/window_manager.hpp"
#include "logging/log.hpp"

namespace app_lib {

namespace {

// The hand-over wait of a second instance can be shortened (tests of a hung first one).
server::InstanceServer::Options server_options() {
    server::InstanceServer::Options options;
    const char* ms = std::getenv("TARNWICK_HANDOVER_DEADLINE_MS");
    if (ms == nullptr || *ms == '\0') return options;
    char* end = nullptr;
    const long long v = std::strtoll(ms, &end, 10);
    if (end != nullptr && *end == '\0' && v > 0)
        options.hand_over_window = std::chrono::milliseconds(v);
    return options;
}

}  // namespace

Application::Application() : server_(server_routes_, server_options()) {}
Application::~Application() = default;

boost::asio::awaitable<void> ServerRoutes::restore_window() {
    TLOG_INFO(Window, "Restoring the application window from a secondary instance");
    if (app_init::app_handle() == nullptr) co_return;
    if (core::lightweight::is_in_lightweight_mode()) {
        (void)co_await core::lightweight::exit_lightweight_mode();
    } else {
        (void)co_await window_manager::show_main_window();
    }
}

boost::asio::awaitable<void> ServerRoutes::handle_scheme(std::string link) {
    return resolve::scheme::resolve_scheme(std::move(link), scheme_);
}

std::optional<std::string> ServerRoutes::pac_content() {
    auto* global = config::config::loaded_global();
    if (global == nullptr) return std::nullopt;
    return global->pelmar.committed()->pac_file_content;
}

std::uint16_t ServerRoutes::mixed_port() {
    auto* global = config::config::loaded_global();
    if (global == nullptr) return generate::ports::kDefaultMixedPort;
    return generate::ports::listen_port(*global);
}

}  // namespace app_lib
