// GIO's headers are C; they stay in this file.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backends.hpp"
#include "netveil/windows.hpp"

namespace netveil::windows {

namespace {

constexpr const char* kSchema = "org.gnome.system.proxy";

bool keyfile_requested() {
    const char* b = std::getenv("GSETTINGS_BACKEND");
    return b != nullptr && std::string_view(b) == "keyfile";
}

template <class T>
struct Unref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};

// One operation's view of the settings, on a main context of its own so that nothing GIO
// sets up for it (file monitors) lands on the desktop shell's loop.
class Session {
  public:
    Session() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
        if (keyfile_requested()) {
            // The same file GIO's own keyfile back end uses, opened afresh for every call.
            auto file = config_home() / "glib-2.0" / "settings" / "keyfile";
            backend_ = g_keyfile_settings_backend_new(file.c_str(), "/", nullptr);
            root_ = g_settings_new_with_backend(kSchema, backend_);
        } else {
            root_ = g_settings_new(kSchema);
        }
    }
    ~Session() {
        for (auto* c : children_) g_object_unref(c);
        g_object_unref(root_);
        if (backend_) g_object_unref(backend_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    GSettings* root() { return root_; }
    GSettings* child(const char* name) {
        GSettings* c = g_settings_get_child(root_, name);
        children_.push_back(c);
        return c;
    }

  private:
    GMainContext* context_;
    GSettingsBackend* backend_ = nullptr;
    GSettings* root_ = nullptr;
    std::vector<GSettings*> children_;
};

base::Error refused(const char* key) {
    return make_error(ErrorKind::SystemCall,
                      fmt::format("the desktop refused to change {} (the key \"{}\" is not "
                                  "writable)",
                                  kSchema, key));
}

std::string take_string(GSettings* s, const char* key) {
    gchar* v = g_settings_get_string(s, key);
    std::string out = v ? v : "";
    g_free(v);
    return out;
}

// dconf commits over the session bus after the call returned; without a bus (or its
// service) the change is dropped again and only a warning on standard error tells. After
// g_settings_sync() the values read back are the ones that stayed.
class Expected {
  public:
    void string(GSettings* s, const char* key, std::string value) {
        strings_.push_back({s, key, std::move(value)});
    }
    void integer(GSettings* s, const char* key, int value) { ints_.push_back({s, key, value}); }
    void strv(GSettings* s, const char* key, std::vector<std::string> value) {
        strvs_.push_back({s, key, std::move(value)});
    }
    base::Status confirm() const {
        g_settings_sync();
        for (const auto& e : strings_)
            if (take_string(e.s, e.key) != e.value) return base::fail(not_kept(e.key));
        for (const auto& e : ints_)
            if (g_settings_get_int(e.s, e.key) != e.value) return base::fail(not_kept(e.key));
        for (const auto& e : strvs_) {
            gchar** v = g_settings_get_strv(e.s, e.key);
            std::vector<std::string> got;
            for (gchar** h = v; h && *h; ++h) got.emplace_back(*h);
            g_strfreev(v);
            if (got != e.value) return base::fail(not_kept(e.key));
        }
        return {};
    }

  private:
    static base::Error not_kept(const char* key) {
        return make_error(ErrorKind::SystemCall,
                          fmt::format("the desktop did not keep the change of {} (the key \"{}\" "
                                      "reads as before){}",
                                      kSchema, key, why_not_kept()));
    }
    // Which of the two dropped it: no bus, or the service on it.
    static std::string why_not_kept() {
        if (keyfile_requested()) return {};
        GError* err = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (bus == nullptr) {
            std::string why =
                fmt::format(": there is no session bus to reach the settings service on ({})",
                            err ? err->message : "no reason given");
            g_clear_error(&err);
            return why;
        }
        g_object_unref(bus);
        return ": the settings service on the session bus did not store it";
    }
    template <class T>
    struct Entry {
        GSettings* s;
        const char* key;
        T value;
    };
    std::vector<Entry<std::string>> strings_;
    std::vector<Entry<int>> ints_;
    std::vector<Entry<std::vector<std::string>>> strvs_;
};

// The keys of one schema are staged and become visible together.
class Batch {
  public:
    explicit Batch(GSettings* s) : s_(s) { g_settings_delay(s_); }
    base::Status set_string(const char* key, const std::string& value) {
        if (!g_settings_is_writable(s_, key) || !g_settings_set_string(s_, key, value.c_str()))
            return base::fail(refused(key));
        return {};
    }
    base::Status set_int(const char* key, int value) {
        if (!g_settings_is_writable(s_, key) || !g_settings_set_int(s_, key, value))
            return base::fail(refused(key));
        return {};
    }
    base::Status set_strv(const char* key, const std::vector<std::string>& value) {
        std::vector<const gchar*> v;
        for (const auto& e : value) v.push_back(e.c_str());
        v.push_back(nullptr);
        if (!g_settings_is_writable(s_, key) || !g_settings_set_strv(s_, key, v.data()))
            return base::fail(refused(key));
        return {};
    }
    void apply() { g_settings_apply(s_); }
    ~Batch() { g_settings_revert(s_); }

  private:
    GSettings* s_;
};

class GSettingsBackendImpl final : public Backend {
  public:
    std::string name() const override { return "GSettings"; }

    base::Result<Zuzudodu> get_system_proxy() override {
        Session s;
        Zuzudodu z;
        z.enable = take_string(s.root(), "mode") == "manual";
        GSettings* http = s.child("http");
        z.host = take_string(http, "host");
        const int port = g_settings_get_int(http, "port");
        z.port = static_cast<std::uint16_t>(port < 0 || port > 65535 ? 0 : port);
        gchar** hosts = g_settings_get_strv(s.root(), "ignore-hosts");
        std::vector<std::string> entries;
        for (gchar** h = hosts; h && *h; ++h) entries.emplace_back(*h);
        g_strfreev(hosts);
        z.bypass = join_bypass(entries);
        return z;
    }

    base::Result<Autoproxy> get_auto_proxy() override {
        Session s;
        return Autoproxy{take_string(s.root(), "autoconfig-url"),
                         take_string(s.root(), "mode") == "auto"};
    }

    base::Status set_system_proxy(const Zuzudodu& z) override {
        Session s;
        Expected expected;
        // Servers first, the mode last: a reader that follows the mode never sees it point
        // at the old servers.
        for (const char* proto : {"http", "https", "socks"}) {
            GSettings* child = s.child(proto);
            Batch b(child);
            if (auto st = b.set_string("host", z.host); !st) return st;
            if (auto st = b.set_int("port", z.port); !st) return st;
            b.apply();
            expected.string(child, "host", z.host);
            expected.integer(child, "port", z.port);
        }
        Batch root(s.root());
        auto hosts = ignore_hosts(z.bypass);
        if (auto st = root.set_strv("ignore-hosts", hosts); !st) return st;
        if (auto st = root.set_string("mode", "manual"); !st) return st;
        root.apply();
        expected.strv(s.root(), "ignore-hosts", std::move(hosts));
        expected.string(s.root(), "mode", "manual");
        return expected.confirm();
    }

    base::Status set_auto_proxy(std::string_view url) override {
        Session s;
        Batch root(s.root());
        if (auto st = root.set_string("autoconfig-url", std::string(url)); !st) return st;
        if (auto st = root.set_string("mode", "auto"); !st) return st;
        root.apply();
        Expected expected;
        expected.string(s.root(), "autoconfig-url", std::string(url));
        expected.string(s.root(), "mode", "auto");
        return expected.confirm();
    }

    base::Status reset_proxy() override {
        Session s;
        Batch root(s.root());
        if (auto st = root.set_string("mode", "none"); !st) return st;
        root.apply();
        Expected expected;
        expected.string(s.root(), "mode", "none");
        return expected.confirm();
    }
};

bool schema_installed() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (schema == nullptr) return false;
    g_settings_schema_unref(schema);
    return true;
}

// GIO falls back to keeping values in memory when no real store is there; nobody else would
// read them.
bool default_store_is_real() {
    GSettingsBackend* b = g_settings_backend_get_default();
    const char* type = G_OBJECT_TYPE_NAME(b);
    const bool real = std::strcmp(type, "GMemorySettingsBackend") != 0 &&
                      std::strcmp(type, "GNullSettingsBackend") != 0;
    g_object_unref(b);
    return real;
}

}  // namespace

std::shared_ptr<Backend> gsettings_backend() {
    if (!schema_installed()) return nullptr;
    if (!keyfile_requested() && !default_store_is_real()) return nullptr;
    return std::make_shared<GSettingsBackendImpl>();
}

}  // namespace netveil::windows
