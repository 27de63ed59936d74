#include "lib/application.hpp"

#include <utility>

#include "config/config.hpp"
#include "core/lightweight.hpp"
#include "generate/ports.hpp"
#include "lib/app_init.hpp"
#include "lib/window_manager.hpp"
#include "logging/log.hpp"

namespace app_lib {

Application::Application() = default;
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
