#include "lib/resolve/window.hpp"

#include <chrono>
#include <future>
#include <memory>

#include "base/runtime.hpp"
#include "core/notify/handle.hpp"
#include "lib/app_init.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"
#include "shell/manifest.hpp"
#include "shell/plugins/window_state.hpp"

namespace app_lib::resolve::window {

shell::WindowConfig main_window_config() {
    shell::WindowConfig c;
    c.label = std::string(shell::manifest::kMainWindowLabel);
    c.title = "Tarnwick";
    c.width = 940;
    c.height = 700;
    c.min_width = 520;
    c.min_height = 520;
    return c;
}

boost::asio::awaitable<bool> create_main_window(bool show) {
    shell::App& app = app_lib::app_init::require_app_handle();
    auto done = std::make_shared<std::promise<bool>>();
    auto made = done->get_future();
    shell::App::run_on_main([&app, done, show] {
        if (app.get_window(shell::manifest::kMainWindowLabel) != nullptr) {
            done->set_value(false);
            return;
        }
        auto config = main_window_config();
        config.visible = show;
        auto w = app.create_window(config);
        if (!w) {
            TLOG_ERROR(Window, "Failed to create main window: {}", w.error().message());
            done->set_value(false);
            return;
        }
        if (*w != nullptr) {
            if (auto states = app.state<shell::plugins::WindowStateStore>()) states->restore(**w);
        }
        done->set_value(*w != nullptr);
    });
    // The loop may have ended before it ran the creation.
    auto wait = [f = std::move(made), &app]() mutable {
        while (f.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (app.exiting()) return false;
        }
        return f.get();
    };
    co_return co_await base::spawn_blocking(std::move(wait));
}

}  // namespace app_lib::resolve::window
