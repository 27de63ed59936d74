#include "core/manager/second_core.hpp"

#include <cerrno>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "core/manager/env.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/runstate/state.hpp"
#include "logging/log.hpp"
#include "service_ipc/scm.hpp"

namespace core::manager {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

std::mutex g_watch_mutex;
std::shared_ptr<TaskHandle> g_watch;

// True once the process has ended; false when the watch ran out first. A pidfd names the
// process itself, so a later process that reuses the id does not keep the watch waiting.
asio::awaitable<bool> process_ends(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) co_return errno == ESRCH;
    asio::posix::stream_descriptor d(co_await asio::this_coro::executor, pidfd);
    auto r = co_await (d.async_wait(asio::posix::stream_descriptor::wait_read,
                                    asio::as_tuple(asio::use_awaitable)) ||
                       base::sleep_for(kRefusingCoreWatch));
    co_return r.index() == 0 && !std::get<0>(std::get<0>(r));
}

asio::awaitable<void> watch_then_start(std::shared_ptr<TaskHandle> handle,
                                       tarnwick_service_ipc::scm::RunningCore core) {
    const bool ended = co_await process_ends(core.pid);
    {
        // A refusal from the start below may watch the next process.
        std::lock_guard lock(g_watch_mutex);
        if (g_watch == handle) g_watch.reset();
    }
    std::optional<base::Error> failure;
    if (!ended) {
        TLOG_INFO(Core, "process {} (PID {}) still runs; the core is not started again",
                  core.exe_name, core.pid);
    } else if (!is_exiting() && runstate::running_mode() == RunningMode::NotRunning) {
        TLOG_INFO(Core, "process {} (PID {}) has ended; starting the core again", core.exe_name,
                  core.pid);
        if (auto s = co_await lifecycle::start_core(); !s) {
            TLOG_WARN(Core, "starting the core again failed: {:#}", s.error());
            CoreManager::global().record_core_failure(
                {CoreFailure::Kind::StartFailed, s.error().chained()});
            failure = std::move(s).error();
        }
    }
    handle->finish(std::move(failure));
}

}  // namespace

void restart_when_core_ends(const base::Error& refusal) {
    const auto* core = refusal.find_tag<tarnwick_service_ipc::scm::RunningCore>();
    if (core == nullptr || core->uid != ::getuid() || !base::has_global_runtime()) return;
    auto handle = std::make_shared<TaskHandle>();
    {
        std::lock_guard lock(g_watch_mutex);
        if (g_watch) return;
        g_watch = handle;
    }
    base::runtime().spawn(watch_then_start(handle, *core));
}

std::shared_ptr<TaskHandle> refusing_core_watch() {
    std::lock_guard lock(g_watch_mutex);
    return g_watch;
}

}  // namespace core::manager
