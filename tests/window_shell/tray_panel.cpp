// The tray on a real panel: xfce4-panel, whose status tray plugin is the session's
// StatusNotifierWatcher and draws the item and its menu, and dunst as the notification
// daemon, on the test's private session bus under xvfb-run. The application registers its
// item with the panel's watcher; a left click on the icon in the panel (the panel sends
// Activate) maps the main window, as `tray_event` unset asks; a right click opens the menu,
// whose Profiles submenu switches the profile with the keyboard; a hotkey's notification
// is shown by dunst. With `tray_event` changed to "tray_menu" while the item is up, a left
// click opens the menu and sends no Activate; changed back, a left click shows the window.
// A monitor on the bus shows what the panel asked and when, so each click waits
// until the panel has taken in the menu. No window manager runs: the test keeps the
// application's window out of the panel's strip, as one would. Screenshots of the menus
// and the notification go to $TARNWICK_TRAY_SHOTS when it is set.
//
//   tray_panel <xfce4-panel> <dunst>     ("none": not installed, skipped)
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/bridge_client.hpp"
#include "support/ports.hpp"
#include "support/scratch_dir.hpp"
#include "support/standin_core.hpp"
#include "window_shell/panel_desktop.hpp"
#include "window_shell/sni_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace panel_desktop;
using namespace sni_client;

std::string g_panel;
std::string g_dunst;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One panel along the top with the status tray plugin alone.
constexpr const char* kPanelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";
constexpr int kPanelHeight = 32;

