#include "lib/updater_host.hpp"

#include <cstdlib>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/tray.hpp"
#include "core/updater.hpp"
#include "lib/app_init.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"
#include "shell/desktop.hpp"
#include "utils/dirs.hpp"

namespace app_lib::updater_host {

namespace {

shell::WindowConfig splash_config(std::string script) {
    shell::WindowConfig c;
    c.label = std::string(core::updater::kSplashLabel);
    c.title = "Tarnwick - Updating";
    c.width = 300;
    c.height = 180;
    c.visible = true;
    c.decorations = false;
    c.icon_name = std::string(utils::dirs::kAppIdentifier);
    c.icon_png = core::tray::builtin_icon(core::tray::IconKind::Common);
    // The page is replaced once it has loaded, so its own start cannot undo it.
    c.init_script = "document.addEventListener('DOMContentLoaded', () => { " + script + " });";
    return c;
}

// Runs on the main thread and waits for it.
template <class R, class F>
R on_main(F f) {
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    shell::App::run_on_main([done, f = std::move(f)]() mutable { done->set_value(f()); });
    return result.get();
}

}  // namespace

boost::asio::awaitable<bool> DesktopHost::ask_install(core::updater::InstallDialog dialog) {
    shell::MessageRequest request;
    request.title = std::move(dialog.title);
    request.message = std::move(dialog.body);
    request.buttons = shell::MessageRequest::Buttons::OkCancel;
    request.ok_label = std::move(dialog.install_label);
    request.cancel_label = std::move(dialog.later_label);
    auto answer = co_await app_init::require_app_handle().desktop().message(std::move(request));
    co_return answer&&* answer;
}

base::Status DesktopHost::open_splash(std::string script) {
    shell::App& app = app_init::require_app_handle();
    if (app.headless()) {
        // No window to show: the splash exists as its state only.
        std::lock_guard lock(mutex_);
        headless_shown_ = true;
        return {};
    }
    return on_main<base::Status>([&app, script = std::move(script)]() -> base::Status {
        auto made = app.create_window(splash_config(script));
        if (!made) return base::fail(std::move(made.error()));
        if (*made == nullptr) return base::fail("the splash window was not created");
        shell::Window& w = **made;
        w.set_resizable(false);
        w.set_minimizable(false);
        w.set_maximizable(false);
        w.set_closable(false);
        w.set_always_on_top(true);
        w.center();
        return {};
    });
}

bool DesktopHost::close_splash() {
    shell::App& app = app_init::require_app_handle();
    if (app.headless()) {
        std::lock_guard lock(mutex_);
        return std::exchange(headless_shown_, false);
    }
    return on_main<bool>([&app] {
        shell::Window* w = app.get_window(core::updater::kSplashLabel);
        if (w == nullptr) return false;
        w->close();
        return true;
    });
}

base::Status configure_updater(core::updater::Updater& updater,
                               const shell::manifest::AppConfig& config) {
    const auto* plugin = config.plugin("updater");
    if (plugin == nullptr) return base::fail("the application record has no updater settings");
    auto doc = nlohmann::json::parse(plugin->json, nullptr, false);
    if (doc.is_discarded() || !doc.contains("endpoints") || !doc["endpoints"].is_array() ||
        !doc.contains("pubkey") || !doc["pubkey"].is_string())
        return base::fail("the application record's updater settings are malformed");
    core::updater::UpdaterSettings s;
    for (const auto& e : doc["endpoints"])
        if (e.is_string()) s.endpoints.push_back(e.get<std::string>());
    // Another release manifest (a test's server); packages must still carry the built-in
    // key's signature.
    if (const char* v = std::getenv("TARNWICK_UPDATER_ENDPOINT"); v != nullptr && *v != '\0')
        s.endpoints = {v};
    s.pubkey = doc["pubkey"].get<std::string>();
    s.current_version = config.version;
    updater.configure(std::move(s));
    return {};
}

}  // namespace app_lib::updater_host
