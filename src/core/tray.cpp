#include "core/tray.hpp"

#include <mutex>

#include "config/config.hpp"
#include "core/notify/handle.hpp"
#include "i18n/i18n.hpp"
#include "logging/log.hpp"

namespace core::tray {

namespace {

std::mutex g_mutex;
std::optional<TrayIcon> g_tray;

// A 1x1 PNG: the built-in icon until the icon set is embedded.
const std::vector<std::uint8_t>& builtin_icon() {
    static const std::vector<std::uint8_t> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0x60, 0x60, 0x60, 0xf8, 0x0f, 0x00, 0x01, 0x04, 0x01, 0x00, 0x5f, 0xe5,
        0xc3, 0x4b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return png;
}

}  // namespace

std::vector<std::uint8_t> load_tray_icon(const config::pelmar::IPelmar&) {
    return builtin_icon();
}

base::Result<ImageFormat> decode_icon(const std::vector<std::uint8_t>& b) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (b.size() >= 8 && std::equal(std::begin(png), std::end(png), b.begin()))
        return ImageFormat::Png;
    if (b.size() >= 6 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 && (b[4] | b[5]) != 0)
        return ImageFormat::Ico;
    return base::fail("The image format could not be determined");
}

boost::asio::awaitable<void> Tray::init() {
    if (notify::handle::Handle::is_exiting()) {
        TLOG_DEBUG(Tray, "应用正在退出，跳过托盘初始化");
        co_return;
    }
    if (auto st = co_await create_tray(); !st) {
        TLOG_WARN(
            Tray,
            "System tray creation failed: {}, Application will continue running without tray icon",
            st.error().message());
    } else {
        TLOG_INFO(Tray, "System tray created successfully");
    }
}

boost::asio::awaitable<base::Status> Tray::create_tray() {
    (void)notify::handle::Handle::app_handle();
    if (notify::handle::Handle::is_exiting()) {
        TLOG_DEBUG(Tray, "应用正在退出，跳过托盘创建");
        co_return base::Status{};
    }
    TLOG_INFO(Tray, "正在从AppHandle创建系统托盘");
    auto settings = (co_await config::config::pelmar()).committed();
    TrayIcon tray;
    tray.id = std::string(kTrayId);
    tray.icon = load_tray_icon(*settings);
    auto format = decode_icon(tray.icon);
    if (!format) co_return base::fail(format.error());
    tray.format = *format;
    tray.menu_on_left_click = settings->tray_event && *settings->tray_event == "tray_menu";
    std::lock_guard lock(g_mutex);
    g_tray = std::move(tray);
    co_return base::Status{};
}

boost::asio::awaitable<base::Status> Tray::update_all() {
    auto settings = (co_await config::config::pelmar()).latest();
    {
        std::lock_guard lock(g_mutex);
        if (!g_tray) co_return base::failf("tray {} not found", kTrayId);
        g_tray->icon = load_tray_icon(*settings);
        g_tray->tooltip = "Tarnwick";
        g_tray->has_menu = true;
    }
    co_return base::Status{};
}

std::optional<TrayIcon> Tray::current() {
    std::lock_guard lock(g_mutex);
    return g_tray;
}

void Tray::reset_for_tests() {
    std::lock_guard lock(g_mutex);
    g_tray.reset();
}

}  // namespace core::tray
