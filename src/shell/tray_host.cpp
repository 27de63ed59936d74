#include "shell/tray_host.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/text.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"

namespace shell::tray {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using core::tray::Menu;
using core::tray::MenuItem;

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Runs fn on the main loop and hands its outcome back to the awaiting task.
asio::awaitable<base::Status> on_main(std::function<base::Status()> fn) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(base::Status)>(
        [fn = std::move(fn)](auto completion) mutable {
            using Completion = decltype(completion);
            auto held = std::make_shared<std::optional<Completion>>(std::move(completion));
            App::run_on_main([fn = std::move(fn), held]() mutable {
                base::Status r = fn();
                auto ex = asio::get_associated_executor(**held);
                asio::dispatch(ex, [held, r = std::move(r)]() mutable { (**held)(std::move(r)); });
            });
        },
        asio::use_awaitable);
}

bool watcher_present() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    bool owned = false;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return owned;
}

void on_item_activate(GtkMenuItem* item, gpointer) {
    // A check entry shows the state it was built with: the click toggled it already, and
    // only the refresh after the action may change it.
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
        const bool built = g_object_get_data(G_OBJECT(item), "tarnwick-checked") != nullptr;
        g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(on_item_activate),
                                        nullptr);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), built);
        g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(on_item_activate),
                                          nullptr);
    }
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tarnwick-id"));
    if (id != nullptr) core::tray::dispatch_menu_event(id);
}

void set_accelerator(GtkWidget* item, const std::optional<std::string>& key) {
    if (!key) return;
    auto text = accelerator_text(*key);
    if (!text) return;
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(text->c_str(), &keyval, &mods);
    if (keyval == 0) return;
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    if (label != nullptr && GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval, mods);
}

GtkWidget* build_menu(const std::vector<MenuItem>& items);

GtkWidget* build_item(const MenuItem& m) {
    using Kind = MenuItem::Kind;
    GtkWidget* w = nullptr;
    switch (m.kind) {
        case Kind::Separator:
            return gtk_separator_menu_item_new();
        case Kind::Check:
            w = gtk_check_menu_item_new_with_label(m.label.c_str());
            // Set before the handler is connected: setting it emits "activate".
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), m.checked);
            if (m.checked) g_object_set_data(G_OBJECT(w), "tarnwick-checked", w);
            break;
        case Kind::Plain:
            w = gtk_menu_item_new_with_label(m.label.c_str());
            break;
        case Kind::Submenu:
            w = gtk_menu_item_new_with_label(m.label.c_str());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_menu(m.children));
            break;
    }
    gtk_widget_set_sensitive(w, m.enabled);
    if (m.kind != Kind::Submenu) {
        g_object_set_data_full(G_OBJECT(w), "tarnwick-id", g_strdup(m.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), nullptr);
        set_accelerator(w, m.accelerator);
    }
    return w;
}

GtkWidget* build_menu(const std::vector<MenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& m : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(m));
    gtk_widget_show_all(menu);
    return menu;
}

