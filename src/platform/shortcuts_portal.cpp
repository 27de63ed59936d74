#include "platform/shortcuts_portal.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace platform::portal {

namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr int kCallTimeoutMs = 10'000;
// Closing the session is part of the application's end.
constexpr int kCloseTimeoutMs = 3'000;

std::string take_error(GError* error, std::string_view what) {
    std::string text = fmt::format("{}: {}", what, error != nullptr ? error->message : "unknown");
    if (error != nullptr) g_error_free(error);
    return text;
}

// The portal's request and session paths name the caller by its unique bus name, without
// the colon and with dots as underscores.
std::string sender_part(GDBusConnection* connection) {
    std::string name = g_dbus_connection_get_unique_name(connection);
    if (!name.empty() && name.front() == ':') name.erase(0, 1);
    for (char& c : name)
        if (c == '.') c = '_';
    return name;
}

std::string next_token() {
    static std::atomic<unsigned> counter{0};
    return fmt::format("tarnwick_{}_{}", ::getpid(), ++counter);
}

struct Answer {
    guint32 code = 2;
    GVariant* results = nullptr;  // owned, a{sv}
};

}  // namespace

struct Stop::Impl {
    GCancellable* cancellable = g_cancellable_new();
    ~Impl() { g_object_unref(cancellable); }
};

Stop::Stop() : impl_(std::make_unique<Impl>()) {}
Stop::~Stop() = default;
void Stop::now() {
    g_cancellable_cancel(impl_->cancellable);
}
bool Stop::stopped() const {
    return g_cancellable_is_cancelled(impl_->cancellable) != FALSE;
}

bool wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display != nullptr && *display != '\0') return true;
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type != nullptr && std::string_view(type) == "wayland";
}

// The connection, the thread whose main context receives the portal's signals, and the
// session.
struct GlobalShortcuts::State {
    GDBusConnection* connection = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::string sender;
    std::string session;
    guint activated = 0;
    guint deactivated = 0;
    Handler on_event;
    Options options;

    GCancellable* cancellable() const { return options.stop->impl().cancellable; }

    ~State() {
        // Not given up with the other calls: the portal should hear the session end.
        if (connection != nullptr && !session.empty()) {
            g_dbus_connection_call_sync(connection, kBusName, session.c_str(), kSessionInterface,
                                        "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                        kCloseTimeoutMs, nullptr, nullptr);
        }
        if (connection != nullptr) {
            on_loop([this] {
                if (activated != 0) g_dbus_connection_signal_unsubscribe(connection, activated);
                if (deactivated != 0) g_dbus_connection_signal_unsubscribe(connection, deactivated);
                return true;
            });
        }
        if (loop != nullptr) {
            g_main_loop_quit(loop);
            if (thread.joinable()) thread.join();
            g_main_loop_unref(loop);
        }
        if (context != nullptr) g_main_context_unref(context);
        if (connection != nullptr) g_object_unref(connection);
    }

    void start() {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        thread = std::thread([this] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    }

    // Runs fn on the signal thread (subscriptions deliver to the context they are made on)
    // and waits for it.
    template <class F>
    auto on_loop(F fn) -> decltype(fn()) {
        using R = decltype(fn());
        struct Job {
            F fn;
            std::promise<R> done;
        };
        auto* job = new Job{std::move(fn), {}};
        auto result = job->done.get_future();
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                j->done.set_value(j->fn());
                return G_SOURCE_REMOVE;
            },
            job, +[](gpointer data) { delete static_cast<Job*>(data); });
        return result.get();
    }

