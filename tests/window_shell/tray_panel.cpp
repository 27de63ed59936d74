// The tray on a real panel: xfce4-panel, whose status tray plugin is the session's
// StatusNotifierWatcher and draws the item and its menu, and dunst as the notification
// daemon, on the test's private session bus under xvfb-run. The application registers its
// item with the panel's watcher; a left click on the icon in the panel (the panel sends
// Activate) maps the main window, as `tray_event` unset asks; a right click opens the menu,
// whose Profiles submenu switches the profile with the keyboard; a hotkey's notification
// is shown by dunst. With `tray_event` changed to "tray_menu" while the item is up, a left
// click opens the menu and sends no Activate; changed back, a left click shows the window
// again. A monitor on the bus shows what the panel asked and when, so each click waits
// until the panel has taken in the menu. No window manager runs: the test keeps the
// application's window out of the panel's strip, as one would. Screenshots of the menus
// and the notification go to $TARNWICK_TRAY_SHOTS when it is set.
//
//   tray_panel <xfce4-panel> <dunst>     ("none": not installed, skipped)
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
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

// A program of the desktop, ended with the test.
class Child {
  public:
    Child(const std::string& program, std::vector<std::string> args, const fs::path& log) {
        // Everything the child needs is made before the fork: the test's other threads (the
        // bus's) may hold the heap's lock at that moment, and a child that allocates then
        // hangs before it runs the program.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // No accessibility bus: the panel would start one on our private bus.
        std::vector<std::string> env{"NO_AT_BRIDGE=1"};
        for (char** e = environ; *e != nullptr; ++e)
            if (!std::string_view(*e).starts_with("NO_AT_BRIDGE=")) env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string log_path = log.string();
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
            }
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

bool name_owned(GDBusConnection* bus, const char* name) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (r != nullptr) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
    }
    return owned;
}

// Waits for a bus name, woken by the bus's NameOwnerChanged.
bool wait_for_name(GDBusConnection* bus, const char* name, std::chrono::milliseconds within) {
    bool appeared = false;
    const guint watch = g_bus_watch_name_on_connection(
        bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer seen) {
            *static_cast<bool*>(seen) = true;
        },
        nullptr, &appeared, nullptr);
    const bool ok = iterate_until([&] { return appeared; }, within);
    g_bus_unwatch_name(watch);
    return ok || name_owned(bus, name);
}

// The watcher's list of items, "<bus name>/<object path>" each.
std::vector<std::string> registered_items(GDBusConnection* bus) {
    std::vector<std::string> out;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r == nullptr) return out;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    gsize n = 0;
    const gchar** items = g_variant_get_strv(v, &n);
    for (gsize i = 0; i < n; ++i) out.emplace_back(items[i]);
    g_free(items);
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
}

// dunst's count of notifications on the screen now.
int dunst_displayed(GDBusConnection* bus) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.dunstproject.cmd0", "displayedLength"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r == nullptr) return -1;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    const int n = static_cast<int>(g_variant_get_uint32(v));
    g_variant_unref(v);
    g_variant_unref(r);
    return n;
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

// What is said on the test's bus, seen by a monitor: the calls to the item, its menu and
// any properties with their answers, and the item's signals. A host's calls show what it has taken
// in, and every message of one connection reaches the monitor in the order it was sent.
class BusLog {
  public:
    struct Message {
        bool signal = false;
        std::string sender;
        std::string path;
        std::string member;
        std::string args;  // as GVariant prints them, shortened
        bool wants_reply = false;
        bool answered = false;
        // The layout revision a GetLayout answer holds, or LayoutUpdated announces.
        std::uint32_t revision = 0;
        std::string error;  // the error's name and text, when the call failed
    };

