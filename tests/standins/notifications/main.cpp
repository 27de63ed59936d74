// The stand-in desktop notification server. It owns org.freedesktop.Notifications on the
// session bus, answers the four methods of the notification protocol, and writes one line
// per notification to standard output:
//   notify <app name> <TAB> <summary> <TAB> <body>
// after "ready" once it owns the name. It exits when standard input closes, or with
// code 2 when the name is taken by someone else.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
  </interface>
</node>)xml";

GMainLoop* g_loop = nullptr;
guint32 g_next_id = 0;
GDBusNodeInfo* g_node = nullptr;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "Notify") == 0) {
        const gchar* app = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        g_variant_get_child(params, 0, "&s", &app);
        g_variant_get_child(params, 3, "&s", &summary);
        g_variant_get_child(params, 4, "&s", &body);
        std::printf("notify %s\t%s\t%s\n", app, summary, body);
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++g_next_id));
    } else if (g_strcmp0(method, "CloseNotification") == 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar* caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(^as)", const_cast<gchar**>(caps)));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "standin", "tarnwick-tests", "1.0", "1.2"));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "unknown method %s", method);
    }
}

const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
    GError* error = nullptr;
    if (g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                          g_node->interfaces[0], &kVtable, nullptr, nullptr,
                                          &error) == 0) {
        std::fprintf(stderr, "register failed: %s\n", error->message);
        std::exit(1);
    }
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer) {
    std::fprintf(stderr, "org.freedesktop.Notifications is taken or the bus is gone\n");
    std::exit(2);
}

gboolean on_stdin(gint, GIOCondition, gpointer) {
    char buf[256];
    if (::read(0, buf, sizeof buf) <= 0) g_main_loop_quit(g_loop);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    g_node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
                                       G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name,
                                       on_name_lost, nullptr, nullptr);
    g_main_loop_run(g_loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(g_loop);
    g_dbus_node_info_unref(g_node);
    return 0;
}