    // Calls a portal method that answers through a Request object: subscribes to that
    // request's Response first, so the answer cannot pass unseen.
    base::Result<Answer> request(const char* method, GVariant* params, const std::string& token) {
        const std::string path =
            fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
        struct Wait {
            std::promise<Answer> answer;
            std::once_flag once;
        };
        auto wait = std::make_shared<Wait>();
        auto answered = wait->answer.get_future();
        auto* held = new std::shared_ptr<Wait>(wait);
        const guint sub = on_loop([&] {
            return g_dbus_connection_signal_subscribe(
                connection, kBusName, kRequestInterface, "Response", path.c_str(), nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE,
                +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, gpointer data) {
                    auto& w = *static_cast<std::shared_ptr<Wait>*>(data);
                    Answer a;
                    g_variant_get(parameters, "(u@a{sv})", &a.code, &a.results);
                    bool used = false;
                    std::call_once(w->once, [&] {
                        w->answer.set_value(a);
                        used = true;
                    });
                    if (!used && a.results != nullptr) g_variant_unref(a.results);
                },
                held, +[](gpointer data) { delete static_cast<std::shared_ptr<Wait>*>(data); });
        });
        // A stop ends the wait for the answer as an answer would.
        const gulong on_stop = g_cancellable_connect(
            cancellable(), G_CALLBACK(+[](GCancellable*, gpointer data) {
                auto& w = *static_cast<std::shared_ptr<Wait>*>(data);
                std::call_once(w->once, [&] { w->answer.set_value(Answer{}); });
            }),
            new std::shared_ptr<Wait>(wait),
            +[](gpointer data) { delete static_cast<std::shared_ptr<Wait>*>(data); });
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection, kBusName, kObjectPath, kInterface, method, params, G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable(), &error);
        const auto unsubscribe = [&] {
            g_cancellable_disconnect(cancellable(), on_stop);
            on_loop([&] {
                g_dbus_connection_signal_unsubscribe(connection, sub);
                return true;
            });
        };
        if (reply == nullptr) {
            unsubscribe();
            return base::fail(take_error(error, fmt::format("the portal refused {}", method)));
        }
        g_variant_unref(reply);
        if (answered.wait_for(options.answer_wait) != std::future_status::ready) {
            unsubscribe();
            return base::failf("the portal did not answer {} in time", method);
        }
        unsubscribe();
        if (options.stop->stopped()) {
            Answer a = answered.get();
            if (a.results != nullptr) g_variant_unref(a.results);
            return base::failf("gave up waiting for the portal's answer to {}", method);
        }
        Answer a = answered.get();
        if (a.code != 0) {
            if (a.results != nullptr) g_variant_unref(a.results);
            return base::failf("the portal {} {}", a.code == 1 ? "cancelled" : "refused", method);
        }
        return a;
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* signal, GVariant* parameters, gpointer data) {
        auto* self = static_cast<State*>(data);
        const gchar* session_handle = nullptr;
        const gchar* id = nullptr;
        g_variant_get_child(parameters, 0, "&o", &session_handle);
        g_variant_get_child(parameters, 1, "&s", &id);
        if (self->session != session_handle || !self->on_event) return;
        self->on_event(id, std::string_view(signal) == "Activated");
    }
};

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlobalShortcuts::~GlobalShortcuts() = default;

base::Result<std::unique_ptr<GlobalShortcuts>> GlobalShortcuts::open(Handler on_event,
                                                                     Options options) {
    auto st = std::make_unique<State>();
    st->on_event = std::move(on_event);
    st->options = options;
    if (!st->options.stop) st->options.stop = std::make_shared<Stop>();
    GError* error = nullptr;
    // A connection of its own: its signals reach this session's thread only.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) return base::fail(take_error(error, "no session bus"));
    st->connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (st->connection == nullptr)
        return base::fail(take_error(error, "the session bus could not be reached"));
    g_dbus_connection_set_exit_on_close(st->connection, FALSE);

    GVariant* version = g_dbus_connection_call_sync(
        st->connection, kBusName, kObjectPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, st->cancellable(), &error);
    if (version == nullptr)
        return base::fail(take_error(error, "the desktop's portal offers no global shortcuts"));
    g_variant_unref(version);

    st->sender = sender_part(st->connection);
    st->start();
    const std::string handle_token = next_token();
    const std::string session_token = next_token();
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "handle_token",
                          g_variant_new_string(handle_token.c_str()));
    g_variant_builder_add(&opts, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    auto created = st->request("CreateSession", g_variant_new("(a{sv})", &opts), handle_token);
    if (!created) return base::fail(created.error());
    const gchar* handle = nullptr;
    if (created->results != nullptr)
        g_variant_lookup(created->results, "session_handle", "&s", &handle);
    if (handle == nullptr) {
        if (created->results != nullptr) g_variant_unref(created->results);
        return base::fail("the portal answered CreateSession without a session");
    }
    st->session = handle;
    g_variant_unref(created->results);

    State* raw = st.get();
    st->on_loop([raw] {
        for (auto [name, slot] : {std::pair{"Activated", &raw->activated},
                                  std::pair{"Deactivated", &raw->deactivated}}) {
            *slot = g_dbus_connection_signal_subscribe(
                raw->connection, kBusName, kInterface, name, kObjectPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &State::on_signal, raw, nullptr);
        }
        return true;
    });
    return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(st)));
}

base::Result<std::vector<std::string>> GlobalShortcuts::bind(
    const std::vector<Shortcut>& shortcuts) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& s : shortcuts) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "description",
                              g_variant_new_string(s.description.c_str()));
        g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                              g_variant_new_string(s.trigger.c_str()));
        g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &props);
    }
    const std::string token = next_token();
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto bound = state_->request(
        "BindShortcuts",
        g_variant_new("(oa(sa{sv})sa{sv})", state_->session.c_str(), &list, "", &opts), token);
    if (!bound) return base::fail(bound.error());
    std::vector<std::string> ids;
    GVariant* held = bound->results != nullptr ? g_variant_lookup_value(bound->results, "shortcuts",
                                                                        G_VARIANT_TYPE("a(sa{sv})"))
                                               : nullptr;
    if (held != nullptr) {
        GVariantIter it;
        g_variant_iter_init(&it, held);
        gchar* id = nullptr;
        GVariant* props = nullptr;
        while (g_variant_iter_next(&it, "(s@a{sv})", &id, &props)) {
            ids.emplace_back(id);
            g_free(id);
            g_variant_unref(props);
        }
        g_variant_unref(held);
    }
    if (bound->results != nullptr) g_variant_unref(bound->results);
    return ids;
}

}  // namespace platform::portal