    BusLog() {
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus_ == nullptr) {
            g_clear_error(&error);
            return;
        }
        g_dbus_connection_add_filter(bus_, on_message, this, nullptr);
        const char* rules[] = {"type='method_call',interface='org.kde.StatusNotifierItem'",
                               "type='method_call',interface='com.canonical.dbusmenu'",
                               "type='method_call',interface='org.freedesktop.DBus.Properties'",
                               "type='signal',interface='org.kde.StatusNotifierItem'",
                               "type='signal',interface='com.canonical.dbusmenu'",
                               "type='signal',interface='org.freedesktop.DBus.Properties'",
                               "type='method_return'",
                               "type='error'",
                               nullptr};
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        ok_ = r != nullptr;
        if (r != nullptr) g_variant_unref(r);
    }
    ~BusLog() {
        if (bus_ != nullptr) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }
    BusLog(const BusLog&) = delete;
    BusLog& operator=(const BusLog&) = delete;

    bool ok() const { return ok_; }

    // A place in the log: what comes after it was said later.
    std::size_t mark() {
        std::lock_guard lock(mutex_);
        return log_.size();
    }

    // Waits until a message after `from` matches `match`; its place in the log.
    std::optional<std::size_t> wait(std::size_t from,
                                    const std::function<bool(const Message&)>& match,
                                    std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> found;
        seen_.wait_for(lock, within, [&] {
            for (std::size_t i = from; i < log_.size(); ++i)
                if (match(log_[i])) return (found = i).has_value();
            return false;
        });
        return found;
    }

    // Waits until each call after `from` that `match` picks has had its answer, or its
    // error, where the caller asked for one.
    bool wait_answered(std::size_t from, const std::function<bool(const Message&)>& match,
                       std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        return seen_.wait_for(lock, within, [&] {
            for (std::size_t i = from; i < log_.size(); ++i) {
                const Message& m = log_[i];
                if (!m.signal && m.wants_reply && !m.answered && m.error.empty() && match(m))
                    return false;
            }
            return true;
        });
    }

    std::vector<Message> since(std::size_t from) {
        std::lock_guard lock(mutex_);
        return {log_.begin() + static_cast<std::ptrdiff_t>(std::min(from, log_.size())),
                log_.end()};
    }

    // The log after `from`, one message a line, for a failure's message.
    std::string text(std::size_t from) {
        std::string out;
        for (const auto& m : since(from)) {
            out += (m.signal ? "signal " : "call ") + m.sender + " " + m.path + " " + m.member;
            out += m.args;
            if (m.answered) out += " answered";
            if (!m.error.empty()) out += " failed: " + m.error;
            out += "\n";
        }
        return out;
    }

  private:
    // Runs on GDBus's own thread. A monitor answers nothing: its messages stop here.
    static GDBusMessage* on_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                                    gpointer self) {
        // The answer to BecomeMonitor is the one message meant for the monitor itself.
        if (!incoming || g_strcmp0(g_dbus_message_get_destination(message),
                                   g_dbus_connection_get_unique_name(bus)) == 0)
            return message;
        static_cast<BusLog*>(self)->record(message);
        g_object_unref(message);
        return nullptr;
    }

    void record(GDBusMessage* message) {
        auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
        const auto type = g_dbus_message_get_message_type(message);
        std::lock_guard lock(mutex_);
        if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) {
            const auto call = calls_.find({text(g_dbus_message_get_destination(message)),
                                           g_dbus_message_get_reply_serial(message)});
            if (call == calls_.end()) return;
            Message& m = log_[call->second];
            if (type == G_DBUS_MESSAGE_TYPE_ERROR) {
                m.error = text(g_dbus_message_get_error_name(message));
                GVariant* body = g_dbus_message_get_body(message);
                if (body != nullptr && g_variant_n_children(body) > 0) {
                    GVariant* first = g_variant_get_child_value(body, 0);
                    if (g_variant_is_of_type(first, G_VARIANT_TYPE_STRING))
                        m.error += std::string(": ") + g_variant_get_string(first, nullptr);
                    g_variant_unref(first);
                }
            } else {
                m.answered = true;
                GVariant* body = g_dbus_message_get_body(message);
                if (m.member == "GetLayout" && body != nullptr &&
                    g_variant_is_of_type(body, G_VARIANT_TYPE("(u(ia{sv}av))")))
                    g_variant_get_child(body, 0, "u", &m.revision);
            }
            calls_.erase(call);
        } else {
            Message m;
            m.signal = type == G_DBUS_MESSAGE_TYPE_SIGNAL;
            m.sender = text(g_dbus_message_get_sender(message));
            m.path = text(g_dbus_message_get_path(message));
            m.member = text(g_dbus_message_get_member(message));
            if (GVariant* body = g_dbus_message_get_body(message)) {
                gchar* printed = g_variant_print(body, FALSE);
                m.args = std::string(printed).substr(0, 160);
                g_free(printed);
                if (m.member == "LayoutUpdated" &&
                    g_variant_is_of_type(body, G_VARIANT_TYPE("(ui)")))
                    g_variant_get_child(body, 0, "u", &m.revision);
            }
            m.wants_reply = !m.signal && (g_dbus_message_get_flags(message) &
                                          G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0;
            if (!m.signal) calls_[{m.sender, g_dbus_message_get_serial(message)}] = log_.size();
            log_.push_back(std::move(m));
        }
        seen_.notify_all();
    }

    GDBusConnection* bus_ = nullptr;
    bool ok_ = false;
    std::mutex mutex_;
    std::condition_variable seen_;
    std::vector<Message> log_;
    // Calls not answered yet, by sender and serial: their place in the log.
    std::map<std::pair<std::string, guint32>, std::size_t> calls_;
};

