#include "shell/tray_host.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "logging/log.hpp"
#include "shell/main_thread.hpp"
#include "shell/sni_menu.hpp"

namespace shell::tray {

namespace asio = boost::asio;
using core::tray::IconEvent;
using core::tray::Menu;

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

constexpr const char* kItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

constexpr const char* kMenuXml = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// One picture in the item's form: ARGB32, network byte order.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
};

// Hosts pick the size nearest to their panel's; each gets a picture of its own scale.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};

base::Result<std::vector<Picture>> decode_pixmaps(const std::vector<std::uint8_t>& bytes) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pix = nullptr;
    if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error))
        pix = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pix == nullptr) {
        std::string why = error != nullptr ? error->message : "no picture";
        g_clear_error(&error);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return base::failf("The image could not be decoded: {}", why);
    }
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
    g_object_unref(loader);
    std::vector<Picture> out;
    for (int size : kPixmapSizes) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(rgba, size, size, GDK_INTERP_BILINEAR);
        if (scaled == nullptr) continue;
        Picture p{.width = size, .height = size, .argb = {}};
        const int stride = gdk_pixbuf_get_rowstride(scaled);
        const guchar* px = gdk_pixbuf_read_pixels(scaled);
        p.argb.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const guchar* c = px + y * stride + x * 4;
                p.argb.insert(p.argb.end(), {c[3], c[0], c[1], c[2]});
            }
        }
        g_object_unref(scaled);
        out.push_back(std::move(p));
    }
    g_object_unref(rgba);
    return out;
}

GVariant* pixmaps_variant(const std::vector<Picture>& pixmaps) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& p : pixmaps)
        g_variant_builder_add(
            &b, "(ii@ay)", p.width, p.height,
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1));
    return g_variant_builder_end(&b);
}

GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

std::vector<std::string> string_list(GVariant* as) {
    std::vector<std::string> out;
    GVariantIter it;
    g_variant_iter_init(&it, as);
    const char* s = nullptr;
    while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
    return out;
}

void no_such_item(GDBusMethodInvocation* call, int id) {
    g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "id %d does not refer to a menu item", id);
}

class SniHost final : public core::tray::Host {
  public:
    explicit SniHost(core::tray::Tray& tray) noexcept : tray_(tray) {}
    ~SniHost() override {
        if (watch_ != 0) g_bus_unwatch_name(watch_);
        if (bus_ != nullptr) {
            if (item_object_ != 0) g_dbus_connection_unregister_object(bus_, item_object_);
            if (menu_object_ != 0) g_dbus_connection_unregister_object(bus_, menu_object_);
            if (left_menu_object_ != 0)
                g_dbus_connection_unregister_object(bus_, left_menu_object_);
            g_object_unref(bus_);
        }
    }