// The panel and dunst on the test's display and bus, and the application on them with its
// item registered, its full menu read and its icon drawn. Each test ends by quitting the
// application, once none of the panel's calls on the item's menus failed.
class TrayPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        if (g_panel.empty() || g_dunst.empty())
            GTEST_SKIP() << "xfce4-panel or dunst is not installed (scripts/deps/tray.txt)";
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        const char* config_home = std::getenv("XDG_CONFIG_HOME");
        ASSERT_NE(config_home, nullptr);
        ASSERT_NE(std::getenv("TARNWICK_TEST_ISOLATED"), nullptr) << "run through run-isolated";

        const char* shots_env = std::getenv("TARNWICK_TRAY_SHOTS");
        shots_ = shots_env != nullptr ? fs::path(shots_env) : scratch_.path() / "shots";
        // The bus starts the panel's settings daemon on demand with the isolated home's
        // configuration folder, where the panel's layout waits for it.
        write(fs::path(config_home) / "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml",
              kPanelConfig);

        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr);
        ASSERT_TRUE(screen_.open());
        // Made before the panel, to see all the panel asks of the item.
        log_.emplace();
        ASSERT_TRUE(log_->ok()) << "no monitor on the test's bus";

        // No window manager runs on the test's display.
        panel_.emplace(g_panel, std::vector<std::string>{"--disable-wm-check"},
                       scratch_.path() / "panel.log");
        ASSERT_TRUE(wait_for_name(bus_, "org.kde.StatusNotifierWatcher", 30s))
            << "the panel's watcher did not come\n"
            << read(scratch_.path() / "panel.log");
        dunst_.emplace(g_dunst, std::vector<std::string>{}, scratch_.path() / "dunst.log");
        ASSERT_TRUE(wait_for_name(bus_, "org.freedesktop.Notifications", 30s))
            << "dunst did not come\n"
            << read(scratch_.path() / "dunst.log");
        // The panel as drawn without our item.
        ASSERT_TRUE(until(
            [&] {
                return !changed(std::vector<std::uint32_t>(
                                    static_cast<std::size_t>(screen_.width()) * kPanelHeight, 0),
                                screen_.pixels(kPanelHeight), screen_.width(), kPanelHeight)
                            .empty();
            },
            30s))
            << "the panel is not drawn";
        const auto bare_panel = screen_.pixels(kPanelHeight);

        start_app();
        if (HasFatalFailure()) return;
        find_item();
        if (HasFatalFailure()) return;

        // The icon as the panel draws it: what changed in the panel since the item came.
        ASSERT_TRUE(until(
            [&] {
                icon_ = changed(bare_panel, screen_.pixels(kPanelHeight), screen_.width(),
                                kPanelHeight);
                // A loaded panel was once caught with a sliver at its edge drawn and the icon
                // not yet: the click went to 0,15. An icon is at least this big.
                return icon_.x1 - icon_.x0 >= kLeastIcon && icon_.y1 - icon_.y0 >= kLeastIcon;
            },
            30s))
            << "the panel draws no icon for the item";
        test_name_ = g_dbus_connection_get_unique_name(bus_);
        set_up_ = true;
    }

    void TearDown() override {
        ::unsetenv("TARNWICK_BINARY_DIR");
        if (!set_up_ || HasFatalFailure()) return;
        // The menu may have moved under the panel, and none of the panel's calls on it failed.
        for (const auto& m : log_->since(0))
            EXPECT_TRUE(m.error.empty() || !panel_call(m) || !m.path.starts_with("/MenuBar"))
                << "the panel's " << m.member << " on " << m.path << " failed: " << m.error;

        g_object_unref(bus_);
        app_->signal(SIGINT);
        EXPECT_EQ(app_->wait_exit(30s), 0) << app_->errors() << app_->output();
    }

    // The application: two profiles, a hotkey for the global mode, launched silently
    // (no window until the tray shows it).
    void start_app() {
        const fs::path bin = scratch_.path() / "install" / "src";
        fs::create_directories(bin);
        tw_test::install_tarnwick(bin);
        fs::copy_file(tw_test::core_executable(), bin / "pelmar-mihomo");
        ::setenv("TARNWICK_BINARY_DIR", (scratch_.path() / "install").c_str(), 1);
        const fs::path run = scratch_.path() / "run";
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
        const fs::path data = scratch_.path() / "data";
        home_ = data / "org.tarnwick.desktop.tarnwickproxymanager";
        write(home_ / "config.yaml",
              "mixed-port: " + std::to_string(tw_test::free_loopback_port()) + "\n");
        write(
            home_ / "pelmar.yaml",
            "language: en\napp_log_level: debug\nenable_silent_start: true\n"
            "hotkeys:\n- ruruv_mode_global,Ctrl+Shift+G\n- open_or_close_dashboard,Ctrl+Shift+D\n");
        write(home_ / "profiles.yaml",
              "current: L1\nitems:\n- {uid: L1, type: local, name: Home, file: L1.yaml}\n"
              "- {uid: L2, type: local, name: Work, file: L2.yaml}\n");
        write(home_ / "profiles" / "L1.yaml",
              "proxies:\n- {name: hk, type: socks5, server: 127.0.0.1, port: 1}\n"
              "proxy-groups:\n- {name: Home_Group, type: select, proxies: [hk]}\n"
              "rules:\n- MATCH,Home_Group\n");
        write(home_ / "profiles" / "L2.yaml",
              "proxies:\n- {name: jp, type: socks5, server: 127.0.0.1, port: 2}\n"
              "proxy-groups:\n- {name: Work_Group, type: select, proxies: [jp]}\n"
              "rules:\n- MATCH,Work_Group\n");
        url_file_ = scratch_.path() / "bridge-url";
        app_.emplace(
            data, std::vector<std::string>{},
            std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", run.string()},
                                               {"TARNWICK_ELEVATED", "0"},
                                               {"TARNWICK_HEADLESS", "0"},
                                               {"DISPLAY", std::getenv("DISPLAY")},
                                               {"TARNWICK_BRIDGE_URL_FILE", url_file_.string()}});
        ASSERT_TRUE(app_->wait_for_output("System tray created successfully", 60s))
            << app_->output() << app_->errors();
        ASSERT_TRUE(app_->wait_for_output("轻量模式已开启", 30s)) << app_->output();
        EXPECT_FALSE(screen_.class_viewable("tarnwick")) << "a silent start shows no window";
    }

    // The panel's watcher holds the item; the menu is read where the watcher says it is.
    void find_item() {
        std::string entry;
        ASSERT_TRUE(until(
            [&] {
                for (const auto& i : registered_items(bus_))
                    if (i.find("/StatusNotifierItem") != std::string::npos) entry = i;
                return !entry.empty();
            },
            30s))
            << "the panel's watcher lists no item\n"
            << app_->output();
        service_ = entry.substr(0, entry.find('/'));
        item_path_ = entry.substr(entry.find('/'));
        menu_path_ = item_menu();
        ASSERT_FALSE(menu_path_.empty());
        menu_.emplace(bus_, service_, menu_path_);
        full_ = menu_->wait([](const Entry& root) { return by_label(root.children, "Home_Group"); },
                            30s);
        ASSERT_TRUE(full_) << app_->output();
    }

    // A left click on the icon: the panel sends Activate, and the window comes. The
    // application leaves lightweight mode with it, where it would keep running past a quit.
    void show_window() {
        const auto first_click = log_->mark();
        screen_.click(icon_.cx(), icon_.cy(), 1);
        EXPECT_TRUE(app_->wait_for_output("[Tray] tray event: MainWindow", 30s))
            << "clicked at " << icon_.cx() << "," << icon_.cy() << "\n"
            << log_->text(first_click) << app_->output();
        EXPECT_TRUE(until([&] { return screen_.class_viewable("tarnwick"); }, 30s))
            << "the main window did not map\n"
            << app_->output();
        clear_icon();
    }

    // Before each click on the icon: the window, raised again whenever the application
    // shows it, is out of the way.
    void clear_icon() {
        if (auto w = screen_.with_class("tarnwick")) screen_.keep_off_panel(*w, kPanelHeight);
    }

    // The panel's own calls, told from the test's.
    bool panel_call(const BusLog::Message& m) const { return !m.signal && m.sender != test_name_; }

    // The panel has taken in the menu at `path`: it holds the latest layout there (a host
    // that reads a layout newer than an announced one leaves that announcement be), it has
    // the answers to all it asked about it since, and two trips through its main loop (a
    // question to its watcher, answered there after all that reached the panel before)
    // bring no further question. A menu that is still being read opens empty or not at all.
    bool panel_settled(const std::string& path) {
        auto on_path = [&](const BusLog::Message& m) { return panel_call(m) && m.path == path; };
        for (int round = 0; round < 100; ++round) {
            std::uint32_t latest = 0;
            for (const auto& m : log_->since(0))
                if (m.signal && m.path == path && m.member == "LayoutUpdated")
                    latest = std::max(latest, m.revision);
            const auto read = log_->wait(
                0,
                [&](const BusLog::Message& m) {
                    return on_path(m) && m.member == "GetLayout" && m.answered &&
                           m.revision >= latest;
                },
                30s);
            if (!read || !log_->wait_answered(*read, on_path, 30s)) return false;
            const auto before = log_->mark();
            (void)registered_items(bus_);
            (void)registered_items(bus_);
            bool more = false;
            for (const auto& m : log_->since(before))
                more = more || on_path(m) || (m.signal && m.path == path);
            if (!more) return true;
        }
        return false;
    }

    bool menu_opened(std::size_t count) {
        std::vector<Window> menus;
        const bool up = until(
            [&] {
                menus = screen_.menus();
                return menus.size() >= count;
            },
            30s);
        // The menu holds the keyboard before it maps: keys go to it once it is drawn.
        for (Window w : menus) screen_.drawn(w, 10s);
        return up;
    }

    // A click that opens the menu at `path`: the panel asks to show it, and its window is
    // drawn. A right click that finds no menu the panel can show turns into ContextMenu
    // and is given again; an Activate is a click that opened no menu.
    bool open_menu(unsigned button, const std::string& path) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const auto from = log_->mark();
            clear_icon();
            screen_.click(icon_.cx(), icon_.cy(), button);
            const auto said = log_->wait(
                from,
                [&](const BusLog::Message& m) {
                    return panel_call(m) &&
                           ((m.path == path && m.member.starts_with("AboutToShow")) ||
                            m.member == "ContextMenu" || m.member == "Activate");
                },
                30s);
            if (!said) return false;
            const std::string member = log_->since(*said).front().member;
            if (member == "Activate") return false;
            if (member != "ContextMenu") return menu_opened(1);
            (void)panel_settled(path);
        }
        return false;
    }

    // `tray_event` changed as the settings page changes it; the reply comes once the item
    // has told hosts of its new menu.
    bool choose(const char* action) {
        std::string url = read(url_file_);
        while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.pop_back();
        const auto port_at = url.find(':', url.find("//")) + 1;
        const auto port = static_cast<unsigned short>(std::stoi(url.substr(port_at)));
        const std::string token = url.substr(url.find("token=") + 6);
        tw_test::WsClient page(port, token, "http://127.0.0.1:" + std::to_string(port));
        auto patched = page.invoke("patch_pelmar_config", {{"payload", {{"tray_event", action}}}});
        page.close();
        EXPECT_EQ(patched["ok"], true) << patched.dump() << app_->output();
        return patched["ok"] == true;
    }

    std::string item_menu() { return sni_client::item_menu(bus_, service_, item_path_); }

    bool item_is_menu() {
        GVariant* is_menu = item_property(bus_, service_, item_path_, "ItemIsMenu");
        const bool on = is_menu != nullptr && g_variant_get_boolean(is_menu);
        if (is_menu != nullptr) g_variant_unref(is_menu);
        return on;
    }

    tw_test::ScratchDir scratch_;
    fs::path shots_;
    GDBusConnection* bus_ = nullptr;
    panel_desktop::Screen screen_;
    std::optional<BusLog> log_;
    std::optional<Child> panel_;
    std::optional<Child> dunst_;
    fs::path home_;
    fs::path url_file_;
    std::optional<tw_test::AppProcess> app_;
    std::string service_;
    std::string item_path_;
    std::string menu_path_;
    std::optional<DbusMenu> menu_;
    std::optional<Entry> full_;
    Box icon_;
    std::string test_name_;
    bool set_up_ = false;
};