// The test's own connection to the display: pictures of the screen, the window list,
// XTest clicks and keys.
class Screen {
  public:
    Screen() : dpy_(XOpenDisplay(nullptr)) {
        // A window may go between listing it and asking about it.
        XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    }
    ~Screen() {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }
    bool open() const { return dpy_ != nullptr; }
    int width() const { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }
    int height() const { return DisplayHeight(dpy_, DefaultScreen(dpy_)); }

    // The screen's pixels as 0xRRGGBB, row by row: the top `rows` rows, or all.
    std::vector<std::uint32_t> pixels(int rows = 0) {
        const int h = rows > 0 ? std::min(rows, height()) : height();
        XSync(dpy_, False);
        XImage* img =
            XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, width(), h, AllPlanes, ZPixmap);
        std::vector<std::uint32_t> out;
        if (img == nullptr) return out;
        out.reserve(static_cast<std::size_t>(width()) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < width(); ++x)
                out.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y)) & 0xffffff);
        XDestroyImage(img);
        return out;
    }

    // Saves the screen as a PNG file.
    void shoot(const fs::path& file) {
        const auto px = pixels();
        if (px.empty()) return;
        std::vector<guchar> rgb;
        rgb.reserve(px.size() * 3);
        for (auto p : px)
            rgb.insert(rgb.end(), {static_cast<guchar>(p >> 16), static_cast<guchar>(p >> 8),
                                   static_cast<guchar>(p)});
        GdkPixbuf* pix = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width(),
                                                  height(), width() * 3, nullptr, nullptr);
        fs::create_directories(file.parent_path());
        EXPECT_TRUE(gdk_pixbuf_save(pix, file.c_str(), "png", nullptr, nullptr)) << file;
        g_object_unref(pix);
    }

    // Top-level windows that are viewable now.
    std::set<Window> viewable() {
        std::set<Window> out;
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned n = 0;
        XSync(dpy_, False);
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_return, &parent, &children, &n))
            return out;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable)
                out.insert(children[i]);
        }
        if (children != nullptr) XFree(children);
        return out;
    }

    // A viewable top-level window with the class `cls` (WM_CLASS), in either case.
    std::optional<Window> with_class(const std::string& cls) {
        auto same = [&](const char* s) {
            return s != nullptr && g_ascii_strcasecmp(s, cls.c_str()) == 0;
        };
        for (Window w : viewable()) {
            XClassHint hint{};
            if (XGetClassHint(dpy_, w, &hint)) {
                const bool match = same(hint.res_class) || same(hint.res_name);
                if (hint.res_name != nullptr) XFree(hint.res_name);
                if (hint.res_class != nullptr) XFree(hint.res_class);
                if (match) return w;
            }
        }
        return std::nullopt;
    }
    bool class_viewable(const std::string& cls) { return with_class(cls).has_value(); }

    // The viewable menus, by their window type: a tooltip or a notification that comes or
    // goes is none.
    std::vector<Window> menus() {
        const Atom type = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False);
        const Atom popup = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
        const Atom dropdown = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False);
        std::vector<Window> out;
        for (Window w : viewable()) {
            Atom actual = 0;
            int format = 0;
            unsigned long n = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy_, w, type, 0, 16, False, XA_ATOM, &actual, &format, &n,
                                   &after, &data) != Success ||
                data == nullptr)
                continue;
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < n; ++i) {
                if (atoms[i] == popup || atoms[i] == dropdown) {
                    out.push_back(w);
                    break;
                }
            }
            XFree(data);
        }
        return out;
    }

    // What a window manager does for a panel along the top `strip` rows: windows stay
    // below it and out of its strip. The application places and raises its window as it
    // likes (no window manager runs here), over the icon a click is meant for.
    void keep_off_panel(Window w, int strip) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy_, w, &a) && a.y < strip) XMoveWindow(dpy_, w, a.x, strip);
        XLowerWindow(dpy_, w);
        XSync(dpy_, False);
    }

    // Waits until the window shows more than one colour: mapped windows are drawn a moment
    // later, and a picture taken before shows them blank.
    bool drawn(Window w, std::chrono::milliseconds within) {
        return until(
            [&] {
                XWindowAttributes a;
                if (!XGetWindowAttributes(dpy_, w, &a)) return false;
                // A helper window of a few pixels shows nothing to wait for.
                if (a.width < 8 || a.height < 8) return true;
                XImage* img = XGetImage(dpy_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
                if (img == nullptr) return false;
                const unsigned long first = XGetPixel(img, 0, 0);
                bool more = false;
                for (int y = 0; y < a.height && !more; y += 2)
                    for (int x = 0; x < a.width && !more; x += 2)
                        more = XGetPixel(img, x, y) != first;
                XDestroyImage(img);
                return more;
            },
            within);
    }

    void click(int x, int y, unsigned button) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
        XSync(dpy_, False);
    }

    void key(KeySym sym, std::vector<KeySym> modifiers = {}) {
        for (KeySym m : modifiers)
            XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, m), True, CurrentTime);
        const KeyCode code = XKeysymToKeycode(dpy_, sym);
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, *m), False, CurrentTime);
        XSync(dpy_, False);
    }

  private:
    Display* dpy_;
};

