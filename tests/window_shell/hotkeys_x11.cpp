// Global hotkeys and lightweight mode in the running application on an X display
// (run under xvfb-run): key presses played with XTest reach their functions (the mode
// reaches the stand-in core, the dashboard key hides the window), lightweight mode
// destroys the window as the X server's window list shows, a second launch brings it
// back, a silent start makes none, and a key taken out of the settings is free again.
//
//   hotkeys_x11
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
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
#include <string>
#include <thread>
#include <vector>

#include "support/app_process.hpp"
#include "support/bridge_client.hpp"
#include "support/ports.hpp"
#include "support/scratch_dir.hpp"
#include "support/standin_core.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls `done` until it holds or the time is up.
bool until(const std::function<bool()>& done, std::chrono::milliseconds within) {
    const auto end = Clock::now() + within;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::yield();
    }
    return done();
}

// Presses until `done` holds, waiting a while after each press: window operations closer
// than 625 ms together are refused, so a press may have to come again.
template <class Keys>
bool press_until(Keys& x, unsigned long key, const std::function<bool()>& done,
                 std::chrono::milliseconds within) {
    const auto end = Clock::now() + within;
    while (Clock::now() < end) {
        x.press(key);
        if (until(done, 1500ms)) return true;
    }
    return false;
}

// The test's own connection to the display: the window list and XTest key presses.
class Display_ {
  public:
    // A window may go between listing it and asking its name: such errors are expected.
    Display_() : dpy_(XOpenDisplay(nullptr)) {
        XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    }
    ~Display_() {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }
    bool open() const { return dpy_ != nullptr; }

    struct Seen {
        int windows = 0;  // top-level windows named "Tarnwick"
        int viewable = 0;
    };
    Seen main_windows() {
        Seen seen;
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned n = 0;
        XSync(dpy_, False);
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_return, &parent, &children, &n))
            return seen;
        for (unsigned i = 0; i < n; ++i) {
            char* name = nullptr;
            if (XFetchName(dpy_, children[i], &name) && name != nullptr) {
                if (std::string(name) == "Tarnwick") {
                    ++seen.windows;
                    XWindowAttributes a;
                    if (XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable)
                        ++seen.viewable;
                }
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        return seen;
    }

    // Ctrl+Alt+<key> pressed and released; a quick hand lets the modifiers go before the key.
    void press(KeySym key, bool modifiers_first = false) {
        const KeyCode ctrl = XKeysymToKeycode(dpy_, XK_Control_L);
        const KeyCode alt = XKeysymToKeycode(dpy_, XK_Alt_L);
        const KeyCode code = XKeysymToKeycode(dpy_, key);
        XTestFakeKeyEvent(dpy_, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, alt, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        if (!modifiers_first) XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        XTestFakeKeyEvent(dpy_, alt, False, CurrentTime);
        XTestFakeKeyEvent(dpy_, ctrl, False, CurrentTime);
        if (modifiers_first) XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        XSync(dpy_, False);
    }
    void press_modifiers_first(KeySym key) { press(key, true); }

    // True when this client can grab Ctrl+Alt+<key> (nobody else holds it); released again.
    bool can_grab(KeySym key) {
        static bool refused = false;
        refused = false;
        auto previous = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
            if (e->error_code == BadAccess) refused = true;
            return 0;
        });
        const KeyCode code = XKeysymToKeycode(dpy_, key);
        const Window root = DefaultRootWindow(dpy_);
        XGrabKey(dpy_, code, ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
        XSync(dpy_, False);
        XUngrabKey(dpy_, code, ControlMask | Mod1Mask, root);
        XSync(dpy_, False);
        XSetErrorHandler(previous);
        return !refused;
    }

  private:
    Display* dpy_;
};

