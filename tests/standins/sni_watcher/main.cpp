// A stand-in StatusNotifierWatcher (org.kde.StatusNotifierWatcher) for tests on a private
// session bus. It claims the name, answers the watcher's methods and properties, and
// writes "ready" once it owns the name and "item <bus name> <object path>" for every item
// that registers, flushing each line.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::vector<std::string> g_items;

void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer) {
    const char* arg = nullptr;
    g_variant_get(params, "(&s)", &arg);
    if (std::string(method) == "RegisterStatusNotifierItem") {
        // An item passes its bus name or its object path; the sender fills what is missing.
        std::string service = arg[0] == '/' ? sender : arg;
        std::string path = arg[0] == '/' ? arg : "/StatusNotifierItem";
        std::string entry = service + path;
        g_items.push_back(entry);
        std::printf("item %s %s\n", service.c_str(), path.c_str());
        std::fflush(stdout);
        g_dbus_connection_emit_signal(
            bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered", g_variant_new("(s)", entry.c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name,
                 GError**, gpointer) {
    const std::string p = name;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& i : g_items) g_variant_builder_add(&b, "s", i.c_str());
    return g_variant_builder_end(&b);
}

const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};

void on_bus(GDBusConnection* bus, const char*, gpointer) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kVtable,
                                      nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(info);
}

void on_name(GDBusConnection*, const char*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_lost(GDBusConnection*, const char* name, gpointer loop) {
    std::fprintf(stderr, "standin-sni-watcher: could not own %s\n", name);
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                   on_bus, on_name, on_lost, loop, nullptr);
    g_main_loop_run(loop);
    return 1;
}