// The smallest span an icon takes in the 32-row panel, in pixels less one.
constexpr int kLeastIcon = 7;

// Where the panel drew something new: the bounding box of the pixels that differ.
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
};

Box changed(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after,
            int width, int rows) {
    Box b;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            if (i >= before.size() || i >= after.size() || before[i] == after[i]) continue;
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
        }
    }
    return b;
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

TEST(TrayPanel, TheItemWorksOnXfcePanelAndDunstShowsANotification) {
    if (g_panel.empty() || g_dunst.empty())
        GTEST_SKIP() << "xfce4-panel or dunst is not installed (scripts/deps/tray.txt)";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config_home, nullptr);
    ASSERT_NE(std::getenv("TARNWICK_TEST_ISOLATED"), nullptr) << "run through run-isolated";

    tw_test::ScratchDir scratch;
    const char* shots_env = std::getenv("TARNWICK_TRAY_SHOTS");
    const fs::path shots = shots_env != nullptr ? fs::path(shots_env) : scratch.path() / "shots";
    // The bus starts the panel's settings daemon on demand with the isolated home's
    // configuration folder, where the panel's layout waits for it.
    write(fs::path(config_home) / "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", kPanelConfig);

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    Screen screen;
    ASSERT_TRUE(screen.open());
    // Made before the panel, to see all the panel asks of the item.
    BusLog log;
    ASSERT_TRUE(log.ok()) << "no monitor on the test's bus";

    // No window manager runs on the test's display.
    Child panel(g_panel, {"--disable-wm-check"}, scratch.path() / "panel.log");
    ASSERT_TRUE(wait_for_name(bus, "org.kde.StatusNotifierWatcher", 30s))
        << "the panel's watcher did not come\n"
        << read(scratch.path() / "panel.log");
    Child dunst(g_dunst, {}, scratch.path() / "dunst.log");
    ASSERT_TRUE(wait_for_name(bus, "org.freedesktop.Notifications", 30s))
        << "dunst did not come\n"
        << read(scratch.path() / "dunst.log");
    // The panel as drawn without our item.
    ASSERT_TRUE(until(
        [&] {
            return !changed(std::vector<std::uint32_t>(
                                static_cast<std::size_t>(screen.width()) * kPanelHeight, 0),
                            screen.pixels(kPanelHeight), screen.width(), kPanelHeight)
                        .empty();
        },
        30s))
        << "the panel is not drawn";
    const auto bare_panel = screen.pixels(kPanelHeight);

    // The application: two profiles, a hotkey for the global mode, launched silently
    // (no window until the tray shows it).
    const fs::path bin = scratch.path() / "install" / "src";
    fs::create_directories(bin);
    tw_test::install_tarnwick(bin);
    fs::copy_file(tw_test::core_executable(), bin / "pelmar-mihomo");
    ::setenv("TARNWICK_BINARY_DIR", (scratch.path() / "install").c_str(), 1);
    const fs::path run = scratch.path() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path data = scratch.path() / "data";
    const fs::path home = data / "org.tarnwick.desktop.tarnwickproxymanager";
    write(home / "config.yaml",
          "mixed-port: " + std::to_string(tw_test::free_loopback_port()) + "\n");
    write(home / "pelmar.yaml",
          "language: en\napp_log_level: debug\nenable_silent_start: true\n"
          "hotkeys:\n- ruruv_mode_global,Ctrl+Shift+G\n- open_or_close_dashboard,Ctrl+Shift+D\n");
    write(home / "profiles.yaml",
          "current: L1\nitems:\n- {uid: L1, type: local, name: Home, file: L1.yaml}\n"
          "- {uid: L2, type: local, name: Work, file: L2.yaml}\n");
    write(home / "profiles" / "L1.yaml",
          "proxies:\n- {name: hk, type: socks5, server: 127.0.0.1, port: 1}\n"
          "proxy-groups:\n- {name: Home_Group, type: select, proxies: [hk]}\n"
          "rules:\n- MATCH,Home_Group\n");
    write(home / "profiles" / "L2.yaml",
          "proxies:\n- {name: jp, type: socks5, server: 127.0.0.1, port: 2}\n"
          "proxy-groups:\n- {name: Work_Group, type: select, proxies: [jp]}\n"
          "rules:\n- MATCH,Work_Group\n");
    const fs::path url_file = scratch.path() / "bridge-url";
    tw_test::AppProcess app(data, {},
                            {{"XDG_RUNTIME_DIR", run.string()},
                             {"TARNWICK_ELEVATED", "0"},
                             {"TARNWICK_HEADLESS", "0"},
                             {"DISPLAY", std::getenv("DISPLAY")},
                             {"TARNWICK_BRIDGE_URL_FILE", url_file.string()}});
    ASSERT_TRUE(app.wait_for_output("System tray created successfully", 60s))
        << app.output() << app.errors();
    ASSERT_TRUE(app.wait_for_output("轻量模式已开启", 30s)) << app.output();
    EXPECT_FALSE(screen.class_viewable("tarnwick")) << "a silent start shows no window";

    // The panel's watcher holds the item; the menu is read where the watcher says it is.
    std::string entry;
    ASSERT_TRUE(until(
        [&] {
            for (const auto& i : registered_items(bus))
                if (i.find("/StatusNotifierItem") != std::string::npos) entry = i;
            return !entry.empty();
        },
        30s))
        << "the panel's watcher lists no item\n"
        << app.output();
    const std::string service = entry.substr(0, entry.find('/'));
    const std::string item_path = entry.substr(entry.find('/'));
    GVariant* menu_prop = item_property(bus, service, item_path, "Menu");
    ASSERT_NE(menu_prop, nullptr);
    const std::string menu_path = g_variant_get_string(menu_prop, nullptr);
    g_variant_unref(menu_prop);
    DbusMenu menu(bus, service, menu_path);
    auto full =
        menu.wait([](const Entry& root) { return by_label(root.children, "Home_Group"); }, 30s);
    ASSERT_TRUE(full) << app.output();
    EXPECT_EQ(
        labels(full->children),
        (std::vector<std::string>{"Dashboard", "-", "Outbound Modes (Rule)", "-", "Profiles",
                                  "Proxies", "-", "System Proxy", "TUN Mode", "-",
                                  "Lightweight Mode", "Open Directory", "More", "-", "Exit"}));
    EXPECT_EQ(labels(by_label(full->children, "Profiles")->children),
              (std::vector<std::string>{"Home", "Work"}));
    EXPECT_EQ(by_label(full->children, "Global Mode")->shortcut,
              (std::vector<std::string>{"Control", "Shift", "g"}));
    EXPECT_EQ(by_label(full->children, "Dashboard")->shortcut,
              (std::vector<std::string>{"Control", "Shift", "d"}));

    // The icon as the panel draws it: what changed in the panel since the item came.
    Box icon;
    ASSERT_TRUE(until(
        [&] {
            icon = changed(bare_panel, screen.pixels(kPanelHeight), screen.width(), kPanelHeight);
            // A loaded panel was once caught with a sliver at its edge drawn and the icon
            // not yet: the click went to 0,15. An icon is at least this big.
            return icon.x1 - icon.x0 >= kLeastIcon && icon.y1 - icon.y0 >= kLeastIcon;
        },
        30s))
        << "the panel draws no icon for the item";

    // A left click on it: the panel sends Activate, and the window comes.
    const auto first_click = log.mark();
    screen.click(icon.cx(), icon.cy(), 1);
    EXPECT_TRUE(app.wait_for_output("[Tray] tray event: MainWindow", 30s))
        << "clicked at " << icon.cx() << "," << icon.cy() << "\n"
        << log.text(first_click) << app.output();
    EXPECT_TRUE(until([&] { return screen.class_viewable("tarnwick"); }, 30s))
        << "the main window did not map\n"
        << app.output();

    // Before each click on the icon: the window, raised again whenever the application
    // shows it, is out of the way.
    auto clear_icon = [&] {
        if (auto w = screen.with_class("tarnwick")) screen.keep_off_panel(*w, kPanelHeight);
    };
    clear_icon();

    // The panel's own calls, told from the test's.
    const std::string test_name = g_dbus_connection_get_unique_name(bus);
    auto panel_call = [&](const BusLog::Message& m) { return !m.signal && m.sender != test_name; };
    // The panel has taken in the menu at `path`: it holds the latest layout there (a host
    // that reads a layout newer than an announced one leaves that announcement be), it has
    // the answers to all it asked about it since, and two trips through its main loop (a
    // question to its watcher, answered there after all that reached the panel before)
    // bring no further question. A menu that is still being read opens empty or not at all.
    auto panel_settled = [&](const std::string& path) {
        auto on_path = [&](const BusLog::Message& m) { return panel_call(m) && m.path == path; };
        for (int round = 0; round < 100; ++round) {
            std::uint32_t latest = 0;
            for (const auto& m : log.since(0))
                if (m.signal && m.path == path && m.member == "LayoutUpdated")
                    latest = std::max(latest, m.revision);
            const auto read = log.wait(
                0,
                [&](const BusLog::Message& m) {
                    return on_path(m) && m.member == "GetLayout" && m.answered &&
                           m.revision >= latest;
                },
                30s);
            if (!read || !log.wait_answered(*read, on_path, 30s)) return false;
            const auto before = log.mark();
            (void)registered_items(bus);
            (void)registered_items(bus);
            bool more = false;
            for (const auto& m : log.since(before))
                more = more || on_path(m) || (m.signal && m.path == path);
            if (!more) return true;
        }
        return false;
    };
    auto menu_opened = [&](std::size_t count) {
        std::vector<Window> menus;
        const bool up = until(
            [&] {
                menus = screen.menus();
                return menus.size() >= count;
            },
            30s);
        // The menu holds the keyboard before it maps: keys go to it once it is drawn.
        for (Window w : menus) screen.drawn(w, 10s);
        return up;
    };
    // A click that opens the menu at `path`: the panel asks to show it, and its window is
    // drawn. A right click that finds no menu the panel can show turns into ContextMenu
    // and is given again; an Activate is a click that opened no menu.
    auto open_menu = [&](unsigned button, const std::string& path) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const auto from = log.mark();
            clear_icon();
            screen.click(icon.cx(), icon.cy(), button);
            const auto said = log.wait(
                from,
                [&](const BusLog::Message& m) {
                    return panel_call(m) &&
                           ((m.path == path && m.member.starts_with("AboutToShow")) ||
                            m.member == "ContextMenu" || m.member == "Activate");
                },
                30s);
            if (!said) return false;
            const std::string member = log.since(*said).front().member;
            if (member == "Activate") return false;
            if (member != "ContextMenu") return menu_opened(1);
            (void)panel_settled(path);
        }
        return false;
    };

    // A right click opens the menu; the keyboard walks to Profiles and opens it.
    ASSERT_TRUE(panel_settled(menu_path)) << log.text(0);
    ASSERT_TRUE(open_menu(3, menu_path)) << "the panel opened no menu\n" << log.text(0);
    const auto keys_from = log.mark();
    for (int i = 0; i < 3; ++i) screen.key(XK_Down);  // Dashboard, Outbound Modes, Profiles
    screen.key(XK_Right);
    ASSERT_TRUE(menu_opened(2)) << "the Profiles submenu did not open\n" << log.text(0);
    screen.key(XK_Down);  // Home, then Work
    screen.shoot(shots / "tray-menu.png");
    screen.key(XK_Return);

    // The profile switch: saved, the core runs the other profile, the menu checks it.
    auto switched = menu.wait(
        [](const Entry& root) {
            const Entry* work = by_label(root.children, "Work");
            return work != nullptr && work->toggle_state == 1 &&
                   by_label(root.children, "Work_Group") != nullptr;
        },
        30s);
    // What the application wrote since the test last read its output.
    if (!switched) (void)app.wait_for_output("\x01", 2s);
    EXPECT_TRUE(switched) << "the menu does not show the Work profile as current\n"
                          << log.text(keys_from) << app.output() << app.errors();
    EXPECT_NE(read_once_saved(home / "profiles.yaml", "current: L2", 30s).find("current: L2"),
              std::string::npos);
    ASSERT_TRUE(until([&] { return screen.menus().empty(); }, 30s)) << "the menu stays open";

    // The global-mode hotkey: the mode changes and dunst shows the notification.
    const auto before_note = screen.viewable();
    screen.key(XK_g, {XK_Control_L, XK_Shift_L});
    EXPECT_TRUE(until([&] { return dunst_displayed(bus) >= 1; }, 30s))
        << "dunst shows no notification\n"
        << app.output() << read(scratch.path() / "dunst.log");
    for (Window w : screen.viewable())
        if (!before_note.contains(w)) screen.drawn(w, 10s);
    screen.shoot(shots / "notification.png");
    EXPECT_TRUE(menu.wait(
        [](const Entry& root) { return by_label(root.children, "Outbound Modes (Global)"); }, 30s))
        << app.output();

    // `tray_event` changed as the settings page changes it; the reply comes once the item
    // has told hosts of its new menu.
    auto choose = [&](const char* action) {
        std::string url = read(url_file);
        while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.pop_back();
        const auto port_at = url.find(':', url.find("//")) + 1;
        const auto port = static_cast<unsigned short>(std::stoi(url.substr(port_at)));
        const std::string token = url.substr(url.find("token=") + 6);
        tw_test::WsClient page(port, token, "http://127.0.0.1:" + std::to_string(port));
        auto patched = page.invoke("patch_pelmar_config", {{"payload", {{"tray_event", action}}}});
        page.close();
        EXPECT_EQ(patched["ok"], true) << patched.dump() << app.output();
        return patched["ok"] == true;
    };
    auto item_menu = [&] {
        GVariant* path = item_property(bus, service, item_path, "Menu");
        if (path == nullptr) return std::string();
        std::string out = g_variant_get_string(path, nullptr);
        g_variant_unref(path);
        return out;
    };
    auto item_is_menu = [&] {
        GVariant* is_menu = item_property(bus, service, item_path, "ItemIsMenu");
        const bool on = is_menu != nullptr && g_variant_get_boolean(is_menu);
        if (is_menu != nullptr) g_variant_unref(is_menu);
        return on;
    };

    // "tray_menu": once the panel has taken in the item's menu at its new place, a left
    // click opens the menu and sends no Activate.
    auto from = log.mark();
    ASSERT_TRUE(choose("tray_menu"));
    EXPECT_TRUE(item_is_menu());
    const std::string left_menu = item_menu();
    ASSERT_NE(left_menu, menu_path);
    ASSERT_TRUE(panel_settled(left_menu))
        << "the panel did not read the menu at " << left_menu << "\n"
        << log.text(from) << read(scratch.path() / "panel.log");
    const auto clicks = app.count("[Tray] tray event: ");
    const auto gated = app.count("tray click rate limited");
    from = log.mark();
    ASSERT_TRUE(open_menu(1, left_menu)) << "a left click opened no menu\n"
                                         << log.text(from) << app.output();
    screen.shoot(shots / "tray-menu-left-click.png");
    screen.key(XK_Escape);
    ASSERT_TRUE(until([&] { return screen.menus().empty(); }, 30s)) << "the menu stays open";
    // A scroll on the icon once the menu is closed: the panel says Scroll after whatever it
    // said for the left click.
    clear_icon();
    screen.click(icon.cx(), icon.cy(), 4);
    const auto scrolled = log.wait(
        from, [&](const BusLog::Message& m) { return panel_call(m) && m.member == "Scroll"; }, 30s);
    ASSERT_TRUE(scrolled) << "the panel sent no Scroll\n" << log.text(from);
    const auto said = log.since(from);
    for (std::size_t i = 0; i < *scrolled - from; ++i)
        EXPECT_NE(said[i].member, "Activate") << "the panel sent Activate\n" << log.text(from);

    // Back to "main_window": once the panel has the menu at its next place, a left click
    // sends Activate and the window is shown again.
    from = log.mark();
    ASSERT_TRUE(choose("main_window"));
    EXPECT_FALSE(item_is_menu());
    const std::string click_menu = item_menu();
    ASSERT_NE(click_menu, left_menu);
    ASSERT_TRUE(panel_settled(click_menu))
        << "the panel did not read the menu at " << click_menu << "\n"
        << log.text(from) << read(scratch.path() / "panel.log");
    const auto windows = app.count("[Tray] tray event: MainWindow");
    const auto shows = app.count("开始智能显示主窗口");
    // The window manager's records that close a show, whichever way it went.
    auto shows_ended = [&] {
        std::size_t n = 0;
        for (const char* end :
             {"无需操作", "检查期间已变为可见", "窗口激活成功", "窗口创建成功", "窗口创建失败"})
            n += app.count(end);
        return n;
    };
    const auto ended = shows_ended();
    from = log.mark();
    clear_icon();
    screen.click(icon.cx(), icon.cy(), 1);
    EXPECT_TRUE(log.wait(
        from, [&](const BusLog::Message& m) { return panel_call(m) && m.member == "Activate"; },
        30s))
        << "the panel sent no Activate\n"
        << log.text(from);
    EXPECT_TRUE(app.wait_for_count("[Tray] tray event: MainWindow", windows + 1, 30s))
        << log.text(from) << app.output();
    // The window manager's own record that it shows the window.
    EXPECT_TRUE(app.wait_for_count("开始智能显示主窗口", shows + 1, 30s)) << app.output();
    // The quit below comes once the show is over: one still under way when the main loop
    // ends is a fault of its own, not this click's.
    const auto show_deadline = Clock::now() + 30s;
    while (shows_ended() == ended && Clock::now() < show_deadline)
        (void)app.wait_for_count(
            "[Window] ", app.count("[Window] ") + 1,
            std::chrono::duration_cast<std::chrono::milliseconds>(show_deadline - Clock::now()));
    EXPECT_GT(shows_ended(), ended) << "the show of the window did not end\n" << app.output();
    // The application hears the panel's clicks in order: this one is the only one since
    // the menu's, and none was turned away.
    EXPECT_EQ(app.count("[Tray] tray event: "), clicks + 1) << app.output();
    EXPECT_EQ(app.count("tray click rate limited"), gated) << app.output();
    EXPECT_TRUE(screen.class_viewable("tarnwick"));
    EXPECT_TRUE(screen.menus().empty()) << "a left click opened the menu";

    // The menu moved twice under the panel, and none of the panel's calls on it failed.
    for (const auto& m : log.since(0))
        EXPECT_TRUE(m.error.empty() || !panel_call(m) || !m.path.starts_with("/MenuBar"))
            << "the panel's " << m.member << " on " << m.path << " failed: " << m.error;

    g_object_unref(bus);
    app.signal(SIGINT);
    EXPECT_EQ(app.wait_exit(30s), 0) << app.errors() << app.output();
    ::unsetenv("TARNWICK_BINARY_DIR");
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
