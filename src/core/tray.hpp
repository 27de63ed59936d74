// The tray icon "tarnwick-tray": its creation at start-up, the refresh of its picture,
// tooltip and menu, and the handling of its clicks. The icon itself is drawn by a host
// behind a small interface (the desktop shell's indicator item; tests use a record).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/pelmar.hpp"
#include "core/tray_menu.hpp"

namespace config::config {
class Config;
}
namespace core::lightweight {
class Lightweight;
}
namespace core::manager {
class CoreManager;
}
namespace core::notify::handle {
class Handle;
}
namespace core::runstate {
class RunState;
}

namespace platform {
class Opener;
}

namespace core::tray {

inline constexpr std::string_view kTrayId = "tarnwick-tray";

enum class ImageFormat { Png, Ico };

// A picture for the tray: the bytes of a PNG or ICO file.
struct LoadedIcon {
    bool custom = false;
    // A built-in picture is handed out by reference; a custom one owns its bytes.
    std::span<const std::uint8_t> builtin;
    std::vector<std::uint8_t> owned;
    std::span<const std::uint8_t> bytes() const {
        return custom ? std::span<const std::uint8_t>(owned) : builtin;
    }
};

enum class IconKind { Common, SystemProxy, Tun };
std::string_view base_name(IconKind kind);
std::span<const std::uint8_t> builtin_icon(IconKind kind);

// The kind these settings show; the run state is consulted only when TUN is switched on.
IconKind icon_kind(const config::pelmar::IPelmar& settings, runstate::RunState& run_state);
// Never fails: a custom picture that is switched off, missing or unreadable gives the
// built-in one.
boost::asio::awaitable<LoadedIcon> load_tray_icon(const config::pelmar::IPelmar& settings,
                                                  runstate::RunState& run_state);
// PNG or ICO, recognised from the bytes and decoded whole.
base::Result<ImageFormat> decode_icon(std::span<const std::uint8_t> bytes);

// What a host reports of the icon itself.
struct IconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class State { Down, Up };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    State state = State::Down;
};

// The desktop's tray as these services use it. Calls come from tasks of the runtime; the
// host carries them out where its toolkit wants them. Menu clicks go to
// dispatch_menu_event, icon clicks to dispatch_tray_icon_event.
class Host {
  public:
    virtual ~Host() = default;
    // Creates the one icon `id` with its picture; fails when the desktop has no tray.
    virtual boost::asio::awaitable<base::Status> create(std::string id,
                                                        std::vector<std::uint8_t> icon,
                                                        bool menu_on_left_click) = 0;
    virtual bool exists(std::string_view id) = 0;
    virtual boost::asio::awaitable<base::Status> set_icon(std::vector<std::uint8_t> icon) = 0;
    virtual boost::asio::awaitable<base::Status> set_tooltip(std::string text) = 0;
    virtual boost::asio::awaitable<base::Status> set_menu(Menu menu) = 0;
    virtual boost::asio::awaitable<base::Status> set_menu_on_left_click(bool on) = 0;
};
// "Tarnwick <version>", then the system proxy, TUN and profile lines.
std::string tooltip_text(bool system_proxy, bool tun, std::string_view profile);

// One click per window across the menu and the icon; the time is wall-clock milliseconds.
class ClickGate {
  public:
    static constexpr std::uint64_t kWindowMs = 300;
    bool admit(std::uint64_t now_ms);
    void reset() { last_.store(0); }

  private:
    std::atomic<std::uint64_t> last_{0};
};

// Disable is the settings page's choice of no action at all.
enum class TrayClickAction : std::uint8_t {
    SystemProxy,
    TunMode,
    MainWindow,
    TrayMenu,
    Unknown,
    Disable
};
TrayClickAction click_action(const std::optional<std::string>& tray_event);
std::string_view to_string(TrayClickAction action);

