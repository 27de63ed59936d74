// The tray's status-notifier item, run under dbus-run-session (a private session bus) and
// xvfb-run: the application registers its item with a stand-in StatusNotifierWatcher, the
// menu read over com.canonical.dbusmenu has the expected entries and hotkey hints,
// "clicked" events change the stand-in core's mode and select a node of a group whose
// name holds "_", and the item's Activate (a left click) runs what `tray_event` chooses.
//
//   tray_indicator <standin-sni-watcher>
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/bridge_client.hpp"
#include "support/ports.hpp"
#include "support/scratch_dir.hpp"
#include "support/standin_core.hpp"
#include "window_shell/sni_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace sni_client;

std::string g_watcher_binary;

// The watcher as a child, its output read line by line against a deadline.
class Watcher {
  public:
    Watcher() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl(g_watcher_binary.c_str(), g_watcher_binary.c_str(), nullptr);
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Watcher() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    // The next line starting with `prefix`, or nothing at the deadline.
    std::optional<std::string> line(const std::string& prefix, std::chrono::milliseconds within) {
        const auto end = Clock::now() + within;
        while (true) {
            for (auto nl = buf_.find('\n'); nl != std::string::npos; nl = buf_.find('\n')) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                if (l.starts_with(prefix)) return l;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[512];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buf_;
};

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The application with its tray on the private bus: settings given, the stand-in core
// beside it, its item registered with the stand-in watcher.
class Session {
  public:
    explicit Session(const std::string& pelmar) {
        watcher_.emplace();
        if (!watcher_->line("ready", 10s)) {
            ADD_FAILURE() << "the stand-in watcher did not start";
            return;
        }
        const fs::path bin = scratch_.path() / "install" / "src";
        fs::create_directories(bin);
        tw_test::install_tarnwick(bin);
        fs::copy_file(tw_test::core_executable(), bin / "pelmar-mihomo");
        ::setenv("TARNWICK_BINARY_DIR", (scratch_.path() / "install").c_str(), 1);
        const fs::path run = scratch_.path() / "run";
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
        home_ = scratch_.path() / "data" / "org.tarnwick.desktop.tarnwickproxymanager";
        write(home_ / "config.yaml",
              "mixed-port: " + std::to_string(tw_test::free_loopback_port()) + "\n");
        write(home_ / "pelmar.yaml", pelmar);
        write(home_ / "profiles.yaml",
              "current: L1\nitems:\n- {uid: L1, type: local, name: Home, file: L1.yaml}\n");
        write(home_ / "profiles" / "L1.yaml",
              "proxies:\n"
              "- {name: hk, type: socks5, server: 127.0.0.1, port: 1}\n"
              "- {name: node_1, type: socks5, server: 127.0.0.1, port: 2}\n"
              "proxy-groups:\n"
              "- {name: My_Group, type: select, proxies: [hk, node_1]}\n"
              "- {name: Auto, type: select, proxies: [hk]}\n"
              "rules:\n- MATCH,My_Group\n");
        url_file_ = scratch_.path() / "bridge-url";
        app_.emplace(
            scratch_.path() / "data", std::vector<std::string>{},
            std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", run.string()},
                                               {"TARNWICK_ELEVATED", "0"},
                                               {"DISPLAY", std::getenv("DISPLAY")},
                                               {"TARNWICK_BRIDGE_URL_FILE", url_file_.string()}});
        if (!app_->wait_for_output("System tray created successfully", 60s)) {
            ADD_FAILURE() << app_->output() << app_->errors();
            return;
        }
        auto item = watcher_->line("item ", 30s);
        if (!item) {
            ADD_FAILURE() << "no item registered\n" << app_->output() << app_->errors();
            return;
        }
        // "item <bus name> <object path>"
        const std::string rest = item->substr(5);
        service_ = rest.substr(0, rest.find(' '));
        item_path_ = rest.substr(rest.find(' ') + 1);
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        const std::string menu = item_menu(bus_, service_, item_path_);
        if (menu.empty()) {
            ADD_FAILURE() << "the item has no Menu";
            return;
        }
        menu_.emplace(bus_, service_, menu);
    }
    ~Session() {
        menu_.reset();
        if (bus_ != nullptr) g_object_unref(bus_);
        if (app_) {
            app_->signal(SIGINT);
            EXPECT_EQ(app_->wait_exit(30s), 0) << app_->errors();
        }
        ::unsetenv("TARNWICK_BINARY_DIR");
    }

    bool ready() const { return menu_.has_value(); }
    // Ends the watcher and starts a new one, as a panel that restarts does; the item's
    // registration with the new one, or nothing.
    std::optional<std::string> restart_watcher() {
        watcher_.reset();
        watcher_.emplace();
        if (!watcher_->line("ready", 10s)) return std::nullopt;
        return watcher_->line("item ", 30s);
    }
    tw_test::AppProcess& app() { return *app_; }
    DbusMenu& menu() { return *menu_; }
    const fs::path& home() const { return home_; }
    GDBusConnection* bus() const { return bus_; }
    const std::string& service() const { return service_; }
    const std::string& item_path() const { return item_path_; }

    // The page's client on the application's bridge.
    tw_test::WsClient page() {
        std::string url = read(url_file_);
        while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.pop_back();
        const auto port_at = url.find(':', url.find("//")) + 1;
        const auto port = static_cast<unsigned short>(std::stoi(url.substr(port_at)));
        const std::string token = url.substr(url.find("token=") + 6);
        return tw_test::WsClient(port, token, "http://127.0.0.1:" + std::to_string(port));
    }

    // Left clicks until one passes the tray's click gate: each click is answered in the log
    // by its action's record or by the gate's. The gate admits one click per 300 ms, so a
    // dropped click is sent again once that window is over (as click_until does).
    bool left_click() {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const auto taken = app_->count("[Tray] tray event: ");
            const auto dropped = app_->count("tray click rate limited");
            if (!item_call(bus_, service_, item_path_, "Activate")) return false;
            const auto end = Clock::now() + 10s;
            while (Clock::now() < end) {
                if (app_->count("[Tray] tray event: ") > taken) return true;
                if (app_->count("tray click rate limited") > dropped) break;
                app_->wait_for_count(
                    "tray ", app_->count("tray ") + 1,
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
            }
            app_->wait_for_count("tray ", app_->count("tray ") + 1, 400ms);
        }
        return false;
    }

  private:
    std::optional<Watcher> watcher_;
    tw_test::ScratchDir scratch_;
    fs::path home_;
    fs::path url_file_;
    std::optional<tw_test::AppProcess> app_;
    GDBusConnection* bus_ = nullptr;
    std::string service_;
    std::string item_path_;
    std::optional<DbusMenu> menu_;
};

// Hotkeys only label their entries here: none is grabbed.
constexpr const char* kLabelOnlyHotkeys =
    "language: en\nenable_global_hotkey: false\nhotkeys:\n"
    "- open_or_close_dashboard,Ctrl+Shift+D\n- ruruv_mode_global,Alt+KeyG\n"
    "- quit,CmdOrControl+Q\n- toggle_tun_mode,Numpad1\n- ruruv_mode_rule,Shift+Nope\n";

TEST(TrayIndicator, TheMenuIsExportedWithItsStatesTooltipAndHotkeyHints) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    Session session(kLabelOnlyHotkeys);
    ASSERT_TRUE(session.ready());
    DbusMenu& menu = session.menu();

