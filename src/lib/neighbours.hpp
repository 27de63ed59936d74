// The composition root's side of every seam: the implementations through which each
// module reaches its surroundings. The application object owns one of each and installs
// them for its lifetime; tests use some of them as the real thing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/yaml.hpp"
#include "cmd/app.hpp"
#include "cmd/pelmar.hpp"
#include "cmd/system.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/pelmar_file.hpp"
#include "config/profiles.hpp"
#include "config/profiles_selection.hpp"
#include "core/auto_backup.hpp"
#include "core/autostart.hpp"
#include "core/hotkey.hpp"
#include "core/lightweight.hpp"
#include "core/manager/config.hpp"
#include "core/manager/env.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/notify/desktop.hpp"
#include "core/notify/handle.hpp"
#include "core/port.hpp"
#include "core/runstate/state.hpp"
#include "core/service/road.hpp"
#include "core/sysopt/state.hpp"
#include "core/timer.hpp"
#include "core/tray.hpp"
#include "core/validate.hpp"
#include "feat/backup.hpp"
#include "feat/profile.hpp"
#include "feat/proxy.hpp"
#include "feat/tun.hpp"
#include "feat/window.hpp"
#include "generate/ports.hpp"
#include "generate/runtime.hpp"
#include "lib/app_init.hpp"
#include "lib/config_init.hpp"
#include "lib/event_handlers.hpp"
#include "lib/hotkeys.hpp"
#include "lib/init.hpp"
#include "lib/resolve/resolve.hpp"
#include "lib/resolve/scheme.hpp"
#include "lib/resolve/window.hpp"
#include "lib/server.hpp"
#include "lib/startup_report.hpp"
#include "lib/tray_actions.hpp"
#include "lib/window_manager.hpp"
#include "logging/log.hpp"
#include "logging/pipeline.hpp"
#include "netveil/windows.hpp"
#include "platform/capabilities.hpp"
#include "platform/elevation.hpp"
#include "platform/process_sidecar.hpp"
#include "shell/app.hpp"
#include "shell/desktop_ops.hpp"
#include "shell/main_thread.hpp"
#include "shell/manifest.hpp"
#include "shell/plugins/autostart.hpp"
#include "utils/dirs.hpp"
#include "utils/network.hpp"
#include "utils/yaml_transform.hpp"

namespace core::manager {
class CoreManager;
}  // namespace core::manager

namespace app_lib::neighbours {

// ---- utils ----

// Lightweight mode's main window: destroyed, made and shown again, and listened to.
// The timer is the one built after the window; it is started only once it is.
std::unique_ptr<core::lightweight::Mediator> make_lightweight_window(
    window_manager::WindowManager& windows, core::timer::Timer& timer);

// What the leaf helpers need from above: the interface's notices, the configured mixed
// port and the operating system's proxy setting, and the core's running mode.
class UtilsNeighbours final : public utils::help::Notices,
                              public utils::network::ProxySources,
                              public utils::dirs::CoreRunMode {
  public:
    // The manager is built after it; read only once the application runs.
    UtilsNeighbours(const core::manager::CoreManager& manager,
                    core::notify::handle::Handle& notices,
                    netveil::windows::ProxySettings& desktop_proxy) noexcept
        : manager_(manager), notices_(notices), desktop_proxy_(desktop_proxy) {}
    void notice_message(std::string_view status, std::string message) override;
    boost::asio::awaitable<std::uint16_t> mixed_port() override;
    base::Result<utils::network::SystemProxy> system_proxy() override;
    bool through_service() const override;

  private:
    const core::manager::CoreManager& manager_;
    core::notify::handle::Handle& notices_;
    netveil::windows::ProxySettings& desktop_proxy_;
};

// ---- config ----

class ConfigAnnouncer final : public config::announce::Announcer {
  public:
    ConfigAnnouncer(core::notify::handle::Handle& notices, core::tray::Tray& tray) noexcept
        : notices_(notices), tray_(tray) {}
    void notice_message(std::string_view status, std::string message) override {
        notices_.notice_message(status, std::move(message));
    }
    void queue_refresh(config::announce::RefreshKind kind) override {
        notices_.queue_refresh(kind);
    }
    boost::asio::awaitable<base::Status> update_tray_menu() override { return tray_.update_all(); }

