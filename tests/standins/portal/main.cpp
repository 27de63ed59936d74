// The stand-in desktop portal. It owns org.freedesktop.portal.Desktop on the session bus
// and offers org.freedesktop.portal.GlobalShortcuts (version 1): CreateSession,
// BindShortcuts and ListShortcuts answer through Request objects as the portal does, and
// Session.Close ends a session. It writes, after "ready" once it owns the name:
//   session <handle>                   for each session created
//   bind <handle> <id> <trigger>       for each shortcut of a BindShortcuts call, then
//   bound <handle> <count>
//   closed <handle>
// and reads commands on standard input:
//   activate <id>    emits Activated then Deactivated for the session holding <id>, and
//                    writes "activated <id>", or "unknown <id>" when no session holds it
//   hold             from now on answers BindShortcuts without its Response, as a portal
//                    whose dialog waits for the user; writes "holding"
// It exits when standard input closes, or with code 2 when the name is taken.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)xml";

GMainLoop* g_loop = nullptr;
GDBusNodeInfo* g_node = nullptr;
GDBusConnection* g_bus = nullptr;
// Session handle -> (id, trigger) of its bound shortcuts.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> g_sessions;
std::string g_input;
bool g_hold = false;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string sender_part(const gchar* sender) {
    std::string s = sender;
    if (!s.empty() && s.front() == ':') s.erase(0, 1);
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

std::string option_text(GVariant* options, const char* key, const std::string& fallback) {
    const gchar* v = nullptr;
    if (g_variant_lookup(options, key, "&s", &v)) return v;
    return fallback;
}

// The Response of a request, sent to its caller after the method's own reply.
void respond(const std::string& sender, const std::string& request, GVariant* results) {
    g_dbus_connection_emit_signal(g_bus, sender.c_str(), request.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", 0u, results), nullptr);
}

GVariant* shortcut_list(const std::string& handle) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, trigger] : g_sessions[handle]) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "trigger_description",
                              g_variant_new_string(trigger.c_str()));
        g_variant_builder_add(&b, "(sa{sv})", id.c_str(), &props);
    }
    return g_variant_builder_end(&b);
}

void session_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                  const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "Close") == 0) {
        g_sessions.erase(path);
        say(std::string("closed ") + path);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kSessionVtable = {session_call, nullptr, nullptr, {}};

void portal_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                 const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                 gpointer) {
    const std::string who = sender_part(sender);
    static unsigned counter = 0;
    const std::string fallback = "standin" + std::to_string(++counter);
    if (g_strcmp0(method, "CreateSession") == 0) {
        GVariant* options = g_variant_get_child_value(params, 0);
        const std::string request = "/org/freedesktop/portal/desktop/request/" + who + "/" +
                                    option_text(options, "handle_token", fallback);
        const std::string handle = "/org/freedesktop/portal/desktop/session/" + who + "/" +
                                   option_text(options, "session_handle_token", fallback);
        g_variant_unref(options);
        g_sessions[handle];
        g_dbus_connection_register_object(connection, handle.c_str(), g_node->interfaces[1],
                                          &kSessionVtable, nullptr, nullptr, nullptr);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        say("session " + handle);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "session_handle",
                              g_variant_new_string(handle.c_str()));
        respond(sender, request, g_variant_builder_end(&results));
        return;
    }
    if (g_strcmp0(method, "BindShortcuts") == 0 || g_strcmp0(method, "ListShortcuts") == 0) {
        const bool bind = g_strcmp0(method, "BindShortcuts") == 0;
        const gchar* handle = nullptr;
        g_variant_get_child(params, 0, "&o", &handle);
        GVariant* options = g_variant_get_child_value(params, bind ? 3 : 1);
        const std::string request = "/org/freedesktop/portal/desktop/request/" + who + "/" +
                                    option_text(options, "handle_token", fallback);
        g_variant_unref(options);
        if (!g_sessions.contains(handle)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS, "no such session");
            return;
        }
        if (bind) {
            auto& held = g_sessions[handle];
            held.clear();
            GVariant* list = g_variant_get_child_value(params, 1);
            GVariantIter it;
            g_variant_iter_init(&it, list);
            gchar* id = nullptr;
            GVariant* props = nullptr;
            while (g_variant_iter_next(&it, "(s@a{sv})", &id, &props)) {
                const std::string trigger = option_text(props, "preferred_trigger", "");
                held.emplace_back(id, trigger);
                say(std::string("bind ") + handle + " " + id + " " + trigger);
                g_free(id);
                g_variant_unref(props);
            }
            g_variant_unref(list);
            say(std::string("bound ") + handle + " " + std::to_string(held.size()));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        if (bind && g_hold) return;
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "shortcuts", shortcut_list(handle));
        respond(sender, request, g_variant_builder_end(&results));
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "unknown method %s", method);
}

GVariant* portal_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* name, GError** error, gpointer) {
    if (g_strcmp0(name, "version") == 0) return g_variant_new_uint32(1);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

const GDBusInterfaceVTable kPortalVtable = {portal_call, portal_property, nullptr, {}};

void activate(const std::string& id) {
    for (const auto& [handle, shortcuts] : g_sessions) {
        for (const auto& s : shortcuts) {
            if (s.first != id) continue;
            for (const char* signal : {"Activated", "Deactivated"}) {
                GVariantBuilder none;
                g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
                g_dbus_connection_emit_signal(
                    g_bus, nullptr, "/org/freedesktop/portal/desktop",
                    "org.freedesktop.portal.GlobalShortcuts", signal,
                    g_variant_new("(osta{sv})", handle.c_str(), id.c_str(),
                                  static_cast<guint64>(g_get_monotonic_time() / 1000), &none),
                    nullptr);
            }
            g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
            say("activated " + id);
            return;
        }
    }
    say("unknown " + id);
}

void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
    g_bus = connection;
    GError* error = nullptr;
    if (g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                          g_node->interfaces[0], &kPortalVtable, nullptr, nullptr,
                                          &error) == 0) {
        std::fprintf(stderr, "register failed: %s\n", error->message);
        std::exit(1);
    }
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    say("ready");
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer) {
    std::fprintf(stderr, "org.freedesktop.portal.Desktop is taken or the bus is gone\n");
    std::exit(2);
}

gboolean on_stdin(gint, GIOCondition, gpointer) {
    char buf[256];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
        g_main_loop_quit(g_loop);
        return G_SOURCE_REMOVE;
    }
    g_input.append(buf, static_cast<std::size_t>(n));
    for (auto nl = g_input.find('\n'); nl != std::string::npos; nl = g_input.find('\n')) {
        const std::string line = g_input.substr(0, nl);
        g_input.erase(0, nl + 1);
        if (line.rfind("activate ", 0) == 0) activate(line.substr(9));
        if (line == "hold") {
            g_hold = true;
            say("holding");
        }
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    g_node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.portal.Desktop",
                                       G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name,
                                       on_name_lost, nullptr, nullptr);
    g_main_loop_run(g_loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(g_loop);
    g_dbus_node_info_unref(g_node);
    return 0;
}
