// The tray item as a panel sees it on the session bus: the StatusNotifierItem's
// properties and clicks, and its com.canonical.dbusmenu menu read with GetLayout and
// clicked with Event. Shared by the tray tests against the stand-in watcher and the panel.
#pragma once

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sni_client {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One entry of the exported menu.
struct Entry {
    int id = 0;
    std::string type;  // "separator" or empty
    std::string label;
    bool enabled = true;
    int toggle_state = -1;              // -1: no check mark
    std::vector<std::string> shortcut;  // the first key combination, when there is one
    std::vector<Entry> children;
};

inline std::string text_prop(GVariant* props, const char* key) {
    const char* s = nullptr;
    if (g_variant_lookup(props, key, "&s", &s)) return s;
    return {};
}

inline Entry read_entry(GVariant* v) {
    Entry e;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(v, "(i@a{sv}@av)", &e.id, &props, &children);
    e.type = text_prop(props, "type");
    // Labels use "_" for mnemonics, so a literal one comes doubled.
    std::string raw = text_prop(props, "label");
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '_' && i + 1 < raw.size() && raw[i + 1] == '_') ++i;
        e.label += raw[i];
    }
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
    gint32 toggle = -1;
    if (g_variant_lookup(props, "toggle-state", "i", &toggle)) e.toggle_state = toggle;
    if (GVariant* keys = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
        if (g_variant_n_children(keys) > 0) {
            GVariant* first = g_variant_get_child_value(keys, 0);
            gsize n = 0;
            const gchar** parts = g_variant_get_strv(first, &n);
            for (gsize i = 0; i < n; ++i) e.shortcut.emplace_back(parts[i]);
            g_free(parts);
            g_variant_unref(first);
        }
        g_variant_unref(keys);
    }
    GVariantIter it;
    g_variant_iter_init(&it, children);
    while (GVariant* child = g_variant_iter_next_value(&it)) {
        GVariant* inner = g_variant_get_variant(child);
        e.children.push_back(read_entry(inner));
        g_variant_unref(inner);
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    return e;
}

inline const Entry* by_label(const std::vector<Entry>& items, std::string_view label) {
    for (const auto& e : items) {
        if (e.label == label || e.label.starts_with(std::string(label) + "   | ")) return &e;
        if (auto* c = by_label(e.children, label)) return c;
    }
    return nullptr;
}

inline std::vector<std::string> labels(const std::vector<Entry>& items) {
    std::vector<std::string> out;
    for (const auto& e : items) out.push_back(e.type == "separator" ? "-" : e.label);
    return out;
}

inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file once a save that holds `text` has landed: the application saves beside the
// file and moves the result over it, so each landing is a write or a move in its folder.
inline std::string read_once_saved(const std::filesystem::path& p, std::string_view text,
                                   std::chrono::milliseconds limit) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return file_text(p);
    (void)inotify_add_watch(fd, p.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    const auto until = Clock::now() + limit;
    std::string now = file_text(p);
    while (now.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
        char events[4096];
        while (::read(fd, events, sizeof events) > 0) {
        }
        now = file_text(p);
    }
    ::close(fd);
    return now;
}

// Runs the default main context until `done` holds, waking for every bus message and, at
// the latest, every 100 ms to look at the deadline.
inline bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds within) {
    const auto end = Clock::now() + within;
    while (!done()) {
        if (Clock::now() >= end) return false;
        GSource* tick = g_timeout_source_new(100);
        g_source_set_callback(
            tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return true;
}

// A property of the item; nothing when the call fails.
inline GVariant* item_property(GDBusConnection* bus, const std::string& service,
                               const std::string& path, const char* name) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r == nullptr) return nullptr;
    GVariant* inner = nullptr;
    g_variant_get(r, "(v)", &inner);
    g_variant_unref(r);
    return inner;
}

// Where the item says its menu is; empty when that cannot be read.
inline std::string item_menu(GDBusConnection* bus, const std::string& service,
                             const std::string& path) {
    GVariant* v = item_property(bus, service, path, "Menu");
    if (v == nullptr) return std::string();
    std::string out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return out;
}

