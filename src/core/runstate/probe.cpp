#include "core/runstate/probe.hpp"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/clock.hpp"
#include "base/on_strand.hpp"
#include "base/runtime.hpp"
#include "core/service/places.hpp"
#include "logging/log.hpp"
#include "service_ipc/client.hpp"
#include "service_ipc/protocol.hpp"
#include "service_ipc/scm.hpp"

namespace core::runstate::env {

namespace ipc = tarnwick_service_ipc;

namespace {
constexpr std::string_view kNotRunning = "the Windows service is not running";
constexpr std::uint32_t kNeverStarted = 1077;
}  // namespace

base::Result<bool> service_registered() {
    auto record = ipc::scm::Registry(core::service::service_places().registry)
                      .open_service(ipc::kServiceName);
    if (!record) return std::unexpected(record.error());
    return record->has_value();
}

base::Result<std::optional<std::string>> query_service_status() {
    auto record = ipc::scm::Registry(core::service::service_places().registry)
                      .open_service(ipc::kServiceName);
    if (!record) return std::unexpected(record.error());
    if (!*record) return std::optional<std::string>(std::string(kNotRunning));
    const auto& r = **record;
    if (r.state < 1 || r.state > 7)
        return base::fail(base::Error(
            "failed to query Windows service status",
            base::Error(fmt::format("The service reported an invalid status: {}", r.state))));
    if (r.state != static_cast<std::uint32_t>(ipc::scm::ServiceState::Stopped))
        return std::optional<std::string>();
    if (r.auto_start) {
        if (r.exit_code == kNeverStarted) return std::optional<std::string>();
        return std::optional<std::string>(std::string(kNotRunning));
    }
    return std::optional<std::string>(
        std::string("the Windows service is stopped and no longer starts with Windows"));
}

boost::asio::awaitable<base::Result<bool>> registration_query_task() {
    auto query = [] { return service_registered(); };
    auto r = co_await base::spawn_blocking_caught(std::move(query));
    if (!r)
        co_return base::fail(
            base::Error("service registration probe did not finish", base::Error(r.error())));
    co_return std::move(*r);
}

boost::asio::awaitable<base::Result<std::optional<std::string>>> status_query_task() {
    auto query = [] { return query_service_status(); };
    auto r = co_await base::spawn_blocking_caught(std::move(query));
    if (!r)
        co_return base::fail(
            base::Error("service status probe did not finish", base::Error(r.error())));
    co_return std::move(*r);
}

}  // namespace core::runstate::env

namespace core::runstate {

namespace ipc = tarnwick_service_ipc;

CompatibilityVerdict service_version_mismatch_text(const ServiceProbeReport& report) {
    auto mismatch = [](std::string detail) {
        return Mismatch{fmt::format(
            "Service helper version or protocol mismatch: {}. Choose Reinstall to uninstall the "
            "existing service and install the required version",
            detail)};
    };
    if (report.code != 0)
        return mismatch(fmt::format("protocol query returned code {} ({}) while expecting epoch {}",
                                    report.code, report.message, ipc::kClientProtocol.epoch));
    if (!report.protocol) return mismatch("service did not report protocol information");
    const auto& p = *report.protocol;
    if (p.build_version != ipc::kRequiredServiceBuild || !ipc::protocol_accepts_client(p))
        return mismatch(fmt::format(
            "client requires service version {} with epoch {} revision >= {}, service reports "
            "epoch {} revision {} (build {})",
            ipc::kRequiredServiceBuild, ipc::kClientProtocol.epoch, ipc::kMinServiceRevision,
            p.protocol.epoch, p.protocol.revision, p.build_version));
    if (report.core && report.core->state == ipc::CoreAvailability::State::Ready)
        return Compatible{};
    if (report.core && report.core->state == ipc::CoreAvailability::State::Rejected)
        return CoreProblem{"approved core was rejected: " + report.core->reason};
    return CoreProblem{
        "the selected approved core is missing or does not match; reinstall the service to "
        "repair it"};
}

boost::asio::awaitable<base::Result<ServiceProbeReport>> probe_service_status(std::string core) {
    auto status = co_await env::status_query_task();
    if (!status) co_return std::unexpected(status.error());
    if (*status) co_return base::fail(**status);
    const auto places = core::service::service_places();
    auto version = co_await ipc::client::get_version(places);
    if (!version) co_return std::unexpected(version.error());
    ServiceProbeReport report{version->code, version->message, version->data, std::nullopt};
    if (report.code == 0 && report.protocol && ipc::protocol_accepts_client(*report.protocol)) {
        // The name the service knows the selected core by.
        const std::string exe = std::move(core);
        std::vector<ipc::ExpectedCore> expected;
        expected.push_back(ipc::ExpectedCore{exe, std::nullopt});
        auto installation = co_await ipc::client::inspect_installation(places, std::move(expected));
        if (!installation) co_return std::unexpected(installation.error());
        for (const auto& c : installation->cores) {
            if (c.name == exe) {
                report.core = c.availability;
                break;
            }
        }
    }
    co_return report;
}

namespace {

// A service that takes the connection and never answers holds a refresh no longer than
// this: the start-up awaits the refresh before anything else.
constexpr std::chrono::seconds kRefreshProbeLimit{5};

boost::asio::awaitable<base::Result<ServiceProbeReport>> probe_or_give_up(std::string core) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto r =
        co_await (probe_service_status(std::move(core)) || base::sleep_for(kRefreshProbeLimit));
    if (r.index() == 0) co_return std::get<0>(std::move(r));
    co_return base::failf("the service did not answer within {} s", kRefreshProbeLimit.count());
}

boost::asio::awaitable<base::Result<ServiceProbeReport>> probe_service_status_bounded(
    std::string core) {
    // The probe and its deadline race as separate tasks; a strand keeps them apart.
    auto ex = co_await boost::asio::this_coro::executor;
    co_return co_await base::on_strand(boost::asio::make_strand(ex),
                                       probe_or_give_up(std::move(core)));
}

ServiceHealth verdict_health(const CompatibilityVerdict& v) {
    if (std::holds_alternative<Compatible>(v)) return {ServiceHealthKind::Ready, {}};
    if (std::holds_alternative<Mismatch>(v)) return {ServiceHealthKind::VersionMismatch, {}};
    return {ServiceHealthKind::Unavailable, std::get<CoreProblem>(v).text};
}

std::optional<std::string> verdict_error(const CompatibilityVerdict& v) {
    if (auto* m = std::get_if<Mismatch>(&v)) return m->text;
    if (auto* c = std::get_if<CoreProblem>(&v)) return c->text;
    return std::nullopt;
}

}  // namespace