  private:
    core::notify::handle::Handle& notices_;
    core::tray::Tray& tray_;
};

// ---- core ----

// The core manager's configuration side over the global configuration object, with the
// cores in `core_dir`. Its configuration update is the manager's own, so it is built with
// the manager it serves.
class ManagerConfiguration final : public core::manager::Configuration {
  public:
    ManagerConfiguration(core::manager::CoreManager& manager, config::config::Config& config,
                         platform::sidecar::SearchDir core_dir)
        : manager_(manager), config_(config), core_dir_(std::move(core_dir)) {}
    config::config::Config& config() override { return config_; }
    core::manager::CoreSettings settings() override;
    const platform::sidecar::SearchDir& core_dir() override { return core_dir_; }
    boost::asio::awaitable<std::shared_ptr<void>> lock_config_change() override;
    void commit_runtime(config::runtime::IRuntime next) override;
    boost::asio::awaitable<base::Status> disable_tun_and_save() override;
    boost::asio::awaitable<base::Status> store_core_name(std::string name) override;
    boost::asio::awaitable<base::Status> update_config() override;
    boost::asio::awaitable<void> wait_for_selection_restore() override;

  private:
    core::manager::CoreManager& manager_;
    config::config::Config& config_;
    const platform::sidecar::SearchDir core_dir_;
};

// Run-state changes go to the interface; the administrator flag is the process's own once
// the application exists.
class RunStatePublisher final : public core::runstate::Publisher {
  public:
    RunStatePublisher(feat::executor::Components effects, cmd::system::PlatformRecord& platform,
                      core::notify::handle::Handle& notices)
        : effects_(effects), platform_(platform), notices_(notices) {}
    void tun_check() override {
        base::runtime().spawn(feat::tun::disable_tun_if_unsupported(effects_));
    }
    void to_interface(std::string_view mode_text, const nlohmann::ordered_json& view) override {
        if (notices_.try_app() == nullptr) return;
        // The diagnostic export reads the running mode from the system information.
        if (auto platform = platform_.get()) platform->set_running_mode(mode_text);
        notices_.send_event({"pelmar://run-state-changed", view});
    }
    std::optional<bool> is_admin() override {
        if (notices_.try_app() == nullptr) return std::nullopt;
        return platform::is_elevated();
    }
    boost::asio::awaitable<base::Status> refresh_tray() override {
        return effects_.tray.update_all();
    }
    bool core_net_admin() override {
        auto command = platform::sidecar::command_for(effects_.manager.configuration().core_dir(),
                                                      effects_.manager.core_name());
        if (!command) return false;
        auto permitted = platform::capabilities::permits_net_admin(command->program);
        if (!permitted) {
            TLOG_DEBUG(Core, "{}", permitted.error().chained());
            return false;
        }
        return *permitted;
    }
    std::string core_name() override { return effects_.manager.core_name(); }

  private:
    // The manager whose state is published, the turning off of TUN (a settings change) and
    // the tray's refresh.
    feat::executor::Components effects_;
    cmd::system::PlatformRecord& platform_;
    core::notify::handle::Handle& notices_;
};

// The clipboard, the developer tools and the executable's path, for the commands.
class DesktopCommands final : public cmd::app::Desktop, public cmd::system::Clipboard {
  public:
    base::Status toggle_devtools() override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) return {};
        return shell::toggle_devtools(*app, "main");
    }
    // Read once: the executable does not move while it runs.
    base::Result<std::filesystem::path> executable_path() override {
        std::call_once(exe_once_, [this] { exe_ = cmd::app::read_executable_path(); });
        return exe_;
    }
    base::Status write_text(const std::string& text) override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) return base::fail("the clipboard is not available yet");
        return shell::write_clipboard_text(*app, text);
    }

  private:
    std::once_flag exe_once_;
    base::Result<std::filesystem::path> exe_ = base::fail("not read");
};

// Whether the main window shows, asked on the main thread where the windows live.
class MainWindowProbe final : public feat::proxy::MainWindow {
  public:
    bool visible() override {
        if (app_init::app_handle() == nullptr) return false;
        std::promise<window_manager::WindowState> state;
        auto answer = state.get_future();
        shell::App::run_on_main(
            [&state] { state.set_value(window_manager::get_main_window().second); });
        const auto s = answer.get();
        return s == window_manager::WindowState::VisibleFocused ||
               s == window_manager::WindowState::VisibleUnfocused;
    }
};