// A scratch installation with the stand-in core beside the application, and its home.
class Install {
  public:
    explicit Install(const std::string& pelmar) {
        const fs::path bin = scratch_.path() / "install" / "src";
        fs::create_directories(bin);
        tw_test::install_tarnwick(bin);
        fs::copy_file(tw_test::core_executable(), bin / "pelmar-mihomo");
        ::setenv("TARNWICK_BINARY_DIR", (scratch_.path() / "install").c_str(), 1);
        run_ = scratch_.path() / "run";
        fs::create_directories(run_);
        fs::permissions(run_, fs::perms::owner_all, fs::perm_options::replace);
        data_ = scratch_.path() / "data";
        home_ = data_ / "org.tarnwick.desktop.tarnwickproxymanager";
        write(home_ / "config.yaml",
              "mixed-port: " + std::to_string(tw_test::free_loopback_port()) + "\n");
        write(home_ / "pelmar.yaml", pelmar);
        write(home_ / "profiles.yaml", "items: []\n");
    }
    ~Install() { ::unsetenv("TARNWICK_BINARY_DIR"); }

    std::unique_ptr<tw_test::AppProcess> start(const std::string& url_file_name = "url",
                                               std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env{
            {"XDG_RUNTIME_DIR", run_.string()},
            {"TARNWICK_ELEVATED", "0"},
            {"TARNWICK_HEADLESS", "0"},
            {"DISPLAY", std::getenv("DISPLAY")},
            {"TARNWICK_BRIDGE_URL_FILE", (scratch_.path() / url_file_name).string()}};
        for (auto& [k, v] : extra) env.insert_or_assign(k, v);
        return std::make_unique<tw_test::AppProcess>(data_, std::vector<std::string>{},
                                                     std::move(env));
    }
    // The page's connection to the running application.
    std::unique_ptr<tw_test::WsClient> page() {
        std::string url = read(scratch_.path() / "url");
        while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.pop_back();
        const auto port_at = url.find(':', url.find("//")) + 1;
        const auto port = static_cast<unsigned short>(std::stoi(url.substr(port_at)));
        const std::string token = url.substr(url.find("token=") + 6);
        return std::make_unique<tw_test::WsClient>(port, token,
                                                   "http://127.0.0.1:" + std::to_string(port));
    }
    const fs::path& home() const { return home_; }

  private:
    tw_test::ScratchDir scratch_;
    fs::path run_;
    fs::path data_;
    fs::path home_;
};

class HotkeysX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        ASSERT_TRUE(x.open());
    }
    Display_ x;
};

