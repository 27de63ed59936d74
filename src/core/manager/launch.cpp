#include "core/manager/launch.hpp"

#include <chrono>

#include "core/manager/startup.hpp"
#include "core/port.hpp"
#include "utils/retry.hpp"

namespace core::manager {

boost::asio::awaitable<base::Status> init(CoreManager& m) {
    if (auto recorded = m.port().last_fallback_failure()) {
        co_return base::failf("core startup blocked after mixed proxy port fallback failure: {}",
                              *recorded);
    }
    auto attempt = [&m](unsigned i) -> boost::asio::awaitable<utils::retry::AttemptOutcome<bool>> {
        StartAttempt a = co_await start_core_with_port_fallback(m, i);
        switch (a.kind) {
            case StartAttempt::Kind::Success:
                co_return utils::retry::Success<bool>{a.core_running};
            case StartAttempt::Kind::Retry:
                co_return utils::retry::Retry{std::move(*a.error)};
            case StartAttempt::Kind::Abort:
                break;
        }
        co_return utils::retry::Abort{a.error ? std::move(*a.error)
                                              : base::Error("core start aborted")};
    };
    auto started = co_await utils::retry::run_with_retries(
        kLaunchStartAttempts, std::chrono::nanoseconds::zero(),
        "core start was configured with no attempts", attempt);
    if (!started) co_return base::fail(started.error());
    co_return base::Status{};
}

}  // namespace core::manager
