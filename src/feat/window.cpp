#include "feat/window.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "logging/log.hpp"
#include "utils/oneshot.hpp"

namespace feat::window {

namespace asio = boost::asio;

TARNWICK_SEAM(Mediator, mediator, "feat::window::mediator");

asio::awaitable<CleanupOutcome> interactive_cleanup() {
    mediator->set_exiting(true);
    co_await mediator->save_drafts();
    auto stopped = co_await mediator->stop_core();
    if (!stopped) {
        TLOG_ERROR(System, "Failed to stop core during interactive cleanup: {:#}", stopped.error());
        // The core still runs: the application must keep serving it.
        mediator->set_exiting(false);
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
    TLOG_INFO(System, "Starting bounded session-ending best-effort cleanup");
    // The stop runs as a task of its own: a stop stuck in blocking work cannot be
    // cancelled, so it is left behind rather than waited for.
    auto executor = co_await asio::this_coro::executor;
    utils::oneshot::OneShot<base::Status> done(executor);
    auto stop_task = [done]() -> asio::awaitable<void> {
        auto st = co_await mediator->stop_core();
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
    const CleanupOutcome outcome = co_await interactive_cleanup();
    const int code = outcome.all_cleanup_successful ? 0 : 1;
    // Without a clean stop the exit may still be refused (lightweight mode): the local
    // server stays up until the loop really ends.
    if (outcome.all_cleanup_successful) mediator->stop_server();
    if (!mediator->request_exit(code)) mediator->exit_now(code);
}

}  // namespace feat::window
