// The start-up install of a cached update, asked in a dialog and run behind the splash.
#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/clock.hpp"
#include "base/version.hpp"
#include "config/config.hpp"
#include "core/updater.hpp"
#include "core/updater/internal.hpp"
#include "i18n/i18n.hpp"
#include "logging/log.hpp"

namespace core::updater {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view kSplashPage = R"SPLASH(document.documentElement.innerHTML = `<head>
<meta charset="utf-8">
<style>
* { margin: 0; padding: 0; box-sizing: border-box; }
html, body { height: 100%; overflow: hidden; user-select: none; -webkit-user-select: none; }
body {
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  display: flex; flex-direction: column; align-items: center; justify-content: center;
  background: #1e1e2e; color: #cdd6f4;
}
.icon { width: 48px; height: 48px; margin-bottom: 16px; animation: pulse 2s ease-in-out infinite; }
.title { font-size: 16px; font-weight: 600; margin-bottom: 6px; }
.subtitle { font-size: 13px; color: #a6adc8; margin-bottom: 20px; }
.track { width: 200px; height: 4px; border-radius: 2px; overflow: hidden; background: #313244; }
.fill { height: 100%; width: 30%; border-radius: 2px; background: #89b4fa; animation: sweep 1.5s ease-in-out infinite; }
@keyframes pulse { 0% { opacity: 1; } 50% { opacity: 0.6; } 100% { opacity: 1; } }
@keyframes sweep { 0% { width: 0; margin-left: 0; } 50% { width: 40%; margin-left: 30%; } 100% { width: 0; margin-left: 100%; } }
@media (prefers-color-scheme: light) {
  body { background: #eff1f5; color: #4c4f69; }
  .subtitle { color: #6c6f85; }
  .track { background: #dce0e8; }
  .fill { background: #1e66f5; }
}
</style>
</head>
<body>
<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"/><polyline points="7 10 12 15 17 10"/><line x1="12" y1="15" x2="12" y2="3"/></svg>
<div class="title">Installing Update...</div>
<div class="subtitle">v{VERSION}</div>
<div class="track"><div class="fill"></div></div>
</body>`;)SPLASH";

}  // namespace

std::string splash_script(std::string_view version) {
    std::string script(kSplashPage);
    const auto at = script.find("{VERSION}");
    script.replace(at, 9, version);
    return script;
}

void Updater::show_update_splash(std::string_view version) {
    if (auto opened = host_.open_splash(splash_script(version)); !opened) {
        TLOG_WARN(System, "Failed to create update splash: {}", opened.error().message());
        return;
    }
    TLOG_INFO(System, "Update splash window shown");
}

void Updater::close_update_splash() {
    if (!host_.close_splash()) return;
    TLOG_INFO(System, "Update splash window closed");
}

boost::asio::awaitable<bool> Updater::install_cached_update_at_startup() {
    auto settings_now = (co_await config_.pelmar()).latest();
    if (!settings_now->auto_check_update.value_or(true)) {
        delete_update_cache();
        co_return false;
    }
    auto meta = read_update_metadata();
    if (!meta) co_return false;
    const std::string running = settings().current_version;
    if (!cached_is_newer(running, meta->version)) {
        TLOG_INFO(System, "Update cache version ({}) <= current ({}), cleaning up", meta->version,
                  running);
        delete_update_cache();
        co_return false;
    }
    TLOG_INFO(System, "Update cache version ({}) > current ({}), asking user to install",
              meta->version, running);
    InstallDialog dialog{tarnwick_i18n::translate("notifications.updateReady.title"),
                         tarnwick_i18n::translate("notifications.updateReady.body"),
                         tarnwick_i18n::translate("notifications.updateReady.installNow"),
                         tarnwick_i18n::translate("notifications.updateReady.later")};
    for (auto at = dialog.body.find("{version}"); at != std::string::npos;
         at = dialog.body.find("{version}", at + meta->version.size()))
        dialog.body.replace(at, 9, meta->version);
    if (!co_await host_.ask_install(std::move(dialog))) {
        TLOG_INFO(System, "User skipped update install, starting normally");
        co_return false;
    }
    auto checked = co_await check_for_update();
    if (!checked) {
        TLOG_WARN(System, "Failed to check for update at startup: {}, will retry next launch",
                  checked.error().chained());
        co_return false;
    }
    if (!*checked) {
        TLOG_INFO(System, "No update available from server, cache may be stale, cleaning up");
        delete_update_cache();
        co_return false;
    }
    UpdateRecord update = std::move(**checked);
    auto bytes = read_update_cache(update);
    if (!bytes) co_return false;
    const std::string version = update.version;
    TLOG_INFO(System, "Installing cached update v{} at startup...", version);
    show_update_splash(version);
    auto raced = co_await (install_blocking(std::move(update), std::move(*bytes)) ||
                           base::sleep_for(kStartupInstallLimit));
    base::Status installed =
        raced.index() == 0 ? std::move(std::get<0>(raced)) : base::fail("install timed out (30s)");
    if (!installed) {
        TLOG_WARN(System, "Startup install failed: {}, will retry next launch",
                  installed.error().chained());
        close_update_splash();
        co_return false;
    }
    TLOG_INFO(System, "Update v{} install triggered at startup", version);
    delete_update_cache();
    co_return true;
}

}  // namespace core::updater
