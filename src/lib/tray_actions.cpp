#include "lib/tray_actions.hpp"

#include "cmd/app.hpp"
#include "cmd/profile_switch.hpp"
#include "config/config.hpp"
#include "core/lightweight.hpp"
#include "core/tray.hpp"
#include "feat/proxy.hpp"
#include "feat/proxy_select.hpp"
#include "feat/ruruv.hpp"
#include "feat/window.hpp"
#include "lib/window_manager.hpp"

namespace app_lib::tray_actions {

namespace asio = boost::asio;

namespace {

base::Status status_of(const cmd::CommandFailure& f) {
    return base::fail(f.detail);
}

}  // namespace

asio::awaitable<void> TrayActions::show_main_window() {
    (void)co_await windows_.show_main_window();
}

asio::awaitable<void> TrayActions::change_ruruv_mode(std::string mode) {
    (void)co_await feat::ruruv::change_ruruv_mode(components_.config, components_.tray,
                                                  components_.manager.client(), std::move(mode));
}

asio::awaitable<base::Status> TrayActions::switch_profile(std::string uid) {
    // Named: g++ 12 destroys a braced temporary argument of a coroutine twice.
    cmd::profile::ProfileSelection selection{.current = std::move(uid)};
    auto r = co_await cmd::profile::patch_profiles_config(profile_, std::move(selection));
    if (!r) co_return status_of(r.error());
    co_return base::Status{};
}

asio::awaitable<base::Status> TrayActions::switch_proxy_node(std::string group, std::string node) {
    return feat::profile::switch_proxy_node(components_.config, components_.manager.client(),
                                            std::move(group), std::move(node), false);
}

asio::awaitable<void> TrayActions::toggle_system_proxy() {
    (void)co_await feat::proxy::toggle_system_proxy(components_, desktop_, main_window_);
}

asio::awaitable<void> TrayActions::toggle_tun_mode() {
    (void)co_await feat::proxy::toggle_tun_mode(components_);
}

asio::awaitable<base::Status> TrayActions::copy_env() {
    return feat::proxy::copy_ruruv_env(components_.config, components_.manager.port(),
                                       *components_.manager.client(), clipboard_);
}

asio::awaitable<base::Status> TrayActions::open_dir(Dir dir) {
    std::expected<void, cmd::CommandFailure> r;
    if (dir == Dir::App) {
        r = co_await cmd::app::show_app_dir(opener_);
    } else if (dir == Dir::Core) {
        r = co_await cmd::app::show_core_dir(shell_, opener_);
    } else {
        r = co_await cmd::app::show_logs_dir(opener_);
    }
    if (!r) co_return status_of(r.error());
    co_return base::Status{};
}

asio::awaitable<void> TrayActions::restart_app() {
    return feat::ruruv::restart_app();
}

asio::awaitable<void> TrayActions::quit() {
    return feat::window::quit();
}

}  // namespace app_lib::tray_actions