class IndicatorHost final : public core::tray::Host {
  public:
    ~IndicatorHost() override {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    asio::awaitable<base::Status> create(std::string id, std::vector<std::uint8_t> icon,
                                         bool) override {
        // Each task is made before it is awaited: g++ 12 frees a lambda inside co_await
        // twice.
        auto task = on_main([this, id = std::move(id), icon = std::move(icon)] {
            return create_on_main(id, icon);
        });
        co_return co_await std::move(task);
    }
    bool exists(std::string_view id) override {
        return created_.load() && id == core::tray::kTrayId;
    }
    asio::awaitable<base::Status> set_icon(std::vector<std::uint8_t> icon) override {
        auto task = on_main([this, icon = std::move(icon)]() -> base::Status {
            auto name = write_icon(icon);
            if (!name) return base::fail(name.error());
            app_indicator_set_icon_full(indicator_, name->c_str(), "Tarnwick");
            drop_old_icon(*name);
            return {};
        });
        co_return co_await std::move(task);
    }
    // The item's title: what hosts show when the pointer rests on it.
    asio::awaitable<base::Status> set_tooltip(std::string text) override {
        auto task = on_main([this, text = std::move(text)]() -> base::Status {
            app_indicator_set_title(indicator_, text.c_str());
            return {};
        });
        co_return co_await std::move(task);
    }
    asio::awaitable<base::Status> set_menu(Menu menu) override {
        auto task = on_main([this, menu = std::move(menu)]() -> base::Status {
            app_indicator_set_menu(indicator_, GTK_MENU(build_menu(menu)));
            return {};
        });
        co_return co_await std::move(task);
    }
    // The host decides what a click on the item opens.
    asio::awaitable<base::Status> set_menu_on_left_click(bool) override {
        co_return base::Status{};
    }

  private:
    base::Status create_on_main(const std::string& id, const std::vector<std::uint8_t>& icon) {
        if (created_.load()) return base::failf("the tray icon {} exists already", id);
        if (!gtk_init_check(nullptr, nullptr)) return base::fail("no display for a tray icon");
        if (!watcher_present())
            return base::fail("no StatusNotifierWatcher on the session bus, so no tray");
        auto dir = make_dir();
        if (!dir) return base::fail(dir.error());
        dir_ = *dir;
        auto name = write_icon(icon);
        if (!name) return base::fail(name.error());
        indicator_ = app_indicator_new_with_path(
            id.c_str(), name->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir_.c_str());
        app_indicator_set_title(indicator_, "Tarnwick");
        app_indicator_set_menu(indicator_, GTK_MENU(build_menu({})));
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        icon_name_ = *name;
        created_.store(true);
        return {};
    }

    static base::Result<fs::path> make_dir() {
        const std::string tmpl =
            (fs::path(g_get_user_runtime_dir()) / "tarnwick-tray-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (g_mkdtemp_full(buf.data(), 0700) == nullptr)
            return base::failf("the tray's picture folder could not be made: {}",
                               g_strerror(errno));
        return fs::path(buf.data());
    }

    // Hosts find the picture by name in the item's folder and cache it by name, so each
    // picture gets a new one. ICO is written as PNG: icon themes read no ICO.
    base::Result<std::string> write_icon(const std::vector<std::uint8_t>& bytes) {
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
        const std::string name = fmt::format("tarnwick-tray-{}", ++serial_);
        const std::string path = (dir_ / (name + ".png")).string();
        const bool saved = gdk_pixbuf_save(pix, path.c_str(), "png", &error, nullptr);
        g_object_unref(loader);
        if (!saved) {
            std::string why = error != nullptr ? error->message : "unknown";
            g_clear_error(&error);
            return base::failf("the tray picture could not be written: {}", why);
        }
        return name;
    }

    void drop_old_icon(const std::string& now) {
        if (!icon_name_.empty() && icon_name_ != now)
            g_remove((dir_ / (icon_name_ + ".png")).c_str());
        icon_name_ = now;
    }

    AppIndicator* indicator_ = nullptr;
    fs::path dir_;
    std::string icon_name_;
    unsigned serial_ = 0;
    std::atomic<bool> created_{false};
};

}  // namespace

std::unique_ptr<core::tray::Host> make_indicator_host() {
    return std::make_unique<IndicatorHost>();
}

std::optional<std::string> accelerator_text(std::string_view key) {
    std::string out;
    std::string_view rest = key;
    std::vector<std::string> parts;
    while (true) {
        auto plus = rest.find('+');
        // A trailing "+" is the plus key itself ("Ctrl++").
        if (plus == std::string_view::npos || plus + 1 == rest.size()) {
            parts.emplace_back(plus == std::string_view::npos ? rest : rest.substr(0, plus + 1));
            break;
        }
        parts.emplace_back(rest.substr(0, plus));
        rest = rest.substr(plus + 1);
    }
    if (parts.empty()) return std::nullopt;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = base::text::ascii_lower(parts[i]);
        if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "cmdorcontrol" ||
            m == "commandorcontrol" || m == "commandorctrl") {
            out += "<Control>";
        } else if (m == "alt" || m == "option") {
            out += "<Alt>";
        } else if (m == "shift") {
            out += "<Shift>";
        } else if (m == "super" || m == "meta" || m == "cmd" || m == "command") {
            out += "<Super>";
        } else {
            return std::nullopt;
        }
    }
    std::string k = parts.back();
    if (k.empty()) return std::nullopt;
    if (k.size() == 1) {
        k[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(k[0])));
        if (k == "+") k = "plus";
    } else if (k.size() == 4 && base::text::ascii_lower(k).starts_with("key")) {
        k = base::text::ascii_lower(k.substr(3));  // "KeyA"
    } else if (k.size() == 6 && base::text::ascii_lower(k).starts_with("digit")) {
        k = k.substr(5);  // "Digit1"
    }
    out += k;
    return out;
}

}  // namespace shell::tray