    // The full menu: the quick one without groups is replaced once the core answered.
    auto full =
        menu.wait([](const Entry& root) { return by_label(root.children, "My_Group"); }, 30s);
    ASSERT_TRUE(full) << session.app().output();
    EXPECT_EQ(
        labels(full->children),
        (std::vector<std::string>{"Dashboard", "-", "Outbound Modes (Rule)", "-", "Profiles",
                                  "Proxies", "-", "System Proxy", "TUN Mode", "-",
                                  "Lightweight Mode", "Open Directory", "More", "-", "Exit"}));
    EXPECT_EQ(labels(by_label(full->children, "Outbound Modes (Rule)")->children),
              (std::vector<std::string>{"Rule Mode", "Global Mode", "Direct Mode"}));
    EXPECT_EQ(by_label(full->children, "Rule Mode")->toggle_state, 1);
    EXPECT_EQ(by_label(full->children, "Global Mode")->toggle_state, 0);
    const Entry* home_profile = by_label(full->children, "Home");
    ASSERT_NE(home_profile, nullptr);
    EXPECT_EQ(home_profile->toggle_state, 1);
    EXPECT_EQ(labels(by_label(full->children, "Proxies")->children),
              (std::vector<std::string>{"My_Group", "Auto"}));
    EXPECT_FALSE(by_label(full->children, "TUN Mode")->enabled) << "not elevated, no service";
    EXPECT_EQ(by_label(full->children, "My_Group")->children.size(), 2u);
    EXPECT_EQ(by_label(full->children, "node_1")->toggle_state, 0);

