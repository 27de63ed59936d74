// What the tray's clicks run in the layers above the tray.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cmd/app.hpp"
#include "cmd/profile.hpp"
#include "core/notify/desktop.hpp"
#include "core/tray.hpp"
#include "feat/executor.hpp"
#include "feat/proxy.hpp"
#include "lib/window_manager.hpp"

namespace app_lib::tray_actions {

class TrayActions final : public core::tray::Actions {
  public:
    TrayActions(window_manager::WindowManager& windows, const cmd::profile::Context& profile,
                feat::executor::Components components, core::notify::desktop::Desktop& desktop,
                cmd::app::Desktop& shell, feat::proxy::Clipboard& clipboard,
                feat::proxy::MainWindow& main_window, platform::Opener& opener) noexcept
        : windows_(windows),
          profile_(profile),
          components_(components),
          desktop_(desktop),
          shell_(shell),
          clipboard_(clipboard),
          main_window_(main_window),
          opener_(opener) {}
    boost::asio::awaitable<void> show_main_window() override;
    boost::asio::awaitable<void> change_ruruv_mode(std::string mode) override;
    boost::asio::awaitable<base::Status> switch_profile(std::string uid) override;
    boost::asio::awaitable<base::Status> switch_proxy_node(std::string group,
                                                           std::string node) override;
    boost::asio::awaitable<void> toggle_system_proxy() override;
    boost::asio::awaitable<void> toggle_tun_mode() override;
    boost::asio::awaitable<base::Status> copy_env() override;
    boost::asio::awaitable<base::Status> open_dir(Dir dir) override;
    boost::asio::awaitable<void> restart_app() override;
    boost::asio::awaitable<void> quit() override;

  private:
    window_manager::WindowManager& windows_;
    const cmd::profile::Context& profile_;
    feat::executor::Components components_;
    core::notify::desktop::Desktop& desktop_;
    // The core folder's place, the environment copy's destination, and whether a failed
    // switch shows in the window.
    cmd::app::Desktop& shell_;
    feat::proxy::Clipboard& clipboard_;
    feat::proxy::MainWindow& main_window_;
    // The folders are shown with it.
    platform::Opener& opener_;
};

}  // namespace app_lib::tray_actions
