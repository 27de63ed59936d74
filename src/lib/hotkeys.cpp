#include "lib/hotkeys.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/runtime.hpp"
#include "config/config.hpp"
#include "core/hotkey.hpp"
#include "core/notify/notification.hpp"
#include "feat/config.hpp"
#include "feat/profile.hpp"
#include "feat/proxy.hpp"
#include "feat/ruruv.hpp"
#include "feat/window.hpp"
#include "lib/app_init.hpp"
#include "lib/window_manager.hpp"
#include "shell/app.hpp"
#include "shell/desktop.hpp"
#include "shell/main_thread.hpp"
#include "shell/manifest.hpp"

namespace app_lib::hotkeys {

namespace asio = boost::asio;
namespace hotkey = core::hotkey;

namespace {

// The desktop's key grabs, one per shortcut, whatever text named it.
class DesktopFacility final : public hotkey::Facility {
  public:
    asio::awaitable<bool> is_registered(std::string key) override {
        auto keys = shell::parse_accelerator(key);
        if (!keys) co_return false;
        std::lock_guard lock(mutex_);
        co_return ids_.contains(*keys);
    }

    asio::awaitable<base::Status> register_shortcut(std::string key, Handler handler) override {
        auto keys = shell::parse_accelerator(key);
        if (!keys) co_return base::fail(keys.error());
        shell::App* app = app_init::app_handle();
        if (app == nullptr) co_return base::fail("the desktop is not ready yet");
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            id = next_id_++;
            ids_[*keys] = id;
        }
        const hotkey::Shortcut shortcut{
            fmt::format("HotKey {{ keys: {}, id: {} }}", shell::accelerator_text(*keys), id),
            shell::is_letter_q(*keys)};
        // A named function: g++ 12 frees a lambda built inside co_await twice.
        std::function<void(bool)> on_key = [handler = std::move(handler), shortcut](bool pressed) {
            handler(shortcut,
                    pressed ? hotkey::ShortcutState::Pressed : hotkey::ShortcutState::Released);
        };
        auto st = co_await app->desktop().grab_keys(*keys, std::move(on_key));
        if (!st) {
            std::lock_guard lock(mutex_);
            if (auto it = ids_.find(*keys); it != ids_.end() && it->second == id) ids_.erase(it);
        }
        co_return st;
    }

    asio::awaitable<base::Status> unregister(std::string key) override {
        auto keys = shell::parse_accelerator(key);
        if (!keys) co_return base::fail(keys.error());
        {
            std::lock_guard lock(mutex_);
            if (ids_.erase(*keys) == 0) co_return base::Status{};
        }
        if (shell::App* app = app_init::app_handle()) co_await app->desktop().release_keys(*keys);
        co_return base::Status{};
    }

    base::Status unregister_all() override {
        std::map<shell::Accelerator, std::uint64_t> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(ids_);
        }
        shell::App* app = app_init::app_handle();
        if (app == nullptr || all.empty()) return {};
        // The grabs belong to the main thread; they are released there, in order.
        for (const auto& [keys, id] : all) {
            auto release = [app, keys]() -> asio::awaitable<void> {
                co_await app->desktop().release_keys(keys);
            };
            base::runtime().spawn(release());
        }
        return {};
    }

  private:
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<shell::Accelerator, std::uint64_t> ids_;
};

std::optional<hotkey::MainWindowView> view_now() {
    auto [window, state] = window_manager::get_main_window();
    if (window == nullptr) return std::nullopt;
    const shell::WindowStatus s = window->status();
    return hotkey::MainWindowView{s.visible && !s.minimized, s.focused};
}

// Flips one switch through the settings transaction, declaring which way it goes.
asio::awaitable<base::Status> flip(feat::executor::Components components,
                                   std::optional<bool> config::pelmar::IPelmar::*field, bool to) {
    config::pelmar::IPelmar patch;
    patch.*field = to;
    co_return co_await feat::config::patch_pelmar(components, std::move(patch), false);
}

asio::awaitable<bool> committed(config::config::Config& config,
                                std::optional<bool> config::pelmar::IPelmar::*field) {
    auto* global = co_await config.records();
    co_return ((*global->pelmar.committed()).*field).value_or(false);
}

class Functions final : public hotkey::Surroundings {
  public:
    Functions(window_manager::WindowManager& windows, feat::profile::CoreApply& core,
              feat::executor::Components components) noexcept
        : windows_(windows), core_(core), components_(components) {}
    std::optional<hotkey::MainWindowView> main_window_now() override { return view_now(); }
    asio::awaitable<std::optional<hotkey::MainWindowView>> main_window() override {
        if (app_init::app_handle() == nullptr) co_return std::nullopt;
        std::function<std::optional<hotkey::MainWindowView>()> job = view_now;
        co_return co_await shell::on_main<std::optional<hotkey::MainWindowView>>(std::move(job));
    }
    asio::awaitable<void> toggle_dashboard() override {
        return windows_.toggle_dashboard(components_.lightweight);
    }
    asio::awaitable<void> change_ruruv_mode(std::string mode) override {
        (void)co_await feat::ruruv::change_ruruv_mode(
            components_.config, components_.tray, components_.manager.client(), std::move(mode));
    }
    asio::awaitable<std::optional<bool>> toggle_system_proxy() override {
        const bool was =
            co_await committed(components_.config, &config::pelmar::IPelmar::enable_system_proxy);
        using core::notify::notification::FailedOperation;
        const FailedOperation op =
            was ? FailedOperation::SystemProxyDisable : FailedOperation::SystemProxyEnable;
        auto st = co_await core::notify::notification::with_notification_scope(
            components_.manager.system_proxy().failures(), op,
            flip(components_, &config::pelmar::IPelmar::enable_system_proxy, !was));
        if (!st) co_return std::nullopt;
        co_return !was;
    }
    // The switch as the settings hold it afterwards: the TUN checks may have turned it off.
    asio::awaitable<bool> toggle_tun_mode() override {
        return feat::proxy::toggle_tun_mode(components_);
    }
    asio::awaitable<void> entry_lightweight_mode() override {
        (void)co_await components_.lightweight.entry_lightweight_mode();
    }
    asio::awaitable<base::Result<core::validate::ValidationOutcome>> enhance_profiles() override {
        return feat::profile::enhance_profiles(core_);
    }
    asio::awaitable<void> quit() override { return feat::window::quit(); }

  private:
    window_manager::WindowManager& windows_;
    feat::profile::CoreApply& core_;
    feat::executor::Components components_;
};

}  // namespace

std::unique_ptr<core::hotkey::Facility> make_facility() {
    return std::make_unique<DesktopFacility>();
}

std::unique_ptr<core::hotkey::Surroundings> make_surroundings(
    window_manager::WindowManager& windows, feat::profile::CoreApply& core,
    feat::executor::Components components) {
    return std::make_unique<Functions>(windows, core, components);
}

}  // namespace app_lib::hotkeys
