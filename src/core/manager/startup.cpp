#include "core/manager/startup.hpp"

#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/port.hpp"
#include "core/runstate/state.hpp"
#include "logging/log.hpp"

namespace core::manager {

boost::asio::awaitable<StartAttempt> start_core_with_port_fallback(CoreManager& m,
                                                                   unsigned attempt) {
    if (auto blocked = m.port().last_fallback_failure()) {
        co_return StartAttempt{
            StartAttempt::Kind::Abort, m.run_state().running_mode() != RunningMode::NotRunning,
            base::Error("core startup blocked after mixed proxy port fallback failure: " +
                        *blocked)};
    }
    // A Linux core that cannot bind its mixed port only logs it and keeps running with the
    // port off, so a taken port is looked for before the start rather than after its end.
    if (m.run_state().running_mode() == RunningMode::NotRunning) {
        auto moved = co_await m.port().apply_mixed_port_fallback(m);
        if (!moved) {
            m.port().report_fallback(moved.error());
            co_return StartAttempt{
                StartAttempt::Kind::Abort, false,
                base::Error(
                    fmt::format("the mixed proxy port fallback did not rescue core startup: {:#}",
                                moved.error()))};
        }
        if (*moved)
            TLOG_WARN(Core, "Mixed proxy port was taken; starting the core on port {}",
                      m.port().mixed_port_override());
    }
    base::Status started;
    {
        auto guard = ConfigUpdateGuard::claim(m, UpdateKind::Core);
        if (!guard) {
            started = base::fail(std::string(lifecycle::kUpdateRunning));
        } else {
            started = co_await lifecycle::start_core(m);
        }
    }
    const bool running = m.run_state().running_mode() != RunningMode::NotRunning;
    // Once the attempts end, a port moved on the way is announced to the user.
    if (started) {
        m.port().take_pending_fallback();
        co_return StartAttempt{StartAttempt::Kind::Success, running, std::nullopt};
    }
    base::Error error = std::move(started.error());
    if (attempt >= kPortFallbackAttempts || running) {
        m.port().take_pending_fallback();
        co_return StartAttempt{StartAttempt::Kind::Abort, running, error};
    }
    auto moved = co_await m.port().apply_mixed_port_fallback(m);
    if (!moved) {
        m.port().report_fallback(moved.error());
        co_return StartAttempt{
            StartAttempt::Kind::Abort, running,
            base::Error(fmt::format(
                "the mixed proxy port fallback did not rescue core startup: {:#}", moved.error()))};
    }
    if (!*moved) {
        m.port().take_pending_fallback();
        co_return StartAttempt{StartAttempt::Kind::Abort, running, error};
    }
    TLOG_WARN(Core, "Retrying core startup after mixed proxy port fallback ({}/{}): {:#}",
              attempt + 1, kPortFallbackAttempts, error);
    co_return StartAttempt{StartAttempt::Kind::Retry, running, error};
}

}  // namespace core::manager