// The menu's layout at `path`, or the D-Bus error's name (its text when it has none).
inline std::expected<Entry, std::string> read_layout(GDBusConnection* bus,
                                                     const std::string& service,
                                                     const std::string& path) {
    GError* error = nullptr;
    const char* none[] = {nullptr};
    GVariant* r = g_dbus_connection_call_sync(
        bus, service.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (r == nullptr) {
        gchar* remote = g_dbus_error_get_remote_error(error);
        std::string why = remote != nullptr ? remote : error->message;
        g_free(remote);
        g_error_free(error);
        return std::unexpected(std::move(why));
    }
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
    Entry e = read_entry(root);
    g_variant_unref(root);
    g_variant_unref(r);
    return e;
}

// A method of the item, as a host calls it on a click.
inline bool item_call(GDBusConnection* bus, const std::string& service, const std::string& path,
                      const char* method) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus, service.c_str(), path.c_str(), "org.kde.StatusNotifierItem", method,
        g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (r == nullptr) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
        return false;
    }
    g_variant_unref(r);
    return true;
}

// The exported menu of the item, read with GetLayout, and clicks sent with Event. Waits
// are driven by the menu's LayoutUpdated and ItemsPropertiesUpdated signals.
class DbusMenu {
  public:
    DbusMenu(GDBusConnection* bus, std::string service, std::string path)
        : bus_(bus), service_(std::move(service)), path_(std::move(path)) {
        for (const char* signal : {"LayoutUpdated", "ItemsPropertiesUpdated"}) {
            subs_.push_back(g_dbus_connection_signal_subscribe(
                bus_, nullptr, "com.canonical.dbusmenu", signal, path_.c_str(), nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                   gpointer self) { ++static_cast<DbusMenu*>(self)->changes_; },
                this, nullptr));
        }
    }
    ~DbusMenu() {
        for (auto s : subs_) g_dbus_connection_signal_unsubscribe(bus_, s);
    }
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    std::optional<Entry> layout() {
        auto e = read_layout(bus_, service_, path_);
        if (!e) {
            ADD_FAILURE() << "GetLayout: " << e.error();
            return std::nullopt;
        }
        return std::move(*e);
    }

    // Reads the layout after every change until `done` holds for it.
    std::optional<Entry> wait(const std::function<bool(const Entry&)>& done,
                              std::chrono::milliseconds within) {
        const auto end = Clock::now() + within;
        while (true) {
            const int seen = changes_;
            auto l = layout();
            if (l && done(*l)) return l;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            if (!iterate_until([&] { return changes_ != seen; }, left)) return std::nullopt;
        }
    }

    // `stale_ok`: the menu may have been rebuilt since its layout was read, so an id it no
    // longer has is not a failure; the caller reads the layout again.
    void click(int id, bool stale_ok = false) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            bus_, service_.c_str(), path_.c_str(), "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (r == nullptr) {
            const std::string message = error->message;
            g_error_free(error);
            if (!(stale_ok && message.find("does not refer to a menu item") != std::string::npos))
                ADD_FAILURE() << "Event: " << message;
            return;
        }
        g_variant_unref(r);
    }

    // Clicks the entry until `done` holds: the tray admits one click per 300 ms, so a click
    // soon after the previous one may be dropped and is then sent again.
    std::optional<Entry> click_until(std::string_view label,
                                     const std::function<bool(const Entry&)>& done) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            auto l = layout();
            if (!l) return std::nullopt;
            const Entry* e = by_label(l->children, label);
            if (e == nullptr) {
                // A rebuild after the last click can be read half done: read it again.
                const bool back = wait(
                                      [label](const Entry& root) {
                                          return by_label(root.children, label) != nullptr;
                                      },
                                      1s)
                                      .has_value();
                if (back) continue;
                ADD_FAILURE() << "no entry " << label;
                return std::nullopt;
            }
            click(e->id, true);
            if (auto after = wait(done, 1s)) return after;
        }
        return std::nullopt;
    }

  private:
    GDBusConnection* bus_;
    std::string service_;
    std::string path_;
    std::vector<guint> subs_;
    int changes_ = 0;
};

}  // namespace sni_client