    // The tooltip: the product line as its heading, the three states below it.
    std::string title;
    std::string body;
    EXPECT_TRUE(iterate_until(
        [&] {
            GVariant* v =
                item_property(session.bus(), session.service(), session.item_path(), "ToolTip");
            if (v == nullptr) return false;
            const char* t = nullptr;
            const char* b = nullptr;
            g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &t, &b);
            title = t;
            body = b;
            g_variant_unref(v);
            return title.starts_with("Tarnwick ");
        },
        30s))
        << title;
    EXPECT_EQ(body, "System Proxy: off\nTUN: off\nProfile: Home");

    // The hotkey hints: the entries of functions with a key show it. Keys the menu leaves
    // out (a numpad key, one written with "Cmd") and a key the desktop cannot read give no
    // hint, nor do entries without a hotkey.
    using Keys = std::vector<std::string>;
    EXPECT_EQ(by_label(full->children, "Dashboard")->shortcut, (Keys{"Control", "Shift", "d"}));
    EXPECT_EQ(by_label(full->children, "Global Mode")->shortcut, (Keys{"Alt", "g"}));
    EXPECT_EQ(by_label(full->children, "Exit")->shortcut, Keys{});
    EXPECT_EQ(by_label(full->children, "TUN Mode")->shortcut, Keys{});
    EXPECT_EQ(by_label(full->children, "Rule Mode")->shortcut, Keys{});
    EXPECT_EQ(by_label(full->children, "Direct Mode")->shortcut, Keys{});
    EXPECT_EQ(by_label(full->children, "Home")->shortcut, Keys{});
}

TEST(TrayIndicator, TheMenusClicksReachTheCoreAndTheItemOutlivesAPanelRestart) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    Session session(kLabelOnlyHotkeys);
    ASSERT_TRUE(session.ready());
    DbusMenu& menu = session.menu();
    const fs::path home = session.home();
    auto full =
        menu.wait([](const Entry& root) { return by_label(root.children, "My_Group"); }, 30s);
    ASSERT_TRUE(full) << session.app().output();

    // A node of the group whose name holds "_": the core selects it, and the menu, rebuilt
    // from the core's groups, checks it.
    auto selected = menu.click_until("node_1", [](const Entry& root) {
        const Entry* group = by_label(root.children, "My_Group");
        const Entry* n = group ? by_label(group->children, "node_1") : nullptr;
        const Entry* hk = group ? by_label(group->children, "hk") : nullptr;
        return n != nullptr && n->toggle_state == 1 && hk != nullptr && hk->toggle_state == 0;
    });
    ASSERT_TRUE(selected) << session.app().output();
    // The menu follows the core; the remembered selection is saved after it.
    EXPECT_NE(read_once_saved(home / "profiles.yaml", "node_1", 30s).find("node_1"),
              std::string::npos)
        << "the selection is remembered in the profile";

    // The global mode: the core takes it, the menu checks it and names it.
    auto global = menu.click_until("Global Mode", [](const Entry& root) {
        return by_label(root.children, "Outbound Modes (Global)") != nullptr;
    });
    ASSERT_TRUE(global) << session.app().output();
    EXPECT_EQ(by_label(global->children, "Global Mode")->toggle_state, 1);
    EXPECT_EQ(by_label(global->children, "Rule Mode")->toggle_state, 0);
    EXPECT_NE(read_once_saved(home / "config.yaml", "mode: global", 30s).find("mode: global"),
              std::string::npos);

    // An entry's id stays its own: after the rebuilds the clicks caused, a click on an id of
    // the first menu finds nothing rather than whatever entry now has that number.
    {
        const std::string menu_path =
            item_menu(session.bus(), session.service(), session.item_path());
        ASSERT_FALSE(menu_path.empty());
        // The version entry: a click on it does nothing, should the id still name it.
        const int old_id = by_label(full->children, "More")->children.back().id;
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            session.bus(), session.service().c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
            "Event", g_variant_new("(isvu)", old_id, "clicked", g_variant_new_int32(0), 0u),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        ASSERT_EQ(r, nullptr) << "an old id still names an entry";
        EXPECT_NE(std::string(error->message).find("does not refer to a menu item"),
                  std::string::npos)
            << error->message;
        g_error_free(error);
    }

    // A panel that restarts: the item registers with the new watcher by itself.
    auto again = session.restart_watcher();
    ASSERT_TRUE(again) << "the item did not register with the new watcher\n"
                       << session.app().output();
    EXPECT_EQ(*again, "item " + session.service() + " " + session.item_path());

    // The core itself, asked through the application's own client.
    auto page = session.page();
    auto base_config = page.invoke("plugin:mihomo|get_base_config");
    EXPECT_EQ(base_config["ok"], true) << base_config.dump();
    EXPECT_EQ(base_config["value"]["mode"], "global") << base_config.dump();
    page.close();
}