TEST_F(HotkeysX11, PressedKeysRunTheirFunctionsAndLightweightModeDestroysTheWindow) {
    Install install(
        "language: en\napp_log_level: debug\nhotkeys:\n"
        "- ruruv_mode_global,Ctrl+Alt+G\n- ruruv_mode_rule,Ctrl+Alt+R\n"
        "- open_or_close_dashboard,Ctrl+Alt+D\n"
        "- entry_lightweight_mode,Ctrl+Alt+L\n- toggle_tun_mode\n");
    auto app = install.start();
    ASSERT_TRUE(app->wait_for_output("Successfully registered hotkey Ctrl+Alt+L", 60s))
        << app->output() << app->errors();
    EXPECT_TRUE(
        app->wait_for_output("Invalid hotkey configuration: `None`:`toggle_tun_mode`", 10s));
    ASSERT_TRUE(until([&] { return x.main_windows().viewable == 1; }, 60s))
        << "the window shows once its page loaded\n"
        << app->output();
    EXPECT_FALSE(x.can_grab(XK_g)) << "the application holds the key";

    // The mode key: the core takes the mode.
    auto page = install.page();
    auto mode = [&] {
        auto base = page->invoke("plugin:mihomo|get_base_config");
        return base["ok"] == true ? base["value"]["mode"].get<std::string>() : std::string();
    };
    ASSERT_TRUE(until([&] { return !mode().empty(); }, 60s)) << app->output();
    EXPECT_EQ(mode(), "rule");
    x.press(XK_g);
    ASSERT_TRUE(until([&] { return mode() == "global"; }, 20s)) << app->output();
    ASSERT_TRUE(until(
        [&] {
            return read(install.home() / "config.yaml").find("mode: global") != std::string::npos;
        },
        20s));

    // Keys whose modifiers were let go first work again at their next press.
    x.press_modifiers_first(XK_r);
    ASSERT_TRUE(until([&] { return mode() == "rule"; }, 20s)) << app->output();
    x.press_modifiers_first(XK_g);
    ASSERT_TRUE(until([&] { return mode() == "global"; }, 20s)) << app->output();
    x.press_modifiers_first(XK_r);
    ASSERT_TRUE(until([&] { return mode() == "rule"; }, 20s)) << app->output();
    x.press(XK_g);
    ASSERT_TRUE(until([&] { return mode() == "global"; }, 20s)) << app->output();

    // The dashboard key hides the shown window (again after the window-operation limit).
    ASSERT_TRUE(press_until(
        x, XK_d, [&] { return x.main_windows().viewable == 0; }, 20s))
        << app->output();
    EXPECT_EQ(x.main_windows().windows, 1) << "hidden, not destroyed";
    // And shows it again.
    ASSERT_TRUE(press_until(
        x, XK_d, [&] { return x.main_windows().viewable == 1; }, 20s));
    const auto shown_at = std::chrono::steady_clock::now();

    // Taking a key out of the settings releases its grab; the others stay.
    auto patched = page->invoke(
        "patch_pelmar_config",
        {{"payload",
          {{"hotkeys",
            {"open_or_close_dashboard,Ctrl+Alt+D", "entry_lightweight_mode,Ctrl+Alt+L"}}}}});
    ASSERT_EQ(patched["ok"], true) << patched.dump();
    // The grabs change on the window's thread, just after the settings answer.
    EXPECT_TRUE(until([&] { return x.can_grab(XK_g); }, 10s));
    EXPECT_FALSE(x.can_grab(XK_d));
    page->close();

    // Lightweight mode: the window is gone from the server's list.
    x.press(XK_l);
    ASSERT_TRUE(until([&] { return x.main_windows().windows == 0; }, 20s)) << app->output();
    EXPECT_TRUE(app->wait_for_output("窗口已摧毁", 10s));

    // A second launch asks the first to show its window: lightweight mode is left. Window
    // operations closer than 625 ms to the last one are refused, so it waits that out.
    ASSERT_TRUE(until([&] { return std::chrono::steady_clock::now() >= shown_at + 700ms; }, 5s));
    auto second = install.start("url2");
    EXPECT_EQ(second->wait_exit(60s), 0) << second->output() << second->errors();
    ASSERT_TRUE(until([&] { return x.main_windows().viewable == 1; }, 60s))
        << read(install.home() / "logs" / "latest.log");
    EXPECT_EQ(x.main_windows().windows, 1);

    app->signal(SIGINT);
    EXPECT_EQ(app->wait_exit(30s), 0) << app->errors();
}

TEST_F(HotkeysX11, ASilentStartMakesNoWindowUntilASecondLaunch) {
    Install install("language: en\napp_log_level: debug\nenable_silent_start: true\n");
    auto app = install.start();
    ASSERT_TRUE(app->wait_for_output("轻量模式已开启", 60s)) << app->output() << app->errors();
    ASSERT_TRUE(app->wait_for_output("No hotkeys configured", 60s)) << app->output();
    EXPECT_NE(app->output().find("开始创建主窗口, should_create=false"), std::string::npos);
    EXPECT_EQ(x.main_windows().windows, 0);

    auto second = install.start("url2");
    EXPECT_EQ(second->wait_exit(60s), 0) << second->output() << second->errors();
    // The log file, not the output read so far: nothing reads the output while this waits.
    ASSERT_TRUE(until([&] { return x.main_windows().viewable == 1; }, 60s))
        << read(install.home() / "logs" / "latest.log");

    app->signal(SIGINT);
    EXPECT_EQ(app->wait_exit(30s), 0) << app->errors();
}

