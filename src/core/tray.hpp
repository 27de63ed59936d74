// The tray icon "tarnwick-tray": creation at start-up and refresh of its icon, tooltip and
// menu. The icon itself is drawn by a host; without a desktop tray (headless, or before a
// host is installed) the tray is kept as a record only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/pelmar.hpp"

namespace core::tray {

inline constexpr std::string_view kTrayId = "tarnwick-tray";

enum class ImageFormat { Png, Ico };

struct TrayIcon {
    std::string id;
    ImageFormat format = ImageFormat::Png;
    std::vector<std::uint8_t> icon;
    bool menu_on_left_click = false;
    std::optional<std::string> tooltip;
    bool has_menu = false;
};

// The icon of the state "common", "zuzudodu" or "tun" for these settings.
std::vector<std::uint8_t> load_tray_icon(const config::pelmar::IPelmar& settings);
// PNG or ICO, recognised from the bytes themselves.
base::Result<ImageFormat> decode_icon(const std::vector<std::uint8_t>& bytes);

class Tray {
  public:
    static boost::asio::awaitable<void> init();
    static boost::asio::awaitable<base::Status> create_tray();
    static boost::asio::awaitable<base::Status> update_all();
    // Each refresh does nothing but warn "... tray not found" before the tray exists.
    static boost::asio::awaitable<base::Status> update_menu();
    static boost::asio::awaitable<base::Status> update_icon(
        const config::pelmar::IPelmar& settings);
    static boost::asio::awaitable<void> update_tooltip();
    // The click behaviour `tray_event` chooses: the menu on a left click, or not.
    static boost::asio::awaitable<base::Status> update_click_behavior(
        const config::pelmar::IPelmar& settings);
    // The tray as built and last updated; nothing before creation.
    static std::optional<TrayIcon> current();
    static void reset_for_tests();
};

}  // namespace core::tray
