#include "shell/desktop_ops.hpp"

#include <chrono>
#include <future>
#include <memory>

#include "base/runtime.hpp"
#include "shell/gtk_window.hpp"

#include <gtk/gtk.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace shell {

namespace {

// The main loop may be busy; it gets this long before the caller stops waiting.
constexpr std::chrono::seconds kMainThreadWait{5};

base::Status run_on_main(std::function<base::Status()> fn) {
    auto promise = std::make_shared<std::promise<base::Status>>();
    auto answer = promise->get_future();
    App::run_on_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    if (answer.wait_for(kMainThreadWait) != std::future_status::ready)
        return base::fail("the desktop did not answer in time");
    return answer.get();
}

}  // namespace

base::Status write_clipboard_text(App& app, const std::string& text) {
    if (app.headless()) return base::fail("the clipboard is not available without a display");
    auto answer =
        boost::asio::co_spawn(base::runtime().executor(), app.desktop().write_clipboard_text(text),
                              boost::asio::use_future);
    if (answer.wait_for(kMainThreadWait) != std::future_status::ready)
        return base::fail("the desktop did not answer in time");
    return answer.get();
}

base::Status toggle_devtools(App& app, const std::string& label) {
    if (app.headless()) return base::fail("developer tools are not available without a display");
    return run_on_main([&app, label]() -> base::Status {
        Window* window = app.get_window(label);
        if (window == nullptr) return {};
        void* view = window->native_webview();
        if (view == nullptr)
            return base::fail("developer tools are not available without a display");
        return gtk::toggle_inspector(view);
    });
}

std::optional<bool> system_uses_light_theme() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return std::nullopt;
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr) return std::nullopt;
    const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    if (!has_key) return std::nullopt;
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    gchar* scheme = g_settings_get_string(settings, "color-scheme");
    const bool light = g_strcmp0(scheme, "prefer-dark") != 0;
    g_free(scheme);
    g_object_unref(settings);
    return light;
}

}  // namespace shell
