#include "feat/window.hpp"

#include <cstdlib>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/guarded.hpp"
#include "config/config.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/notify/handle.hpp"
#include "lib/app_init.hpp"
#include "logging/log.hpp"
#include "logging/pipeline.hpp"
#include "shell/app.hpp"
#include "utils/oneshot.hpp"
#include "lib/server.hpp"

// g++ 12 reports its own coroutine frame deallocation as mismatched (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace feat::window {

namespace asio = boost::asio;

namespace {

base::Guarded<Env> g_env;

Env current_env() {
    return g_env.get();
}

asio::awaitable<base::Status> stop_core(const Env& env) {
    if (env.stop_core) co_return co_await env.stop_core();
    co_return co_await core::manager::lifecycle::stop_core();
}

asio::awaitable<void> save_drafts(const Env& env) {
    if (env.save_drafts) co_return co_await env.save_drafts();
    co_await config::config::apply_all_and_save();
}

bool request_exit(const Env& env, int code) {
    if (env.request_exit) return env.request_exit(code);
    shell::App* app = core::notify::handle::Handle::try_app_handle();
    if (app == nullptr) app = app_lib::app_init::app_handle();
    if (app == nullptr) return false;
    app->exit(code);
    return true;
}

void exit_now(const Env& env, int code) {
    if (env.exit_now) return env.exit_now(code);
    logging::flush();
    std::_Exit(code);
}

}  // namespace

void set_env(Env env) {
    g_env.set(std::move(env));
}

asio::awaitable<CleanupOutcome> interactive_cleanup() {
    const Env env = current_env();
    core::notify::handle::Handle::set_exiting(true);
    co_await save_drafts(env);
    auto stopped = co_await stop_core(env);
    if (!stopped) {
        TLOG_ERROR(System, "Failed to stop core during interactive cleanup: {:#}", stopped.error());
        // The core still runs: the application must keep serving it.
        core::notify::handle::Handle::set_exiting(false);
    }
    CleanupOutcome out;
    out.core_stopped = stopped.has_value();
    out.all_cleanup_successful = out.core_stopped;
    out.text =
        fmt::format("Interactive cleanup complete - core stopped: {}, all cleanup successful: {}",
                    out.core_stopped, out.all_cleanup_successful);
    TLOG_INFO(System, "{}", out.text);
    co_return out;
}

asio::awaitable<CleanupOutcome> session_ending_cleanup() {
    const Env env = current_env();
    TLOG_INFO(System, "Starting bounded session-ending best-effort cleanup");
    // The stop runs as a task of its own: a stop stuck in blocking work cannot be
    // cancelled, so it is left behind rather than waited for.
    auto executor = co_await asio::this_coro::executor;
    utils::oneshot::OneShot<base::Status> done(executor);
    auto stop_task = [env, done]() -> asio::awaitable<void> {
        auto st = co_await stop_core(env);
        done.send(std::move(st));
    };
    asio::co_spawn(executor, stop_task, asio::detached);
    auto got = co_await done.receive_for(kSessionCoreStopLimit);
    CleanupOutcome out;
    if (!got) {
        TLOG_WARN(System,
                  "Session-ending best-effort core stop timed out after {} seconds; OS or session "
                  "exit is already "
                  "in progress",
                  kSessionCoreStopLimit.count());
    } else if (!*got) {
        TLOG_WARN(System,
                  "Session-ending best-effort core stop failed; OS or session exit is already in "
                  "progress: {}",
                  got->error());
    } else {
        out.core_stopped = true;
    }
    out.all_cleanup_successful = out.core_stopped;
    out.text = fmt::format(
        "Session-ending best-effort cleanup finished - core stopped: {}, all cleanup successful: "
        "{}",
        out.core_stopped, out.all_cleanup_successful);
    TLOG_INFO(System, "{}", out.text);
    co_return out;
}

asio::awaitable<void> quit() {
    const Env env = current_env();
    const CleanupOutcome outcome = co_await interactive_cleanup();
    const int code = outcome.all_cleanup_successful ? 0 : 1;
    // Without a clean stop the exit may still be refused (lightweight mode): the local
    // server stays up until the loop really ends.
    if (outcome.all_cleanup_successful) {
        if (env.stop_server)
            env.stop_server();
        else
            app_lib::server::shutdown_embedded_server();
    }
    if (!request_exit(env, code)) exit_now(env, code);
}

}  // namespace feat::window
