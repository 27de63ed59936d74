// Commands on the application itself: its directories, leaving and restarting it, its
// developer tools, the loopback tool, lightweight mode and the interface's icons.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "cmd/failure.hpp"
#include "core/updater.hpp"
#include "feat/icon.hpp"

namespace core::lightweight {
class Lightweight;
}
namespace platform {
class Opener;
}

namespace cmd::app {

// Shows the directory in the file manager through `opener` and waits for the outcome. The
// commands below do the same with their context's opener.
boost::asio::awaitable<std::expected<void, CommandFailure>> show_app_dir(platform::Opener& opener);
boost::asio::awaitable<std::expected<void, CommandFailure>> show_logs_dir(platform::Opener& opener);

// The app home as text; it need not exist.
std::expected<std::string, CommandFailure> get_app_dir();

boost::asio::awaitable<void> exit_app();

// What these commands need of the desktop shell; the application implements it.
class Desktop {
  public:
    virtual ~Desktop() = default;
    // Opens the main window's developer tools, or closes them when open. Fails where
    // the window has none (headless); no main window is no failure.
    virtual base::Status toggle_devtools() = 0;
    // The running executable's path.
    virtual base::Result<std::filesystem::path> executable_path() = 0;
};

// What these commands are handed: the lightweight mode, the updater the update commands
// run on, the desktop shell, and the opener the folders are shown with.
struct Context {
    core::lightweight::Lightweight& lightweight;
    core::updater::Updater& updater;
    Desktop& desktop;
    platform::Opener& opener;
};

boost::asio::awaitable<std::expected<void, CommandFailure>> open_app_dir(const Context& context);
boost::asio::awaitable<std::expected<void, CommandFailure>> open_logs_dir(const Context& context);

// Downloads (or takes from the cache) and installs the offered update of that version,
// reporting the download's progress.
boost::asio::awaitable<std::expected<core::updater::InstallUpdateOutcome, CommandFailure>>
install_update(const Context& context, std::string version,
               core::updater::DownloadEventSink on_event);
// Cancels a running install_update's check or download; nothing when none runs.
void cancel_update_download(const Context& context);
// Never fail; registered with the failure record like their neighbours.
boost::asio::awaitable<std::expected<void, CommandFailure>> restart_app();
boost::asio::awaitable<std::expected<void, CommandFailure>> entry_lightweight_mode(
    const Context& context);

// The loopback exemption tool exists only on Windows.
inline constexpr std::string_view kUwpUnavailable =
    "the loopback exemption tool is not available on this platform";
boost::asio::awaitable<std::expected<void, CommandFailure>> invoke_uwp_tool();

boost::asio::awaitable<std::expected<std::string, CommandFailure>> download_icon_cache(
    std::string url, std::string name);
boost::asio::awaitable<std::expected<std::string, CommandFailure>> copy_icon_file(
    std::string path, feat::icon::IconInfo icon_info);

boost::asio::awaitable<std::expected<void, CommandFailure>> open_core_dir(const Context& context);
// The same for whoever holds the desktop shell and the opener alone (the tray).
boost::asio::awaitable<std::expected<void, CommandFailure>> show_core_dir(Desktop& desktop,
                                                                          platform::Opener& opener);

std::expected<void, CommandFailure> open_devtools(const Context& context);

// The running executable's path as the system gives it.
base::Result<std::filesystem::path> read_executable_path();

}  // namespace cmd::app
