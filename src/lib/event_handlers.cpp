#include "lib/event_handlers.hpp"

#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/runtime.hpp"
#include "config/config.hpp"
#include "core/hotkey.hpp"
#include "core/lightweight.hpp"
#include "core/logger.hpp"
#include "core/notify/handle.hpp"
#include "lib/app_init.hpp"
#include "lib/server.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"
#include "shell/manifest.hpp"
#include "utils/oneshot.hpp"

namespace app_lib::event_handlers {

namespace asio = boost::asio;

void ApplicationHandlers::run_quit() {
    std::promise<void> done;
    auto finished = done.get_future();
    asio::co_spawn(base::runtime().task_executor(), feat::window::quit(),
                   [&done](std::exception_ptr) { done.set_value(); });
    finished.wait();
}
asio::awaitable<feat::window::CleanupOutcome> ApplicationHandlers::session_cleanup() {
    return feat::window::session_ending_cleanup();
}
void ApplicationHandlers::exited() {
    core::logger::on_exit();
}
void ApplicationHandlers::hide_main_window() {
    shell::App* app = app_lib::app_init::app_handle();
    if (app == nullptr) return;
    if (shell::Window* window = app->get_window(shell::manifest::kMainWindowLabel)) window->hide();
}
asio::awaitable<void> ApplicationHandlers::register_hotkeys() {
    return hotkeys_.init(false);
}
base::Status ApplicationHandlers::unregister_hotkeys() {
    return hotkeys_.unregister_all();
}
bool ApplicationHandlers::in_lightweight_mode() {
    return lightweight_.is_in_lightweight_mode();
}

namespace {

void handle_ready(server::InstanceServer& server, const core::notify::handle::Handle& notices) {
    if (notices.is_exiting()) return;
    if (notices.is_exiting()) {
        TLOG_DEBUG(System, "应用正在退出，跳过处理");
        return;
    }
    TLOG_INFO(System, "应用就绪");
    server.set_app_ready();
}

void handle_exit_request(const shell::RunEvent& event, Mediator& mediator,
                         const core::notify::handle::Handle& notices) {
    if (mediator.in_lightweight_mode() && !notices.is_exiting()) {
        *event.prevent_exit = true;
        return;
    }
    if (event.exit_code) return;
    *event.prevent_exit = true;
    if (!notices.is_exiting()) mediator.run_quit();
}

struct ThreadEnded {};
using CleanupMessage = std::variant<feat::window::CleanupOutcome, base::Error, ThreadEnded>;

// Whatever happens on the clean-up thread, the waiting side hears of it once.
struct Reporter {
    utils::oneshot::OneShot<CleanupMessage> channel;
    bool sent = false;
    void send(CleanupMessage m) {
        sent = true;
        channel.send(std::move(m));
    }
    ~Reporter() {
        if (!sent) channel.send(ThreadEnded{});
    }
};

// The channel's service lives in the waiting context: the cleanup thread, which may end
// after the wait gave up or returned, keeps that context alive until its own copy is gone.
struct ChannelHold {
    std::shared_ptr<asio::io_context> waiter;
    utils::oneshot::OneShot<CleanupMessage> channel;  // destroyed before `waiter`
};

base::Result<feat::window::CleanupOutcome> run_session_cleanup(Mediator& mediator) {
    auto waiter = std::make_shared<asio::io_context>();
    utils::oneshot::OneShot<CleanupMessage> channel(waiter->get_executor());
    Mediator* handlers = &mediator;
    try {
        std::thread thread([hold = ChannelHold{waiter, channel}, handlers] {
            base::name_current_thread("tarnwick-session-ending");
            Reporter reporter{hold.channel};
            std::unique_ptr<asio::io_context> context;
            try {
                context = std::make_unique<asio::io_context>(1);
            } catch (const std::exception& e) {
                reporter.send(base::Error(e.what()));
                return;
            }
            try {
                asio::co_spawn(
                    *context, handlers->session_cleanup(),
                    [&reporter](std::exception_ptr ep, feat::window::CleanupOutcome outcome) {
                        if (!ep) reporter.send(std::move(outcome));
                    });
                // Keeps serving what the clean-up left behind (an abandoned core stop).
                context->run();
            } catch (...) {
            }
        });
        thread.detach();
    } catch (const std::system_error& e) {
        return base::fail(base::Error("failed to spawn the cleanup thread", base::Error(e.what())));
    }
    std::optional<CleanupMessage> got;
    asio::co_spawn(*waiter, channel.receive_for(kSessionCleanupWait),
                   [&got](std::exception_ptr ep, std::optional<CleanupMessage> m) {
                       if (!ep) got = std::move(m);
                   });
    waiter->run();
    if (!got) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(kSessionCleanupWait).count();
        return base::fail(base::Error(fmt::format("still running after {} ms", ms)));
    }
    if (auto* outcome = std::get_if<feat::window::CleanupOutcome>(&*got)) return *outcome;
    if (auto* error = std::get_if<base::Error>(&*got))
        return base::fail(base::Error("failed to build the cleanup runtime", std::move(*error)));
    return base::fail(base::Error("cleanup thread ended without a result"));
}

void handle_exit(Mediator& mediator, core::notify::handle::Handle& notices) {
    if (!notices.is_exiting()) {
        notices.set_exiting(true);
        auto result = run_session_cleanup(mediator);
        if (!result) {
            TLOG_WARN(System, "Session-ending cleanup abandoned; exiting without it: {:#}",
                      result.error());
        } else {
            TLOG_INFO(System,
                      "Unpreventable session-ending best-effort cleanup returned - core stopped: "
                      "{}, all cleanup "
                      "successful: {}",
                      result->core_stopped, result->all_cleanup_successful);
        }
    }
    mediator.exited();
}

}  // namespace

