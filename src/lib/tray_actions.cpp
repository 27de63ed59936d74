#include "lib/tray_actions.hpp"

#include <memory>
#include <mutex>

#include "cmd/app.hpp"
#include "cmd/profile_switch.hpp"
#include "config/config.hpp"
#include "core/lightweight.hpp"
#include "core/tray.hpp"
#include "feat/proxy.hpp"
#include "feat/proxy_select.hpp"
#include "feat/ruruv.hpp"
#include "feat/window.hpp"
#include "shell/tray_host.hpp"

namespace app_lib::tray_actions {

namespace asio = boost::asio;

namespace {

base::Status status_of(const cmd::CommandFailure& f) {
    return base::fail(f.detail);
}

class Actions final : public core::tray::Actions {
  public:
    asio::awaitable<void> show_main_window() override {
        co_await core::lightweight::mediator->show_main_window();
    }
    asio::awaitable<void> change_ruruv_mode(std::string mode) override {
        (void)co_await feat::ruruv::change_ruruv_mode(std::move(mode));
    }
    asio::awaitable<base::Status> switch_profile(std::string uid) override {
        // Named: g++ 12 destroys a braced temporary argument of a coroutine twice.
        cmd::profile::ProfileSelection selection{.current = std::move(uid)};
        auto r = co_await cmd::profile::patch_profiles_config(std::move(selection));
        if (!r) co_return status_of(r.error());
        co_return base::Status{};
    }
    asio::awaitable<base::Status> switch_proxy_node(std::string group, std::string node) override {
        return feat::profile::switch_proxy_node(std::move(group), std::move(node), false);
    }
    asio::awaitable<void> toggle_system_proxy() override {
        (void)co_await feat::proxy::toggle_system_proxy();
    }
    asio::awaitable<void> toggle_tun_mode() override {
        (void)co_await feat::proxy::toggle_tun_mode();
    }
    asio::awaitable<base::Status> copy_env() override { return feat::proxy::copy_ruruv_env(); }
    asio::awaitable<base::Status> open_dir(Dir dir) override {
        std::expected<void, cmd::CommandFailure> r;
        if (dir == Dir::App) {
            r = co_await cmd::app::open_app_dir();
        } else if (dir == Dir::Core) {
            r = co_await cmd::app::open_core_dir();
        } else {
            r = co_await cmd::app::open_logs_dir();
        }
        if (!r) co_return status_of(r.error());
        co_return base::Status{};
    }
    asio::awaitable<void> restart_app() override { return feat::ruruv::restart_app(); }
    asio::awaitable<void> quit() override { return feat::window::quit(); }
};

}  // namespace

core::tray::Actions& application_actions() {
    static Actions actions;
    return actions;
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        core::tray::actions.install(application_actions());
        static std::unique_ptr<core::tray::Host> host = shell::tray::make_indicator_host();
        core::tray::host.install(*host);
    });
}

}  // namespace app_lib::tray_actions
