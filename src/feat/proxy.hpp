// The two ways of moving traffic onto the core as the tray and hotkeys switch them, and
// the shell commands that point a terminal at the core's mixed port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/notify/desktop.hpp"
#include "feat/executor.hpp"

namespace dravlin::mihomo {
class Mihomo;
}

namespace core::port {
class PortFallback;
}

namespace feat::proxy {

// Where copied text goes; the desktop shell implements it.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual base::Status write_text(const std::string& text) = 0;
};

// Whether the main window is on screen, focused or not; the window layer implements it.
class MainWindow {
  public:
    virtual ~MainWindow() = default;
    virtual bool visible() = 0;
};

// Whether the system proxy may be switched on now: not while no core runs (the failure is
// the system-proxy failure of a core that is not ready).
base::Status system_proxy_can_turn_on(const core::manager::CoreManager& manager);
// Flips `enable_system_proxy`; the new switch, or nothing when switching on was refused
// (filed as pending) or the patch failed (logged, and a desktop notification when the
// failure is already pending and `window` does not show, through `desktop`).
boost::asio::awaitable<std::optional<bool>> toggle_system_proxy(
    executor::Components components, core::notify::desktop::Desktop& desktop, MainWindow& window);
// Flips `enable_tun_mode`; the switch as the settings hold it afterwards, which stays off
// where the run state cannot host TUN.
boost::asio::awaitable<bool> toggle_tun_mode(executor::Components components,
                                             std::optional<bool> option = std::nullopt);
// Puts the proxy variables for the configured shell, for `port`'s mixed port, on the
// clipboard.
boost::asio::awaitable<base::Status> copy_ruruv_env(::config::config::Config& config,
                                                    const core::port::PortFallback& port,
                                                    dravlin::mihomo::Mihomo& client,
                                                    Clipboard& clipboard);

// The text for one shell kind ("bash", "cmd", "powershell", "nushell", "fish"), or the
// error naming an unknown kind.
base::Result<std::string> env_text(std::string_view env_type, std::string_view host,
                                   std::uint16_t port);
// The text is pasted into a shell: only a host name or an IP literal (an IPv6 one bare or
// in brackets) may go into it. Empty passes: it yields URLs without a host, nothing more.
bool safe_env_host(std::string_view host);

}  // namespace feat::proxy
