#include "shell/x11_keys.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <utility>

namespace shell::x11 {

namespace {

// The modifiers a grab names; the lock keys are left out when a key event is matched.
constexpr unsigned kModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

struct Grabs {
    KeyGrabs keys;
    bool filtering = false;
};

Grabs& grabs() {
    static Grabs g;
    return g;
}

GdkFilterReturn on_event(GdkXEvent* raw, GdkEvent*, gpointer) {
    auto* ev = static_cast<XEvent*>(raw);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const bool press = ev->type == KeyPress;
    // A copy: the handler may release the keys.
    auto on_key = grabs().keys.match(press, ev->xkey.keycode, ev->xkey.state);
    if (!on_key) return GDK_FILTER_CONTINUE;
    on_key(press);
    return GDK_FILTER_REMOVE;
}

Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

void ungrab(Display* dpy, KeyCode code, unsigned modifiers) {
    const Window root = DefaultRootWindow(dpy);
    for (unsigned lock : kLockVariants) XUngrabKey(dpy, code, modifiers | lock, root);
}

}  // namespace

void KeyGrabs::add(unsigned code, unsigned modifiers, Handler on_key) {
    by_code_[{code, modifiers & kModifiers}] = std::move(on_key);
}

bool KeyGrabs::remove(unsigned code, unsigned modifiers) {
    modifiers &= kModifiers;
    if (by_code_.erase({code, modifiers}) == 0) return false;
    if (auto d = down_.find(code); d != down_.end() && d->second == modifiers) down_.erase(d);
    return true;
}

KeyGrabs::Handler KeyGrabs::match(bool press, unsigned code, unsigned state) {
    if (press) {
        const unsigned modifiers = state & kModifiers;
        auto it = by_code_.find({code, modifiers});
        if (it == by_code_.end()) return {};
        down_[code] = modifiers;
        return it->second;
    }
    auto d = down_.find(code);
    if (d == down_.end()) return {};
    auto it = by_code_.find({code, d->second});
    down_.erase(d);
    if (it == by_code_.end()) return {};
    return it->second;
}

std::optional<std::string> grab_keys(unsigned key, unsigned modifiers,
                                     std::function<void(bool)> on_key) {
    Display* dpy = x_display();
    // A Wayland session without XWayland offers no grab to this layer.
    if (dpy == nullptr) return "global hotkeys are not available in this session";
    const KeyCode code = XKeysymToKeycode(dpy, key);
    if (code == 0) return "the keyboard has no such key";
    modifiers &= kModifiers;
    GdkDisplay* display = gdk_display_get_default();
    const Window root = DefaultRootWindow(dpy);
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : kLockVariants)
        XGrabKey(dpy, code, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        gdk_x11_display_error_trap_push(display);
        ungrab(dpy, code, modifiers);
        gdk_x11_display_error_trap_pop_ignored(display);
        return "another program holds these keys";
    }
    if (!grabs().filtering) {
        gdk_window_add_filter(nullptr, on_event, nullptr);
        grabs().filtering = true;
    }
    grabs().keys.add(code, modifiers, std::move(on_key));
    return std::nullopt;
}

void release_keys(unsigned key, unsigned modifiers) {
    Display* dpy = x_display();
    if (dpy == nullptr) return;
    const KeyCode code = XKeysymToKeycode(dpy, key);
    modifiers &= kModifiers;
    if (!grabs().keys.remove(code, modifiers)) return;
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    ungrab(dpy, code, modifiers);
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace shell::x11