// `tray_event` changed as the settings page changes it. A settings change still running
// (the last click's) refuses a second one: the page would ask again.
bool set_tray_event(tw_test::WsClient& page, const std::string& value,
                    const tw_test::AppProcess& app) {
    tw_test::Json patched;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        patched = page.invoke("patch_pelmar_config", {{"payload", {{"tray_event", value}}}});
        if (patched["ok"] == true || patched.dump().find("already running") == std::string::npos)
            break;
    }
    EXPECT_EQ(patched["ok"], true) << patched.dump() << app.output();
    return patched["ok"] == true;
}

// A left click on the item (the host's Activate) runs the action `tray_event` chooses,
// read afresh at each click; only "tray_menu" makes the item a menu, which hosts then open
// on a left click themselves.
TEST(TrayIndicator, ALeftClickRunsTheActionTrayEventChooses) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    // Launched into lightweight mode: no window, so showing it leaves a mark in the log.
    Session session("language: en\napp_log_level: debug\nenable_silent_start: true\n");
    ASSERT_TRUE(session.ready());
    auto& app = session.app();
    ASSERT_TRUE(app.wait_for_output("轻量模式已开启", 30s)) << app.output();
    // Start-up is over once the full menu is set: its settings change is done.
    ASSERT_TRUE(session.menu().wait(
        [](const Entry& root) { return by_label(root.children, "My_Group") != nullptr; }, 30s))
        << app.output();
    auto page = session.page();

    auto item_is_menu = [&]() -> std::optional<bool> {
        GVariant* v =
            item_property(session.bus(), session.service(), session.item_path(), "ItemIsMenu");
        if (v == nullptr) return std::nullopt;
        const bool on = g_variant_get_boolean(v);
        g_variant_unref(v);
        return on;
    };
    // The picture the item shows, as a host reads it, and its NewIcon signals.
    auto picture = [&] {
        std::string bytes;
        if (GVariant* v = item_property(session.bus(), session.service(), session.item_path(),
                                        "IconPixmap")) {
            EXPECT_GT(g_variant_n_children(v), 0u) << "the item shows no picture";
            gchar* text = g_variant_print(v, FALSE);
            bytes = text;
            g_free(text);
            g_variant_unref(v);
        }
        return bytes;
    };
    int new_icons = 0;
    const guint icon_sub = g_dbus_connection_signal_subscribe(
        session.bus(), nullptr, "org.kde.StatusNotifierItem", "NewIcon", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           gpointer n) { ++*static_cast<int*>(n); },
        &new_icons, nullptr);
    const std::string common_picture = picture();
    const fs::path pelmar = session.home() / "pelmar.yaml";
    struct Case {
        std::optional<std::string> tray_event;  // nothing: unset
        bool is_menu;
        // What the click's action leaves behind, once it is done.
        std::function<bool()> done;
        std::string what;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, [&] { return app.wait_for_output("轻量模式已关闭", 30s); },
         "unset: the main window, leaving lightweight mode"},
        {"tray_menu", true, [&] { return app.wait_for_output("tray event: TrayMenu", 30s); },
         "tray_menu: nothing but the record"},
        {"system_proxy", false,
         [&] {
             return read_once_saved(pelmar, "enable_system_proxy: true", 30s)
                        .find("enable_system_proxy: true") != std::string::npos;
         },
         "system_proxy: the system proxy is turned on"},
        {"Main_Window", false,
         [&] { return app.wait_for_output("invalid tray event: Main_Window", 30s); },
         "another letter case: the warning"},
        {"", false, [&] { return app.wait_for_output("invalid tray event: \n", 30s); },
         "empty: the warning"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tray_event) {
            ASSERT_TRUE(set_tray_event(page, *c.tray_event, app));
        }
        EXPECT_EQ(item_is_menu(), c.is_menu);
        ASSERT_TRUE(session.left_click()) << app.output();
        EXPECT_TRUE(c.done()) << app.output();
    }
    // The system proxy is on now: the item shows the system proxy's picture.
    EXPECT_TRUE(iterate_until([&] { return new_icons > 0 && picture() != common_picture; }, 30s))
        << "the picture did not change with the system proxy";
    g_dbus_connection_signal_unsubscribe(session.bus(), icon_sub);

    // Once past "tray_menu", the item is no menu again.
    EXPECT_EQ(item_is_menu(), false);
    // The other buttons start nothing: after them, one left click makes one record.
    const auto events = app.count("[Tray] tray event: ");
    EXPECT_TRUE(
        item_call(session.bus(), session.service(), session.item_path(), "SecondaryActivate"));
    EXPECT_TRUE(item_call(session.bus(), session.service(), session.item_path(), "ContextMenu"));
    ASSERT_TRUE(session.left_click()) << app.output();
    EXPECT_TRUE(app.wait_for_count("invalid tray event: ", 3, 30s)) << app.output();
    EXPECT_EQ(app.count("[Tray] tray event: "), events + 1) << app.output();
    page.close();
}