// Lightweight mode's main window: destroyed (the tray and the core stay), made and shown
// again, and its close and focus events listened to for the automatic mode.
class LightweightWindow final : public core::lightweight::Mediator {
  public:
    LightweightWindow(window_manager::WindowManager& windows, core::timer::Timer& timer) noexcept
        : windows_(windows), timer_(timer) {}
    void destroy_main_window() override { window_manager::destroy_main_window(); }
    boost::asio::awaitable<void> show_main_window() override {
        (void)co_await windows_.show_main_window();
    }
    std::optional<std::uint32_t> listen(core::lightweight::ListenerKind kind,
                                        std::function<void()> handler) override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) return std::nullopt;
        using Kind = shell::WindowEvent::Kind;
        std::function<std::optional<std::uint32_t>()> job = [app, kind,
                                                             handler = std::move(handler)] {
            if (kind == core::lightweight::ListenerKind::Close)
                return app->listen_window(shell::manifest::kMainWindowLabel, Kind::CloseRequested,
                                          [handler](const shell::WindowEvent&) { handler(); });
            // Gaining the focus only; losing it says nothing to the timer.
            return app->listen_window(shell::manifest::kMainWindowLabel, Kind::Focused,
                                      [handler](const shell::WindowEvent& e) {
                                          if (e.focused) handler();
                                      });
        };
        return on_main_now(std::move(job));
    }
    void unlisten(std::uint32_t id) override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) return;
        std::function<bool()> job = [app, id] {
            app->unlisten_window(id);
            return true;
        };
        (void)on_main_now(std::move(job));
    }
    boost::asio::awaitable<void> init_timer() override { co_await timer_.init(); }
    boost::asio::any_io_executor task_executor() override {
        return base::runtime().task_executor();
    }

  private:
    static constexpr std::chrono::seconds kMainThreadWait{5};
    window_manager::WindowManager& windows_;
    core::timer::Timer& timer_;
    // Listeners live on the main thread: run there, or from elsewhere wait for it.
    template <class T>
    static T on_main_now(std::function<T()> job) {
        if (shell::is_main_thread()) return job();
        auto done = std::make_shared<std::promise<T>>();
        auto result = done->get_future();
        shell::App::run_on_main([done, job = std::move(job)] { done->set_value(job()); });
        // A loop that has ended answers nothing.
        if (result.wait_for(kMainThreadWait) != std::future_status::ready) return T{};
        return result.get();
    }
};

// ---- feat ----

// Leaving the application: the core, the drafts, the local server and the desktop shell.
class Leaving final : public feat::window::Mediator {
  public:
    Leaving(core::manager::CoreManager& manager, config::config::Config& config,
            server::InstanceServer& server)
        : manager_(manager), config_(config), server_(server) {}
    void set_exiting(bool exiting) override { manager_.notice_handle().set_exiting(exiting); }
    boost::asio::awaitable<base::Status> stop_core() override {
        return core::manager::lifecycle::stop_core(manager_);
    }
    boost::asio::awaitable<void> save_drafts() override { return config_.apply_all_and_save(); }
    void stop_server() override { server_.shutdown_embedded_server(); }
    bool request_exit(int code) override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) return false;
        app->exit(code);
        return true;
    }
    void request_restart() override { app_init::require_app_handle().restart(); }
    void exit_now(int code) override {
        logging::flush();
        std::_Exit(code);
    }

  private:
    core::manager::CoreManager& manager_;
    config::config::Config& config_;
    server::InstanceServer& server_;
};

// ---- lib ----

// The PAC URL names the embedded server's port.
class ProxySurroundings final : public core::sysopt::Surroundings {
  public:
    explicit ProxySurroundings(server::InstanceServer& server) noexcept : server_(server) {}
    std::optional<std::uint16_t> embedded_server_port() override {
        return server_.embedded_server_port();
    }

  private:
    server::InstanceServer& server_;
};

// The start-up registration the settings ask for is the autostart plugin's entry.
class AutostartRegistration final : public core::autostart::Registration {
  public:
    AutostartRegistration() : plugin_(std::string(utils::dirs::kAppIdentifier), self_exe()) {}
    base::Status enable() override { return plugin_.enable(); }
    base::Status disable() override { return plugin_.disable(); }
    bool is_enabled() override { return plugin_.is_enabled(); }
    bool runs_this_executable() override { return plugin_.runs_this_executable(); }

  private:
    static std::filesystem::path self_exe() {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/self/exe", ec);
    }
    shell::plugins::AutostartPlugin plugin_;
};

}  // namespace app_lib::neighbours