// The stand-in GlobalShortcuts portal as a child (tests/standins/portal): its output read
// line by line, commands written to its input; closing its input ends it.
class StandinPortal {
  public:
    StandinPortal() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
        const char* bin = std::getenv("TARNWICK_BUILD_DIR");
        const std::string exe =
            (bin != nullptr ? fs::path(bin)
                            : fs::read_symlink("/proc/self/exe").parent_path().parent_path()) /
            "tests/standins/portal/standin-portal";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(exe.c_str(), exe.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~StandinPortal() {
        ::close(in_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        ::close(out_);
    }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads lines until one starts with `prefix`; false when none came within the time.
    bool wait_for(const std::string& prefix, std::chrono::milliseconds within = 20s) {
        const auto end = Clock::now() + within;
        for (;;) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                const std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                seen_ += line + "\n";
                if (line.starts_with(prefix)) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    const std::string& seen() const { return seen_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::string seen_;
};

// A Wayland session (run under a private session bus): the desktop's portal holds the
// keys, not the X display, and its activation runs the key's function in the application.
TEST_F(HotkeysX11, InAWaylandSessionThePortalHoldsTheKeysAndRunsTheirFunctions) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under a session bus";
    StandinPortal portal;
    ASSERT_TRUE(portal.wait_for("ready")) << portal.seen();
    Install install(
        "language: en\napp_log_level: debug\nhotkeys:\n"
        "- ruruv_mode_global,Ctrl+Alt+G\n- ruruv_mode_rule,Ctrl+Alt+R\n");
    // No compositor answers at this name: the window falls back to the X display, while
    // the session counts as Wayland.
    auto app = install.start("url", {{"WAYLAND_DISPLAY", "tarnwick-test-no-compositor"}});
    ASSERT_TRUE(app->wait_for_output("Successfully registered hotkey Ctrl+Alt+R", 60s))
        << app->output() << app->errors();
    ASSERT_TRUE(portal.wait_for("bound ")) << portal.seen();
    EXPECT_NE(portal.seen().find(" Control+Alt+g CTRL+ALT+g"), std::string::npos) << portal.seen();
    EXPECT_TRUE(x.can_grab(XK_g)) << "the X display holds no grab of the key";

    auto page = install.page();
    auto mode = [&] {
        auto base = page->invoke("plugin:mihomo|get_base_config");
        return base["ok"] == true ? base["value"]["mode"].get<std::string>() : std::string();
    };
    ASSERT_TRUE(until([&] { return !mode().empty(); }, 60s)) << app->output();
    EXPECT_EQ(mode(), "rule");
    portal.send("activate Control+Alt+g");
    ASSERT_TRUE(portal.wait_for("activated Control+Alt+g")) << portal.seen();
    ASSERT_TRUE(until([&] { return mode() == "global"; }, 20s)) << app->output();
    portal.send("activate Control+Alt+r");
    ASSERT_TRUE(portal.wait_for("activated Control+Alt+r")) << portal.seen();
    ASSERT_TRUE(until([&] { return mode() == "rule"; }, 20s)) << app->output();
    page->close();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_exit(30s), 0) << app->errors();
}

// A quit while the portal still owes its answer to a bind (its dialog waits for the user)
// gives that call up instead of waiting for it, and the session is still closed.
TEST_F(HotkeysX11, InAWaylandSessionAQuitGivesUpTheBindThePortalHasNotAnswered) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under a session bus";
    StandinPortal portal;
    ASSERT_TRUE(portal.wait_for("ready")) << portal.seen();
    portal.send("hold");
    ASSERT_TRUE(portal.wait_for("holding")) << portal.seen();
    Install install(
        "language: en\napp_log_level: debug\nhotkeys:\n- ruruv_mode_global,Ctrl+Alt+G\n");
    auto app = install.start("url", {{"WAYLAND_DISPLAY", "tarnwick-test-no-compositor"}});
    ASSERT_TRUE(portal.wait_for("bound ")) << portal.seen();
    ASSERT_TRUE(app->wait_for_output("应用就绪", 60s)) << app->output() << app->errors();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_exit(30s), 0) << app->errors();
    EXPECT_TRUE(portal.wait_for("closed ", 5s)) << portal.seen();
}

}  // namespace
