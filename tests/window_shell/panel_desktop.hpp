// The desktop a tray test runs on: its programs, the session bus as a monitor sees it, and
// the display as pictures, window lists and XTest input.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "window_shell/sni_client.hpp"

namespace panel_desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace sni_client;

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

inline bool name_owned(GDBusConnection* bus, const char* name) {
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
inline bool wait_for_name(GDBusConnection* bus, const char* name,
                          std::chrono::milliseconds within) {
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
inline std::vector<std::string> registered_items(GDBusConnection* bus) {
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
inline int dunst_displayed(GDBusConnection* bus) {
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
inline bool until(const std::function<bool()>& done, std::chrono::milliseconds within) {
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

inline Box changed(const std::vector<std::uint32_t>& before,
                   const std::vector<std::uint32_t>& after, int width, int rows) {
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

}  // namespace panel_desktop
