#include "core/manager/second_core.hpp"

#include <cerrno>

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
#include "core/notify/handle.hpp"
#include "core/runstate/state.hpp"
#include "logging/log.hpp"
#include "service_ipc/scm.hpp"

namespace core::manager {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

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

asio::awaitable<void> watch_then_start(CoreManager& m, std::shared_ptr<TaskHandle> handle,
                                       tarnwick_service_ipc::scm::RunningCore core) {
    const auto alive = m.alive();
    const bool ended = co_await process_ends(core.pid);
    if (!*alive) co_return;
    // A refusal from the start below may watch the next process.
    m.end_refusing_core_watch(handle);
    std::optional<base::Error> failure;
    if (!ended) {
        TLOG_INFO(Core, "process {} (PID {}) still runs; the core is not started again",
                  core.exe_name, core.pid);
    } else if (!m.notice_handle().is_exiting() &&
               m.run_state().running_mode() == RunningMode::NotRunning) {
        TLOG_INFO(Core, "process {} (PID {}) has ended; starting the core again", core.exe_name,
                  core.pid);
        if (auto s = co_await lifecycle::start_core(m); !s) {
            TLOG_WARN(Core, "starting the core again failed: {:#}", s.error());
            m.record_core_failure({CoreFailure::Kind::StartFailed, s.error().chained()});
            failure = std::move(s).error();
        }
    }
    handle->finish(std::move(failure));
}

}  // namespace

void restart_when_core_ends(CoreManager& m, const base::Error& refusal) {
    const auto* core = refusal.find_tag<tarnwick_service_ipc::scm::RunningCore>();
    if (core == nullptr) return;
    m.note_refusing_process(core->pid);
    if (core->uid != ::getuid()) return;
    auto handle = std::make_shared<TaskHandle>();
    if (!m.begin_refusing_core_watch(handle)) return;
    m.runtime().spawn(watch_then_start(m, handle, *core));
}

}  // namespace core::manager