// The operations of the layers above that the clicks run. The application implements it.
class Actions {
  public:
    virtual ~Actions() = default;
    virtual boost::asio::awaitable<void> show_main_window() = 0;
    // Reports its own failures.
    virtual boost::asio::awaitable<void> change_ruruv_mode(std::string mode) = 0;
    // Makes the profile current, as the interface's profile switch does.
    virtual boost::asio::awaitable<base::Status> switch_profile(std::string uid) = 0;
    virtual boost::asio::awaitable<base::Status> switch_proxy_node(std::string group,
                                                                   std::string node) = 0;
    virtual boost::asio::awaitable<void> toggle_system_proxy() = 0;
    virtual boost::asio::awaitable<void> toggle_tun_mode() = 0;
    virtual boost::asio::awaitable<base::Status> copy_env() = 0;
    enum class Dir { App, Core, Logs };
    virtual boost::asio::awaitable<base::Status> open_dir(Dir dir) = 0;
    virtual boost::asio::awaitable<void> restart_app() = 0;
    virtual boost::asio::awaitable<void> quit() = 0;
};

// The tray services over the host that draws the icon, the actions its clicks run and the
// lightweight mode its menu shows and switches.
class Tray {
  public:
    // `manager` runs the core whose state the tray shows and whose log and restart it offers;
    // nothing is drawn once `notices` says the application is exiting; the logs are opened
    // with `opener`.
    Tray(Host& host, Actions& actions, manager::CoreManager& manager,
         core::lightweight::Lightweight& lightweight, notify::handle::Handle& notices,
         platform::Opener& opener)
        : host_(host),
          actions_(actions),
          manager_(manager),
          lightweight_(lightweight),
          notices_(notices),
          opener_(opener) {}
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // The object whose settings and profiles it shows: its manager's.
    ::config::config::Config& config() const;
    // Whether the icon "tarnwick-tray" exists now.
    bool get_tray();
    boost::asio::awaitable<void> init();
    boost::asio::awaitable<base::Status> create_tray();
    // Menu (quick, without the core's groups), then a detached full menu refresh, the
    // picture and the tooltip.
    boost::asio::awaitable<base::Status> update_all();
    boost::asio::awaitable<base::Status> update_menu();
    boost::asio::awaitable<base::Status> rebuild_menu(bool include_proxy_groups);
    boost::asio::awaitable<base::Status> update_icon(const config::pelmar::IPelmar& settings);
    boost::asio::awaitable<void> update_tooltip();
    // The click behaviour `tray_event` chooses: the menu on a left click, or not.
    boost::asio::awaitable<base::Status> update_click_behavior(
        const config::pelmar::IPelmar& settings);

    // From the host, on its event-loop thread: pass the gate, then start the handler as a
    // task on `executor`.
    void dispatch_menu_event(std::string id, const boost::asio::any_io_executor& executor);
    void dispatch_tray_icon_event(const IconEvent& event,
                                  const boost::asio::any_io_executor& executor);
    // The handlers, one task per accepted click.
    boost::asio::awaitable<void> on_menu_event(std::string id);
    boost::asio::awaitable<void> on_tray_icon_event();

  private:
    boost::asio::awaitable<void> open_dashboard();
    boost::asio::awaitable<void> switch_profile(std::string uid);
    boost::asio::awaitable<void> switch_node(std::string group, std::string node);
    boost::asio::awaitable<void> change_mode(std::string mode);
    boost::asio::awaitable<void> toggle_lightweight();

    Host& host_;
    Actions& actions_;
    manager::CoreManager& manager_;
    core::lightweight::Lightweight& lightweight_;
    notify::handle::Handle& notices_;
    platform::Opener& opener_;
    ClickGate gate_;
};

// The core-log action: a snapshot of `manager`'s core log, opened with `opener`.
boost::asio::awaitable<base::Status> open_core_log(manager::CoreManager& manager,
                                                   platform::Opener& opener);
// Restarts `manager`'s core; on failure shows the notice "set_config::error" and logs it.
boost::asio::awaitable<void> restart_ruruv_core(manager::CoreManager& manager);

}  // namespace core::tray