    asio::awaitable<base::Status> create(std::string id, std::vector<std::uint8_t> icon,
                                         bool menu_on_left_click) override {
        // Each task is made before it is awaited: g++ 12 frees a lambda inside co_await
        // twice.
        auto task = on_main<base::Status>(
            [this, id = std::move(id), icon = std::move(icon), menu_on_left_click] {
                return create_on_main(id, icon, menu_on_left_click);
            });
        co_return co_await std::move(task);
    }
    bool exists(std::string_view id) override {
        return created_.load() && id == core::tray::kTrayId;
    }
    asio::awaitable<base::Status> set_icon(std::vector<std::uint8_t> icon) override {
        auto task = on_main<base::Status>([this, icon = std::move(icon)]() -> base::Status {
            auto pixmaps = decode_pixmaps(icon);
            if (!pixmaps) return base::fail(pixmaps.error());
            pixmaps_ = std::move(*pixmaps);
            emit_item("NewIcon");
            return {};
        });
        co_return co_await std::move(task);
    }
    // What hosts show when the pointer rests on the item: the first line as the heading,
    // the rest below it.
    asio::awaitable<base::Status> set_tooltip(std::string text) override {
        auto task = on_main<base::Status>([this, text = std::move(text)]() -> base::Status {
            tooltip_ = text;
            emit_item("NewToolTip");
            return {};
        });
        co_return co_await std::move(task);
    }
    asio::awaitable<base::Status> set_menu(Menu menu) override {
        auto task = on_main<base::Status>([this, menu = std::move(menu)]() -> base::Status {
            const std::uint32_t revision = tree_.set(menu);
            if (bus_ != nullptr)
                g_dbus_connection_emit_signal(bus_, nullptr, menu_path_.c_str(), kMenuInterface,
                                              "LayoutUpdated", g_variant_new("(ui)", revision, 0),
                                              nullptr);
            return {};
        });
        co_return co_await std::move(task);
    }
    // An item that is a menu asks the host to open the menu on a left click.
    asio::awaitable<base::Status> set_menu_on_left_click(bool on) override {
        auto task = on_main<base::Status>([this, on]() -> base::Status {
            if (item_is_menu_ == on) return {};
            item_is_menu_ = on;
            if (bus_ == nullptr) return {};
            // xfce4-panel reads ItemIsMenu again on NewIcon but acts on it only when the
            // item's menu changes: the menu moves to a fresh path.
            if (auto st = move_menu(); !st) return st;
            GVariantBuilder changed;
            g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&changed, "{sv}", "ItemIsMenu", g_variant_new_boolean(on));
            g_variant_builder_add(&changed, "{sv}", "Menu",
                                  g_variant_new_object_path(menu_path_.c_str()));
            g_dbus_connection_emit_signal(
                bus_, nullptr, kItemPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                g_variant_new("(sa{sv}as)", kItemInterface, &changed, nullptr), nullptr);
            // Hosts that ignore PropertiesChanged read the whole item again on it.
            emit_item("NewIcon");
            return {};
        });
        co_return co_await std::move(task);
    }

  private:
    base::Status create_on_main(const std::string& id, const std::vector<std::uint8_t>& icon,
                                bool menu_on_left_click) {
        if (created_.load()) return base::failf("the tray icon {} exists already", id);
        if (!gtk_init_check(nullptr, nullptr)) return base::fail("no display for a tray icon");
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            std::string why = error->message;
            g_error_free(error);
            return base::failf("no session bus for a tray icon: {}", why);
        }
        if (!name_has_owner(bus, kWatcher)) {
            g_object_unref(bus);
            return base::fail("no StatusNotifierWatcher on the session bus, so no tray");
        }
        auto pixmaps = decode_pixmaps(icon);
        if (!pixmaps) {
            g_object_unref(bus);
            return base::fail(pixmaps.error());
        }
        bus_ = bus;
        id_ = id;
        pixmaps_ = std::move(*pixmaps);
        item_is_menu_ = menu_on_left_click;
        if (auto st = export_objects(); !st) return st;
        name_ = own_name();
        // Registers now and again whenever a watcher (a restarted panel) takes the name.
        watch_ = g_bus_watch_name_on_connection(
            bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, gpointer self) {
                static_cast<SniHost*>(self)->register_with_watcher();
            },
            nullptr, this, nullptr);
        created_.store(true);
        return {};
    }

    static bool name_has_owner(GDBusConnection* bus, const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    base::Status export_objects() {
        static const GDBusInterfaceVTable item_table = {on_item_call, on_item_get, nullptr, {}};
        GDBusNodeInfo* item = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
        GError* error = nullptr;
        item_object_ = g_dbus_connection_register_object(bus_, kItemPath, item->interfaces[0],
                                                         &item_table, this, nullptr, &error);
        if (item_object_ != 0) menu_object_ = register_menu(menu_path_, &error);
        g_dbus_node_info_unref(item);
        if (menu_object_ == 0) {
            std::string why = error != nullptr ? error->message : "unknown";
            g_clear_error(&error);
            return base::failf("the tray item could not be put on the session bus: {}", why);
        }
        return {};
    }

    guint register_menu(const std::string& path, GError** error) {
        static const GDBusInterfaceVTable menu_table = {on_menu_call, on_menu_get, nullptr, {}};
        GDBusNodeInfo* menu = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
        const guint id = g_dbus_connection_register_object(bus_, path.c_str(), menu->interfaces[0],
                                                           &menu_table, this, nullptr, error);
        g_dbus_node_info_unref(menu);
        return id;
    }

    // The menu under a path no host has seen. The one before stays until the next move: a
    // host's read of it that crosses the word of the move still finds the menu there.
    base::Status move_menu() {
        const std::string path = fmt::format("{}/{}", kMenuPath, ++menu_moves_);
        GError* error = nullptr;
        const guint id = register_menu(path, &error);
        if (id == 0) {
            std::string why = error != nullptr ? error->message : "unknown";
            g_clear_error(&error);
            return base::failf("the tray menu could not be put on the session bus: {}", why);
        }
        if (left_menu_object_ != 0) g_dbus_connection_unregister_object(bus_, left_menu_object_);
        left_menu_object_ = menu_object_;
        menu_object_ = id;
        menu_path_ = path;
        return {};
    }

    // The conventional name "org.kde.StatusNotifierItem-<pid>-1"; hosts that find it taken
    // still reach the item under the connection's own name.
    std::string own_name() {
        const std::string wanted = fmt::format("{}-{}-1", kItemInterface, getpid());
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", wanted.c_str(), 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        guint32 answer = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        // 1: now the owner.
        if (answer == 1) return wanted;
        return g_dbus_connection_get_unique_name(bus_);
    }

    void register_with_watcher() {
        g_dbus_connection_call(
            bus_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
            g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) {
                GError* error = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply != nullptr) {
                    g_variant_unref(reply);
                    return;
                }
                TLOG_WARN(Tray, "the tray item could not register with the panel: {}",
                          error->message);
                g_error_free(error);
            },
            nullptr);
    }

    void emit_item(const char* signal, GVariant* args = nullptr) {
        if (bus_ == nullptr) {
            if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
            return;
        }
        g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, args,
                                      nullptr);
    }

    GVariant* tooltip_variant() const {
        const auto nl = tooltip_.find('\n');
        const std::string title = tooltip_.substr(0, nl);
        const std::string rest = nl == std::string::npos ? "" : tooltip_.substr(nl + 1);
        // Hosts may read the body as markup; a profile's name is text.
        gchar* body = g_markup_escape_text(rest.c_str(), -1);
        GVariant* v = g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), title.c_str(), body);
        g_free(body);
        return v;
    }

    static void on_item_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant*, GDBusMethodInvocation* call,
                             gpointer data) {
        auto* self = static_cast<SniHost*>(data);
        const std::string m = method;
        IconEvent event;
        if (m == "Activate") {
            event.button = IconEvent::Button::Left;
        } else if (m == "SecondaryActivate") {
            event.button = IconEvent::Button::Middle;
        } else if (m == "ContextMenu") {
            // The host opens the exported menu itself.
            event.button = IconEvent::Button::Right;
        } else {
            // Scroll: the tray has no use for it.
            g_dbus_method_invocation_return_value(call, nullptr);
            return;
        }
        g_dbus_method_invocation_return_value(call, nullptr);
        self->tray_.dispatch_tray_icon_event(event, base::runtime().task_executor());
    }

    static GVariant* on_item_get(GDBusConnection*, const char*, const char*, const char*,
                                 const char* name, GError**, gpointer data) {
        auto* self = static_cast<SniHost*>(data);
        const std::string p = name;
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(self->id_.c_str());
        if (p == "Title") return g_variant_new_string("Tarnwick");
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        if (p == "IconPixmap") return pixmaps_variant(self->pixmaps_);
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
        if (p == "ToolTip") return self->tooltip_variant();
        if (p == "ItemIsMenu") return g_variant_new_boolean(self->item_is_menu_);
        if (p == "Menu") return g_variant_new_object_path(self->menu_path_.c_str());
        // IconThemePath, IconName, OverlayIconName, AttentionIconName, AttentionMovieName:
        // the picture goes by pixels.
        return g_variant_new_string("");
    }

    static void on_menu_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* params, GDBusMethodInvocation* call,
                             gpointer data) {
        auto* self = static_cast<SniHost*>(data);
        DbusMenuTree& tree = self->tree_;
        const std::string m = method;
        if (m == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = -1;
            GVariant* names = nullptr;
            g_variant_get(params, "(ii@as)", &parent, &depth, &names);
            GVariant* layout = tree.layout(parent, depth, string_list(names));
            g_variant_unref(names);
            if (layout == nullptr) return no_such_item(call, parent);
            g_dbus_method_invocation_return_value(call, layout);
        } else if (m == "GetGroupProperties") {
            GVariant* ids = nullptr;
            GVariant* names = nullptr;
            g_variant_get(params, "(@ai@as)", &ids, &names);
            const auto wanted = string_list(names);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
            GVariantIter it;
            g_variant_iter_init(&it, ids);
            gint32 id = 0;
            while (g_variant_iter_next(&it, "i", &id))
                if (GVariant* props = tree.properties(id, wanted))
                    g_variant_builder_add(&b, "(i@a{sv})", id, props);
            g_variant_unref(ids);
            g_variant_unref(names);
            g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &b));
        } else if (m == "GetProperty") {
            gint32 id = 0;
            const char* name = nullptr;
            g_variant_get(params, "(i&s)", &id, &name);
            GVariant* props = tree.properties(id, {name});
            if (props == nullptr) return no_such_item(call, id);
            GVariant* value = g_variant_lookup_value(props, name, nullptr);
            g_variant_unref(g_variant_ref_sink(props));
            if (value == nullptr) {
                g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "menu item %d has no property %s", id, name);
                return;
            }
            g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (m == "Event") {
            gint32 id = 0;
            const char* event = nullptr;
            g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
            if (!tree.contains(id)) return no_such_item(call, id);
            auto action = std::string(event) == "clicked" ? tree.action_id(id) : std::nullopt;
            g_dbus_method_invocation_return_value(call, nullptr);
            if (action)
                self->tray_.dispatch_menu_event(std::move(*action),
                                                base::runtime().task_executor());
        } else if (m == "EventGroup") {
            GVariant* events = g_variant_get_child_value(params, 0);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            std::vector<std::string> actions;
            GVariantIter it;
            g_variant_iter_init(&it, events);
            gint32 id = 0;
            const char* event = nullptr;
            while (g_variant_iter_next(&it, "(i&svu)", &id, &event, nullptr, nullptr)) {
                if (!tree.contains(id)) {
                    g_variant_builder_add(&errors, "i", id);
                } else if (std::string(event) == "clicked") {
                    if (auto a = tree.action_id(id)) actions.push_back(std::move(*a));
                }
            }
            g_variant_unref(events);
            g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", &errors));
            for (auto& a : actions)
                self->tray_.dispatch_menu_event(std::move(a), base::runtime().task_executor());
        } else if (m == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(params, "(i)", &id);
            if (!tree.contains(id)) return no_such_item(call, id);
            // The tree is always whole: nothing to fetch first.
            g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
        } else if (m == "AboutToShowGroup") {
            GVariant* ids = g_variant_get_child_value(params, 0);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            GVariantIter it;
            g_variant_iter_init(&it, ids);
            gint32 id = 0;
            while (g_variant_iter_next(&it, "i", &id))
                if (!tree.contains(id)) g_variant_builder_add(&errors, "i", id);
            g_variant_unref(ids);
            g_dbus_method_invocation_return_value(
                call,
                g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                              g_variant_builder_end(&errors)));
        } else {
            g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "no method %s", method);
        }
    }

    static GVariant* on_menu_get(GDBusConnection*, const char*, const char*, const char*,
                                 const char* name, GError**, gpointer) {
        const std::string p = name;
        if (p == "Version") return g_variant_new_uint32(3);
        if (p == "TextDirection") return g_variant_new_string("ltr");
        if (p == "Status") return g_variant_new_string("normal");
        return g_variant_new_strv(nullptr, 0);  // IconThemePath
    }

    GDBusConnection* bus_ = nullptr;
    guint item_object_ = 0;
    guint menu_object_ = 0;
    guint left_menu_object_ = 0;  // where the menu was before its last move
    guint watch_ = 0;
    std::string menu_path_ = kMenuPath;
    unsigned menu_moves_ = 0;
    std::string name_;
    std::string id_;
    std::vector<Picture> pixmaps_;
    std::string tooltip_ = "Tarnwick";
    bool item_is_menu_ = false;
    DbusMenuTree tree_;
    std::atomic<bool> created_{false};
    core::tray::Tray& tray_;
};

}  // namespace

std::unique_ptr<core::tray::Host> make_indicator_host(core::tray::Tray& tray) {
    return std::make_unique<SniHost>(tray);
}

}  // namespace shell::tray