base::Result<RunStateSnapshot> apply_compatibility_check(RunState& state,
                                                         const ServiceProbeReport& report) {
    auto verdict = service_version_mismatch_text(report);
    state.update_service_state(verdict_health(verdict));
    if (auto e = verdict_error(verdict)) return base::fail(*e);
    return state.snapshot();
}

boost::asio::awaitable<base::Result<RunStateSnapshot>> probe_service_ready(RunState& state) {
    auto report = co_await probe_service_status(state.core_name());
    if (!report)
        co_return base::fail(base::Error("service readiness probe failed", report.error()));
    co_return apply_compatibility_check(state, *report);
}

boost::asio::awaitable<std::expected<RunStateSnapshot, WaitFailure>> wait_service_ready(
    RunState& state, unsigned attempts, std::chrono::milliseconds delay) {
    if (attempts == 0)
        co_return std::unexpected(WaitFailure{
            false, base::Error("service readiness wait was configured with no attempts")});
    base::Error last("service readiness wait did not run");
    for (unsigned i = 0; i < attempts; ++i) {
        if (i > 0 && delay.count() > 0) co_await base::sleep_for(delay);
        auto report = co_await probe_service_status(state.core_name());
        if (!report) {
            last = std::move(report).error();
            continue;
        }
        auto checked = apply_compatibility_check(state, *report);
        if (!checked) co_return std::unexpected(WaitFailure{true, std::move(checked).error()});
        co_return std::move(*checked);
    }
    co_return std::unexpected(WaitFailure{false, std::move(last)});
}

boost::asio::awaitable<ServiceHealth> refresh_service_state(RunState& state) {
    const std::uint64_t ticket = state.take_ticket();
    ServiceHealth computed;
    auto registered = co_await env::registration_query_task();
    if (!registered) {
        TLOG_WARN(Service, "failed to inspect trusted service evidence: {:#}", registered.error());
        computed = {ServiceHealthKind::Unavailable,
                    fmt::format("service detection failed: {:#}", registered.error())};
    } else if (!*registered) {
        computed = {ServiceHealthKind::NotInstalled, {}};
    } else {
        auto report = co_await probe_service_status_bounded(state.core_name());
        if (!report) {
            TLOG_WARN(Service, "current service IPC is unavailable: {:#}", report.error());
            computed = {ServiceHealthKind::Unavailable,
                        fmt::format("service detection failed: {:#}", report.error())};
        } else {
            computed = verdict_health(service_version_mismatch_text(*report));
        }
    }
    bool stale = false;
    auto in_force = state.apply_reading(ticket, computed, &stale);
    if (stale)
        TLOG_DEBUG(Service, "discarding a stale service reading of {}; {} arrived while it ran",
                   debug_text(computed), debug_text(in_force));
    co_return in_force;
}

boost::asio::awaitable<RunStateSnapshot> current_state(RunState& state) {
    for (;;) {
        co_await state.wait_service_operation_end();
        auto snap = state.snapshot();
        if (!snap.op_in_flight) co_return snap;
    }
}

}  // namespace core::runstate
