#include "shell/desktop_ops.hpp"

#include <chrono>
#include <future>
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

namespace {

// The main loop may be busy; it gets this long before the caller stops waiting.
constexpr std::chrono::seconds kMainThreadWait{5};

base::Status on_main(std::function<base::Status()> fn) {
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
    return on_main([text]() -> base::Status {
        GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (board == nullptr) return base::fail("the clipboard is not available");
        gtk_clipboard_set_text(board, text.c_str(), static_cast<gint>(text.size()));
        gtk_clipboard_store(board);
        return {};
    });
}

base::Status toggle_devtools(App& app, const std::string& label) {
    if (app.headless()) return base::fail("developer tools are not available without a display");
    return on_main([&app, label]() -> base::Status {
        Window* window = app.get_window(label);
        if (window == nullptr) return {};
        auto* view = static_cast<WebKitWebView*>(window->native_webview());
        if (view == nullptr)
            return base::fail("developer tools are not available without a display");
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
        if (webkit_web_inspector_get_web_view(inspector) != nullptr)
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        return {};
    });
}

}  // namespace shell