void RunEvents::handle_main_window_event(const shell::WindowEvent& event) {
    switch (event.kind) {
        case shell::WindowEvent::Kind::CloseRequested:
            hide_main_window_on_close(event);
            break;
        case shell::WindowEvent::Kind::Focused:
            spawn_hotkey_refresh(event.focused);
            break;
        default:
            break;
    }
}

void RunEvents::handle_run_event(const shell::RunEvent& event) {
    using Kind = shell::RunEvent::Kind;
    switch (event.kind) {
        case Kind::Ready:
        case Kind::Resumed:
            handle_ready(server_, notices_);
            break;
        case Kind::ExitRequested:
            handle_exit_request(event, mediator_, notices_);
            break;
        case Kind::Exit:
            handle_exit(mediator_, notices_);
            break;
        case Kind::WindowEvent:
            if (event.window_event != nullptr && event.label == shell::manifest::kMainWindowLabel)
                handle_main_window_event(*event.window_event);
            break;
        default:
            break;
    }
}

void RunEvents::hide_main_window_on_close(const shell::WindowEvent& event) {
    if (notices_.is_exiting()) return;
    *event.prevent_close = true;
    mediator_.hide_main_window();
}

void RunEvents::spawn_hotkey_refresh(bool focused) {
    base::runtime().spawn(hotkey_refresh_task(focused));
}

asio::awaitable<bool> global_hotkeys_enabled(config::config::Config& configuration) {
    auto* global = co_await configuration.records();
    std::shared_ptr<const config::pelmar::IPelmar> settings = global->pelmar.committed();
    co_return settings->enable_global_hotkey.value_or(true);
}

asio::awaitable<void> RunEvents::hotkey_refresh_task(bool focused) {
    const bool everywhere = co_await global_hotkeys_enabled(config_);
    if (everywhere) co_return;
    Mediator& handlers = mediator_;
    if (!focused) {
        (void)handlers.unregister_hotkeys();
        co_return;
    }
    co_await handlers.register_hotkeys();
}

}  // namespace app_lib::event_handlers