TEST_F(TrayPanel, TheItemShowsItsMenuAndALeftClickShowsTheWindow) {
    EXPECT_EQ(
        labels(full_->children),
        (std::vector<std::string>{"Dashboard", "-", "Outbound Modes (Rule)", "-", "Profiles",
                                  "Proxies", "-", "System Proxy", "TUN Mode", "-",
                                  "Lightweight Mode", "Open Directory", "More", "-", "Exit"}));
    EXPECT_EQ(labels(by_label(full_->children, "Profiles")->children),
              (std::vector<std::string>{"Home", "Work"}));
    EXPECT_EQ(by_label(full_->children, "Global Mode")->shortcut,
              (std::vector<std::string>{"Control", "Shift", "g"}));
    EXPECT_EQ(by_label(full_->children, "Dashboard")->shortcut,
              (std::vector<std::string>{"Control", "Shift", "d"}));

    show_window();
}

TEST_F(TrayPanel, TheMenuSwitchesTheProfileFromTheKeyboard) {
    show_window();
    // A right click opens the menu; the keyboard walks to Profiles and opens it.
    ASSERT_TRUE(panel_settled(menu_path_)) << log_->text(0);
    ASSERT_TRUE(open_menu(3, menu_path_)) << "the panel opened no menu\n" << log_->text(0);
    const auto keys_from = log_->mark();
    for (int i = 0; i < 3; ++i) screen_.key(XK_Down);  // Dashboard, Outbound Modes, Profiles
    screen_.key(XK_Right);
    ASSERT_TRUE(menu_opened(2)) << "the Profiles submenu did not open\n" << log_->text(0);
    screen_.key(XK_Down);  // Home, then Work
    screen_.shoot(shots_ / "tray-menu.png");
    screen_.key(XK_Return);

    // The profile switch: saved, the core runs the other profile, the menu checks it.
    auto switched = menu_->wait(
        [](const Entry& root) {
            const Entry* work = by_label(root.children, "Work");
            return work != nullptr && work->toggle_state == 1 &&
                   by_label(root.children, "Work_Group") != nullptr;
        },
        30s);
    // What the application wrote since the test last read its output.
    if (!switched) (void)app_->wait_for_output("\x01", 2s);
    EXPECT_TRUE(switched) << "the menu does not show the Work profile as current\n"
                          << log_->text(keys_from) << app_->output() << app_->errors();
    EXPECT_NE(read_once_saved(home_ / "profiles.yaml", "current: L2", 30s).find("current: L2"),
              std::string::npos);
    ASSERT_TRUE(until([&] { return screen_.menus().empty(); }, 30s)) << "the menu stays open";
}

