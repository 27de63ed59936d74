#include "lib/resolve/window.hpp"

#include <fmt/format.h>

#include <functional>
#include <utility>

#include "config/config.hpp"
#include "core/tray.hpp"
#include "lib/app_init.hpp"
#include "lib/bridge_url.hpp"
#include "lib/resolve/window_size.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"
#include "shell/desktop_ops.hpp"
#include "shell/main_thread.hpp"
#include "shell/manifest.hpp"
#include "shell/plugins/window_state.hpp"
#include "utils/dirs.hpp"

namespace app_lib::resolve::window {

namespace {

// Runs in the page before its own code; reads the two globals set above it.
constexpr const char* kBodyScript = R"JS(    (function () {
      var tag = "[Tarnwick]";
      console.log(tag, "窗口初始化脚本开始执行");
      var darkBg = "#2E303D";
      var lightBg = "#F5F5F5";
      try {
        var colors = window.__PELMAR_INITIAL_THEME_COLORS;
        if (colors && typeof colors === "object" && typeof colors.darkBg === "string" &&
            typeof colors.lightBg === "string") {
          darkBg = colors.darkBg;
          lightBg = colors.lightBg;
        }
      } catch (e) {
        console.warn("读取初始主题颜色失败:", e);
      }
      var prefersDark = false;
      try {
        prefersDark = !!(window.matchMedia &&
          window.matchMedia("(prefers-color-scheme: dark)").matches);
      } catch (e) {
        console.warn("读取系统主题失败:", e);
      }
      var mode = typeof window.__PELMAR_INITIAL_THEME_MODE === "string"
        ? window.__PELMAR_INITIAL_THEME_MODE : "system";
      var theme = mode === "dark" ? "dark" : mode === "light" ? "light"
        : (prefersDark ? "dark" : "light");
      var bg = theme === "dark" ? darkBg : lightBg;
      var text = theme === "dark" ? "#ffffff" : "#333";
      var root = document.documentElement;
      root.setAttribute("data-theme", theme);
      root.style.setProperty("--bg-color", bg);
      root.style.setProperty("--text-color", text);
      root.style.colorScheme = theme;
      root.style.color = text;
      var paintBody = function () {
        if (document.body) document.body.style.color = text;
      };
      if (document.readyState !== "loading") {
        paintBody();
      } else {
        document.addEventListener("DOMContentLoaded", paintBody, { once: true });
      }
      try {
        window.localStorage.setItem("pelmar-theme-mode-cache", theme);
      } catch (e) {
        console.warn("缓存主题模式失败:", e);
      }
      console.log(tag, "窗口初始化脚本执行完成");
    })();)JS";

}  // namespace

ThemeChoice choose_theme(const std::optional<std::string>& theme_mode,
                         const std::optional<bool>& system_light) {
    if (theme_mode == "dark") return {"dark", shell::WindowTheme::Dark, kDarkBackground};
    if (theme_mode == "light") return {"light", shell::WindowTheme::Light, kLightBackground};
    // Unknown counts as dark, like an unreadable preference.
    return {"system", std::nullopt,
            system_light.value_or(false) ? kLightBackground : kDarkBackground};
}

std::string initialization_script(const std::string& mode) {
    return fmt::format(
        "\n    window.__PELMAR_INITIAL_THEME_MODE = \"{}\";\n"
        "    window.__PELMAR_INITIAL_THEME_COLORS = {{\n"
        "        darkBg: \"{}\",\n"
        "        lightBg: \"{}\",\n"
        "    }};\n"
        "\n{}\n",
        mode, kDarkBackground, kLightBackground, kBodyScript);
}

shell::WindowConfig main_window_config(const std::optional<std::string>& start_page) {
    shell::WindowConfig c;
    c.label = std::string(shell::manifest::kMainWindowLabel);
    c.title = "Tarnwick";
    c.path = start_page.value_or("/");
    c.width = 940;
    c.height = 700;
    c.min_width = 520;
    c.min_height = 520;
    c.visible = false;
    c.show_when_loaded = true;
    c.icon_name = std::string(utils::dirs::kAppIdentifier);
    c.icon_png = core::tray::builtin_icon(core::tray::IconKind::Common);
    return c;
}

boost::asio::awaitable<bool> create_main_window(config::config::Config& settings_source,
                                                bool should_create) {
    TLOG_DEBUG(Window, "开始创建主窗口, should_create={}", should_create);
    if (!should_create) co_return false;
    auto settings = (co_await settings_source.pelmar()).latest();
    std::optional<bool> system_light;
    if (settings->theme_mode != "dark" && settings->theme_mode != "light")
        system_light = shell::system_uses_light_theme();
    const ThemeChoice choice = choose_theme(settings->theme_mode, system_light);
    shell::WindowConfig config = main_window_config(settings->start_page);
    config.theme = choice.theme;
    config.background = choice.background;
    config.init_script = initialization_script(choice.mode);

    shell::App& app = app_lib::app_init::require_app_handle();
    std::function<bool()> build = [&app, config = std::move(config)] {
        if (app.get_window(config.label) != nullptr) {
            TLOG_ERROR(Window, "新窗口创建失败: a window labelled {} exists already", config.label);
            return false;
        }
        auto w = app.create_window(config);
        if (!w) {
            TLOG_ERROR(Window, "新窗口创建失败: {}", w.error().message());
            return false;
        }
        shell::Window* window = *w;
        // A window made again has a new token; the old address is refused now.
        bridge_url::write_bridge_url_file(app);
        if (auto states = app.state<shell::plugins::WindowStateStore>()) states->restore(*window);
        Sizing sizing;
        sizing.outer_size = [window]() -> std::optional<Size> {
            const auto s = window->status().outer;
            if (s.width <= 0 || s.height <= 0) return std::nullopt;
            return Size{s.width, s.height};
        };
        sizing.set_inner_size = [window](Size s) -> base::Status {
            window->set_size({s.width, s.height});
            return {};
        };
        sizing.center = [window]() -> base::Status {
            window->center();
            return {};
        };
        restore_window_size(sizing);
        return true;
    };
    const bool made = co_await shell::on_main<bool>(std::move(build));
    if (made) TLOG_INFO(Window, "新窗口创建成功，等待前端渲染后显示");
    co_return made;
}

}  // namespace app_lib::resolve::window