// The menu moves to a fresh path when the item becomes a menu or stops being one. A host
// that heard of the move late still reads it where it was; a move later, that path is gone.
TEST(TrayIndicator, AMovedMenuAnswersWhereItWasUntilItMovesAgain) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    Session session("language: en\n");
    ASSERT_TRUE(session.ready());
    auto& app = session.app();
    ASSERT_TRUE(session.menu().wait(
        [](const Entry& root) { return by_label(root.children, "My_Group") != nullptr; }, 30s))
        << app.output();
    auto page = session.page();
    auto menu_path = [&] {
        return item_menu(session.bus(), session.service(), session.item_path());
    };
    // The labels of the menu's top entries at `path`, or the error that reading it met.
    auto read_at = [&](const std::string& path) -> std::string {
        auto layout = read_layout(session.bus(), session.service(), path);
        if (!layout) return "error " + layout.error();
        std::string out;
        for (const auto& label : labels(layout->children)) out += label + "|";
        return out;
    };

    const std::string first = menu_path();
    const std::string entries = read_at(first);
    ASSERT_NE(entries.find("Dashboard|"), std::string::npos) << entries;
    ASSERT_TRUE(set_tray_event(page, "tray_menu", app));
    const std::string second = menu_path();
    ASSERT_NE(second, first);
    EXPECT_EQ(read_at(second), entries);
    EXPECT_EQ(read_at(first), entries) << "the menu's last place no longer answers";

    ASSERT_TRUE(set_tray_event(page, "main_window", app));
    const std::string third = menu_path();
    ASSERT_NE(third, second);
    ASSERT_NE(third, first);
    EXPECT_EQ(read_at(third), entries);
    EXPECT_EQ(read_at(second), entries) << "the menu's last place no longer answers";
    EXPECT_EQ(read_at(first), "error org.freedesktop.DBus.Error.UnknownMethod")
        << "a place two moves back still answers";
    page.close();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tray_indicator <standin-sni-watcher>\n");
        return 2;
    }
    g_watcher_binary = argv[1];
    return RUN_ALL_TESTS();
}