TEST_F(TrayPanel, TheGlobalModeHotkeyIsShownByDunst) {
    show_window();
    // The global-mode hotkey: the mode changes and dunst shows the notification.
    const auto before_note = screen_.viewable();
    screen_.key(XK_g, {XK_Control_L, XK_Shift_L});
    EXPECT_TRUE(until([&] { return dunst_displayed(bus_) >= 1; }, 30s))
        << "dunst shows no notification\n"
        << app_->output() << read(scratch_.path() / "dunst.log");
    for (Window w : screen_.viewable())
        if (!before_note.contains(w)) screen_.drawn(w, 10s);
    screen_.shoot(shots_ / "notification.png");
    EXPECT_TRUE(menu_->wait(
        [](const Entry& root) { return by_label(root.children, "Outbound Modes (Global)"); }, 30s))
        << app_->output();
}

TEST_F(TrayPanel, TrayEventMovesTheLeftClickBetweenTheMenuAndTheWindow) {
    // No window is shown first: the window manager lets one window operation through in
    // 625 ms, and a show shortly before the last click would turn that click's show away,
    // as it would a user's. The last click leaves lightweight mode, which a quit needs.
    // "tray_menu": once the panel has taken in the item's menu at its new place, a left
    // click opens the menu and sends no Activate.
    auto from = log_->mark();
    ASSERT_TRUE(choose("tray_menu"));
    EXPECT_TRUE(item_is_menu());
    const std::string left_menu = item_menu();
    ASSERT_NE(left_menu, menu_path_);
    ASSERT_TRUE(panel_settled(left_menu))
        << "the panel did not read the menu at " << left_menu << "\n"
        << log_->text(from) << read(scratch_.path() / "panel.log");
    const auto clicks = app_->count("[Tray] tray event: ");
    const auto gated = app_->count("tray click rate limited");
    from = log_->mark();
    ASSERT_TRUE(open_menu(1, left_menu)) << "a left click opened no menu\n"
                                         << log_->text(from) << app_->output();
    screen_.shoot(shots_ / "tray-menu-left-click.png");
    screen_.key(XK_Escape);
    ASSERT_TRUE(until([&] { return screen_.menus().empty(); }, 30s)) << "the menu stays open";
    // A scroll on the icon once the menu is closed: the panel says Scroll after whatever it
    // said for the left click.
    clear_icon();
    screen_.click(icon_.cx(), icon_.cy(), 4);
    const auto scrolled = log_->wait(
        from, [&](const BusLog::Message& m) { return panel_call(m) && m.member == "Scroll"; }, 30s);
    ASSERT_TRUE(scrolled) << "the panel sent no Scroll\n" << log_->text(from);
    const auto said = log_->since(from);
    for (std::size_t i = 0; i < *scrolled - from; ++i)
        EXPECT_NE(said[i].member, "Activate") << "the panel sent Activate\n" << log_->text(from);

    // Back to "main_window": once the panel has the menu at its next place, a left click
    // sends Activate and the window is shown.
    from = log_->mark();
    ASSERT_TRUE(choose("main_window"));
    EXPECT_FALSE(item_is_menu());
    const std::string click_menu = item_menu();
    ASSERT_NE(click_menu, left_menu);
    ASSERT_TRUE(panel_settled(click_menu))
        << "the panel did not read the menu at " << click_menu << "\n"
        << log_->text(from) << read(scratch_.path() / "panel.log");
    const auto windows = app_->count("[Tray] tray event: MainWindow");
    const auto shows = app_->count("开始智能显示主窗口");
    // The window manager's records that close a show, whichever way it went.
    auto shows_ended = [&] {
        std::size_t n = 0;
        for (const char* end :
             {"无需操作", "检查期间已变为可见", "窗口激活成功", "窗口创建成功", "窗口创建失败"})
            n += app_->count(end);
        return n;
    };
    const auto ended = shows_ended();
    from = log_->mark();
    clear_icon();
    screen_.click(icon_.cx(), icon_.cy(), 1);
    EXPECT_TRUE(log_->wait(
        from, [&](const BusLog::Message& m) { return panel_call(m) && m.member == "Activate"; },
        30s))
        << "the panel sent no Activate\n"
        << log_->text(from);
    EXPECT_TRUE(app_->wait_for_count("[Tray] tray event: MainWindow", windows + 1, 30s))
        << log_->text(from) << app_->output();
    // The window manager's own record that it shows the window.
    EXPECT_TRUE(app_->wait_for_count("开始智能显示主窗口", shows + 1, 30s)) << app_->output();
    // The quit comes once the show is over: one still under way when the main loop ends is
    // a fault of its own, not this click's.
    EXPECT_TRUE(app_->wait_until([&] { return shows_ended() > ended; }, 30s))
        << "the show of the window did not end\n"
        << app_->output();
    EXPECT_TRUE(app_->wait_for_output("轻量模式已关闭", 30s)) << app_->output();
    // The application hears the panel's clicks in order: this one is the only one since
    // the menu's, and none was turned away.
    EXPECT_EQ(app_->count("[Tray] tray event: "), clicks + 1) << app_->output();
    EXPECT_EQ(app_->count("tray click rate limited"), gated) << app_->output();
    EXPECT_TRUE(until([&] { return screen_.class_viewable("tarnwick"); }, 30s))
        << "the main window did not map\n"
        << app_->output();
    EXPECT_TRUE(screen_.menus().empty()) << "a left click opened the menu";
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: tray_panel <xfce4-panel> <dunst>\n");
        return 2;
    }
    // "none" stands for a program that is not installed.
    g_panel = std::string(argv[1]) == "none" ? "" : argv[1];
    g_dunst = std::string(argv[2]) == "none" ? "" : argv[2];
    return RUN_ALL_TESTS();
}
