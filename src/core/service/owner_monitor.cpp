#include "core/service/owner_monitor.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/announce.hpp"
#include "core/manager/record.hpp"
#include "core/notify/handle.hpp"
#include "core/owner_identity/owner_token.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "core/service/places.hpp"
#include "core/service/session.hpp"
#include "dravlin/client/operations.hpp"
#include "logging/log.hpp"
#include "service_ipc/client.hpp"

namespace core::service {

namespace asio = boost::asio;
namespace ipc = tarnwick_service_ipc;

std::string_view to_text(OwnerLossReason reason) {
    switch (reason) {
        case OwnerLossReason::Displaced:
            return "Displaced";
        case OwnerLossReason::SameOwnerFailure:
            return "SameOwnerFailure";
        case OwnerLossReason::TransportFailure:
            return "TransportFailure";
    }
    return "Displaced";
}

namespace {

std::string_view state_name(ipc::ServiceState s) {
    switch (s) {
        case ipc::ServiceState::Starting:
            return "Starting";
        case ipc::ServiceState::Running:
            return "Running";
        case ipc::ServiceState::RecoveringCore:
            return "RecoveringCore";
        case ipc::ServiceState::RecoveringIpc:
            return "RecoveringIpc";
        case ipc::ServiceState::Fatal:
            return "Fatal";
    }
    return "Running";
}

void report_service_core_stopped(manager::CoreManager& m, const ipc::ServiceStatusSnapshot& snap) {
    const std::string detail =
        fmt::format("service state {}, {} restarts, last exit: {}", state_name(snap.service_state),
                    snap.restart_count, snap.last_core_exit_reason.value_or("none reported"));
    TLOG_ERROR(Service, "service core stopped: {}", detail);
    // Kept only while no core runs, as the recovery has just left it.
    if (m.run_state().running_mode() == manager::RunningMode::NotRunning) {
        m.record_core_failure({manager::CoreFailure::Kind::ServiceCoreStopped, detail});
    }
    ::config::announce::notice_message("core_start::error", std::string());
}

enum class Sample { Active, Displaced, Unavailable };

asio::awaitable<Sample> take_sample(std::optional<ipc::ServiceStatusSnapshot>& snapshot) {
    auto identity = owner_identity::load_or_create_owner_token();
    if (!identity) {
        TLOG_DEBUG(Service, "service owner status was unreadable: {:#}", identity.error());
        co_return Sample::Unavailable;
    }
    const auto credentials = to_credentials(*identity);
    const auto places = service_places();
    auto reply = co_await ipc::client::get_status(places, credentials);
    if (!reply) {
        TLOG_DEBUG(Service, "service owner status was unreadable: {:#}", reply.error());
        co_return Sample::Unavailable;
    }
    if (reply->code == 1002) co_return Sample::Displaced;
    if (reply->code != 0) {
        TLOG_DEBUG(Service, "service owner status returned error {}: {}", reply->code,
                   reply->message);
        co_return Sample::Unavailable;
    }
    if (!reply->data) {
        TLOG_DEBUG(Service, "service owner status omitted data");
        co_return Sample::Unavailable;
    }
    auto local = owner_session_record();
    const auto& s = *reply->data;
    if (local && s.is_active && s.active_generation &&
        *s.active_generation == local->first.generation) {
        snapshot = s;
        co_return Sample::Active;
    }
    co_return Sample::Displaced;
}

asio::awaitable<bool> core_controller_answers(dravlin::mihomo::Mihomo& client) {
    auto v = co_await dravlin::mihomo::get_version(client);
    co_return v.has_value();
}

}  // namespace

void start_owner_monitor(manager::CoreManager& m) {
    const auto generation = m.owner_monitor_generation().fetch_add(1) + 1;
    m.runtime().spawn(owner_monitor(m, generation));
}

asio::awaitable<void> owner_monitor(manager::CoreManager& m, std::uint64_t generation) {
    TLOG_DEBUG(Service, "owner monitor started (generation {})", generation);
    unsigned unavailable = 0;
    unsigned without_core = 0;
    std::optional<std::uint32_t> last_restarts;
    const auto alive = m.alive();
    for (;;) {
        co_await base::sleep_for(kOwnerMonitorPeriod);
        if (!*alive) co_return;
        if (m.owner_monitor_generation().load() != generation) {
            TLOG_DEBUG(Service, "owner monitor superseded (generation {})", generation);
            co_return;
        }
        if (m.run_state().running_mode() != manager::RunningMode::Service) {
            TLOG_DEBUG(Service,
                       "owner monitor stopped; core no longer in service mode (generation {})",
                       generation);
            co_return;
        }
        std::optional<ipc::ServiceStatusSnapshot> snap;
        const Sample sample = co_await take_sample(snap);
        if (sample == Sample::Displaced) {
            co_await recover_after_owner_loss(m, generation, std::nullopt,
                                              OwnerLossReason::Displaced);
            co_return;
        }
        if (sample == Sample::Unavailable) {
            if (++unavailable < kUnavailableThreshold) continue;
            TLOG_WARN(Service,
                      "service owner status unavailable for {} samples (generation {}); "
                      "preserving local proxy state while the core endpoint still answers",
                      kUnavailableThreshold, generation);
            if (co_await core_controller_answers(*m.client())) {
                unavailable = 0;
                continue;
            }
            co_await recover_after_owner_loss(m, generation, std::nullopt,
                                              OwnerLossReason::TransportFailure);
            co_return;
        }
        unavailable = 0;
        if (last_restarts && snap->restart_count > *last_restarts) {
            TLOG_WARN(Service, "service restarted the core ({} restarts so far); last exit: {}",
                      snap->restart_count, snap->last_core_exit_reason.value_or("unknown"));
        }
        last_restarts = snap->restart_count;
        using S = ipc::ServiceState;
        bool counted = false;
        if (snap->core_pid) {
            without_core = 0;
        } else if (snap->service_state == S::Starting || snap->service_state == S::RecoveringCore) {
            without_core = 0;
        } else {
            without_core = std::min(without_core + 1, 255u);
            counted = true;
        }
        if (!snap->desired_core_should_be_running || snap->service_state == S::Fatal ||
            (counted && without_core >= kNoCoreThreshold)) {
            co_await recover_after_owner_loss(m, generation, std::move(snap),
                                              OwnerLossReason::SameOwnerFailure);
            co_return;
        }
    }
}

asio::awaitable<void> recover_after_owner_loss(manager::CoreManager& m, std::uint64_t generation,
                                               std::optional<ipc::ServiceStatusSnapshot> last,
                                               OwnerLossReason reason) {
    if (m.run_state().running_mode() != manager::RunningMode::Service) co_return;
    std::uint64_t expected = generation;
    if (!m.owner_monitor_generation().compare_exchange_strong(expected, generation + 1)) co_return;
    const auto g = m.generation();
    if ((g & 1) != 0) m.retire_generation(g);
    auto lock = co_await m.lifecycle_lock().lock();
    if (m.owner_monitor_generation().load() != generation + 1 ||
        m.run_state().running_mode() != manager::RunningMode::Service)
        co_return;
    co_await recover_after_owner_loss_while_locked(m, reason);
    if (reason == OwnerLossReason::SameOwnerFailure && last) report_service_core_stopped(m, *last);
}

asio::awaitable<void> recover_after_owner_loss_while_locked(manager::CoreManager& m,
                                                            OwnerLossReason reason) {
    logging::Span span("recover_after_owner_loss_while_locked");
    TLOG_WARN(Service, "service owner recovery ({}); clearing local proxy and PAC state",
              to_text(reason));
    if (reason == OwnerLossReason::TransportFailure) {
        m.run_state().update_service_state(
            {runstate::ServiceHealthKind::Unavailable,
             "service control IPC unavailable after sustained transport failure"});
    }
    co_await m.system_proxy().pause_system_proxy_guard();
    std::optional<base::Error> last_error;
    for (int n = 1; n <= 3; ++n) {
        if (n > 1) co_await base::sleep_for(std::chrono::milliseconds(100));
        auto c = co_await m.system_proxy().clear_local_system_proxy();
        if (c) {
            last_error.reset();
            break;
        }
        TLOG_WARN(Service, "proxy clear attempt {}/3 after owner loss failed: {:#}", n, c.error());
        last_error = c.error();
    }
    if (last_error) {
        co_await base::sleep_for(std::chrono::milliseconds(100));
        TLOG_ERROR(Service, "failed to clear local proxy after owner loss: {:#}", *last_error);
    }
    clear_owner_session();
    m.owner_generation().fetch_add(1);
    m.set_not_running();
}

}  // namespace core::service
