#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "lib/resolve/window.hpp"
#include "lib/window_manager.hpp"
#include "shell/headless_window.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
namespace wm = app_lib::window_manager;

TEST(WindowManager, NoWindowIsNoStateAndNoOperation) {
    EXPECT_EQ(wm::state_of(nullptr), wm::WindowState::NotExist);
    EXPECT_EQ(wm::hide_main_window(nullptr), wm::WindowOperationResult::Failed);
    EXPECT_EQ(wm::activate_main_window(nullptr), wm::WindowOperationResult::Failed);
}

TEST(WindowManager, OperationsCloserThan625MillisecondsAreRefused) {
    base::ManualClock clock;
    base::ScopedTimeSource manual(clock);
    clock.set_wall(std::chrono::system_clock::time_point(1'000'000s));
    wm::WindowManager windows{tw_test::own_config()};
    EXPECT_TRUE(windows.allow_window_operation());
    clock.set_wall(std::chrono::system_clock::time_point(1'000'000s + 624ms));
    tw_test::LogCapture log;
    EXPECT_FALSE(windows.allow_window_operation());
    EXPECT_TRUE(log.contains("[Window] window operation rate limited"));
    clock.set_wall(std::chrono::system_clock::time_point(1'000'000s + 625ms));
    EXPECT_TRUE(windows.allow_window_operation());
    // A clock that went back is no reason to refuse.
    clock.set_wall(std::chrono::system_clock::time_point(999'000s));
    EXPECT_TRUE(windows.allow_window_operation());
}

}  // namespace

namespace {

namespace rw = app_lib::resolve::window;

TEST(MainWindowTheme, TheSettingChoosesModeThemeAndBackground) {
    struct Case {
        std::optional<std::string> setting;
        std::optional<bool> system_light;
        rw::ThemeChoice want;
    };
    using T = shell::WindowTheme;
    const Case cases[] = {
        {"dark", true, {"dark", T::Dark, "#2E303D"}},
        {"light", false, {"light", T::Light, "#F5F5F5"}},
        // Compared exactly: "Dark" is no dark.
        {"Dark", true, {"system", std::nullopt, "#F5F5F5"}},
        {"system", false, {"system", std::nullopt, "#2E303D"}},
        // A desktop that does not say counts as dark.
        {std::nullopt, std::nullopt, {"system", std::nullopt, "#2E303D"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rw::choose_theme(c.setting, c.system_light), c.want) << c.setting.value_or("-");
}

TEST(MainWindowTheme, TheScriptSetsItsGlobalsBeforeItsBody) {
    const std::string s = rw::initialization_script("light");
    EXPECT_TRUE(
        s.starts_with("\n    window.__PELMAR_INITIAL_THEME_MODE = \"light\";\n"
                      "    window.__PELMAR_INITIAL_THEME_COLORS = {\n"
                      "        darkBg: \"#2E303D\",\n"
                      "        lightBg: \"#F5F5F5\",\n"
                      "    };\n\n"))
        << s;
    EXPECT_TRUE(s.ends_with("})();\n"));
    EXPECT_NE(s.find("pelmar-theme-mode-cache"), std::string::npos);

    const auto config = rw::main_window_config(std::nullopt);
    EXPECT_EQ(config.path, "/");
    EXPECT_FALSE(config.visible);
    EXPECT_TRUE(config.show_when_loaded);
    EXPECT_EQ(rw::main_window_config("/profile").path, "/profile");
}

}  // namespace

namespace {

TEST(WindowManager, StatesAndActivationOfAWindow) {
    shell::WindowConfig config;
    config.label = "main";
    config.visible = true;
    shell::HeadlessWindow window(config, [](shell::Window&, const shell::WindowEvent&) {});
    EXPECT_EQ(wm::state_of(&window), wm::WindowState::VisibleFocused);
    window.hide();
    EXPECT_EQ(wm::state_of(&window), wm::WindowState::Hidden);
    window.show();
    EXPECT_EQ(wm::state_of(&window), wm::WindowState::VisibleUnfocused);
    window.set_minimized(true);
    EXPECT_EQ(wm::state_of(&window), wm::WindowState::Minimized) << "minimized wins";

    tw_test::LogCapture log;
    EXPECT_EQ(wm::activate_main_window(&window), wm::WindowOperationResult::Success);
    EXPECT_EQ(wm::state_of(&window), wm::WindowState::VisibleFocused);
    EXPECT_FALSE(window.status().always_on_top) << "raised only for a moment";
    EXPECT_TRUE(log.contains("[Window] 窗口已最小化，正在取消最小化"));
    EXPECT_EQ(wm::hide_main_window(&window), wm::WindowOperationResult::Hidden);
    EXPECT_EQ(wm::state_of(&window), wm::WindowState::Hidden);
}

}  // namespace
