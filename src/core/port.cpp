#include "core/port.hpp"

#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/ruruv.hpp"
#include "core/manager/config.hpp"
#include "core/manager/record.hpp"
#include "core/notify/handle.hpp"
#include "core/runstate/state.hpp"
#include "core/validate.hpp"
#include "dravlin/client/operations.hpp"
#include "generate/ports.hpp"
#include "logging/log.hpp"

namespace core::port {

namespace asio = boost::asio;
using core::listener::ListenerProbeOutcome;
using Status = ListenerProbeOutcome::Status;

namespace {

constexpr auto kNoticeDelay = std::chrono::seconds(2);
constexpr unsigned kBusyRetries = 20;
constexpr auto kBusyPause = std::chrono::milliseconds(250);

void send_later(base::Runtime& runtime, std::string_view status, std::string message) {
    auto task = [](std::string status, std::string message) -> asio::awaitable<void> {
        co_await base::sleep_for(kNoticeDelay);
        config::announce::notice_message(status, std::move(message));
    };
    runtime.spawn(task(std::string(status), std::move(message)));
}

// Whether the port is held by this user's own core run by the service.
asio::awaitable<bool> owned_by_managed_core(const core::manager::CoreManager& manager,
                                            std::uint16_t port) {
    auto state = manager.run_state().read_service_state();
    if (state.kind != core::runstate::ServiceReadinessKind::Ready) {
        TLOG_INFO(Service, "Service is {}, so no managed core can hold mixed proxy port {}",
                  core::runstate::debug_text(state), port);
        co_return false;
    }
    auto status = co_await manager.service_road().service_core_status();
    if (!status) {
        TLOG_WARN(Service,
                  "Unable to query current service owner while checking mixed proxy port: {:#}",
                  status.error());
        co_return false;
    }
    if (!*status) {
        TLOG_WARN(Service, "Service returned no status while checking mixed proxy port {}", port);
        co_return false;
    }
    const auto& s = **status;
    if (s.code != 0 || !s.is_active || !s.core_pid) {
        TLOG_INFO(Service,
                  "Service no longer tracks a core for this owner (code {}, active {}, pid {}); "
                  "mixed proxy port {} is "
                  "unattributed",
                  s.code, s.is_active,
                  s.core_pid ? fmt::format("Some({})", *s.core_pid) : std::string("None"), port);
        co_return false;
    }
    bool owned = true;
    auto config = co_await dravlin::mihomo::get_base_config(*manager.client());
    if (config) {
        owned = config->mixed_port == port;
    } else {
        TLOG_WARN(Service,
                  "Current user's service core is active but its mixed proxy port is "
                  "unavailable: {:#}; preserving "
                  "the selected port until core replacement resolves ownership",
                  config.error().to_base());
    }
    if (owned)
        TLOG_INFO(
            Setup,
            "Mixed proxy port {} belongs to the current user's managed core; skipping fallback",
            port);
    co_return owned;
}

// Everything after the probe and scan: the runtime with the fallback port, checked, written
// and committed as the runtime record. Nothing changes on failure; the caller keeps the port.
asio::awaitable<base::Status> materialise(const PortFallback& port,
                                          core::validate::Validator& validator,
                                          generate::Chain& chain, std::uint16_t fallback) {
    auto runtime = co_await port.config().runtime();
    auto begun = draft::begin_all({runtime.layer()});
    if (!begun) co_return base::fail(begun.error().message());
    draft::DraftEditSet edits = std::move(*begun);

    core::manager::config::Candidate with_fallback{.mixed_port_override = fallback};
    auto next =
        co_await core::manager::config::generate_document(chain, port, std::move(with_fallback));
    if (!next) {
        co_return base::fail(std::move(next.error())
                                 .context("failed to materialize runtime configuration with "
                                          "fallback port"));
    }
    auto verdict = co_await validator.validate_config_with_core(next->text, next->profile);
    // Another check holding the validator is a moment's matter, not a verdict on the port.
    for (unsigned i = 0;
         verdict && verdict->status == core::validate::ValidationOutcome::Status::Busy &&
         i < kBusyRetries;
         ++i) {
        co_await base::sleep_for(kBusyPause);
        verdict = co_await validator.validate_config_with_core(next->text, next->profile);
    }
    if (!verdict) {
        co_return base::fail(
            std::move(verdict.error())
                .context("failed to validate runtime configuration with fallback port"));
    }
    if (!verdict->is_valid()) {
        base::Error e(fmt::format("runtime configuration with fallback port is invalid: {}",
                                  verdict->text()));
        if (verdict->status == core::validate::ValidationOutcome::Status::Busy)
            e = std::move(e).with_tag(TransientFailure{});
        co_return base::fail(std::move(e));
    }
    if (auto w = co_await core::manager::config::write_runtime_file(std::move(next->text),
                                                                    std::move(next->file));
        !w) {
        co_return base::fail(std::move(w.error()).context("failed to write Runtime Configuration"));
    }
    core::manager::config::commit_runtime(port.config(), std::move(next->record));
    draft::commit_all(std::move(edits));
    co_return base::Status{};
}

}  // namespace

ListenerProbeOutcome probe_mixed_port(const core::listener::ListenerScope& scope,
                                      std::uint16_t port) {
    std::vector<core::listener::ListenerSpec> wanted;
    for (const auto& a : scope) {
        wanted.push_back({"mixed", port, a, core::listener::ListenerTransport::Tcp});
        wanted.push_back({"mixed", port, a, core::listener::ListenerTransport::Udp});
    }
    return core::listener::probe_listener_specs(wanted);
}

std::unordered_set<std::uint16_t> reserved_ports(const config::ruruv::IRuruvTemp& ruruv,
                                                 const config::pelmar::IPelmar& settings) {
    std::unordered_set<std::uint16_t> out;
    for (const auto& row : core::listener::kProxyListenerTable) {
        if (row.key == "mixed-port") continue;
        if (const auto* v = ruruv.get(row.key)) {
            if (auto p = core::listener::read_u16(*v)) out.insert(*p);
        }
    }
    if (auto addr = config::ruruv::parse_socket_addr(config::ruruv::controller_address(ruruv)))
        out.insert(addr->port);
    if (settings.pelmar_socks_port) out.insert(*settings.pelmar_socks_port);
    if (settings.pelmar_port) out.insert(*settings.pelmar_port);
    return out;
}

std::optional<std::uint16_t> scan_fallback_port(const std::unordered_set<std::uint16_t>& reserved,
                                                std::uint16_t current, const PortProbe& probe) {
    constexpr unsigned kFirst = 1025;
    constexpr unsigned kCandidates = 65535 - kFirst + 1;
    unsigned c = static_cast<std::uint16_t>(current + 1);
    if (c < 1026) c = kFirst;
    for (unsigned i = 0; i < kCandidates; ++i) {
        const auto port = static_cast<std::uint16_t>(c);
        c = c == 65535 ? kFirst : c + 1;
        if (port == current || (!reserved.empty() && reserved.contains(port))) continue;
        if (probe(port).status == Status::Available) return port;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> scan_fallback_port(const core::listener::ListenerScope& scope,
                                                const std::unordered_set<std::uint16_t>& reserved,
                                                std::uint16_t current) {
    return scan_fallback_port(reserved, current,
                              [&](std::uint16_t p) { return probe_mixed_port(scope, p); });
}

asio::awaitable<base::Result<bool>> PortFallback::apply_mixed_port_fallback(
    const manager::CoreManager& owner) {
    auto& records = config();
    auto lock = co_await records.lock_update();
    auto* global = co_await records.records();
    const auto templ = global->ruruv.latest();
    const auto settings = global->pelmar.latest();
    const std::uint16_t current = listen_port(*templ);

    auto scope = core::listener::derive_listener_scope(*templ);
    if (!scope)
        co_return base::fail(
            std::move(scope.error()).context("failed to derive mixed proxy listener scope"));

    const bool owned = co_await owned_by_managed_core(owner, current);
    if (owned) co_return false;

    auto probe_job = [scope = *scope, current] { return probe_mixed_port(scope, current); };
    auto probed = co_await base::spawn_blocking_caught(std::move(probe_job));
    if (!probed)
        co_return base::fail(base::Error("mixed proxy port probe task failed",
                                         base::Error(std::move(probed.error()))));
    switch (probed->status) {
        case Status::Available:
            co_return false;
        case Status::Invalid:
        case Status::Indeterminate:
            TLOG_WARN(Setup,
                      "Could not establish whether mixed proxy port {} is free ({}); keeping it",
                      current, probed->message);
            co_return false;
        case Status::Conflict:
            break;
    }

    auto reserved = reserved_ports(*templ, *settings);
    auto scan_job = [scope = std::move(*scope), reserved = std::move(reserved), current] {
        return scan_fallback_port(scope, reserved, current);
    };
    auto scanned = co_await base::spawn_blocking_caught(std::move(scan_job));
    if (!scanned)
        co_return base::fail(base::Error("mixed proxy fallback scan task failed",
                                         base::Error(std::move(scanned.error()))));
    if (!*scanned) co_return base::fail("no eligible mixed proxy port is available");
    const std::uint16_t fallback = **scanned;

    if (auto m = co_await materialise(*this, validator_, chain_, fallback); !m)
        co_return std::unexpected(std::move(m.error()));
    set_mixed_port_override(fallback);
    {
        std::lock_guard l(fallback_mutex_);
        if (!pending_fallback_) pending_fallback_ = PendingFallback{current, fallback};
        pending_fallback_->to = fallback;
    }
    config::announce::queue_refresh(config::announce::RefreshKind::RuruvConfig);
    TLOG_WARN(Config,
              "Mixed proxy port {} is externally occupied; serving on {} for this session only",
              current, fallback);
    co_return true;
}

void PortFallback::report_fallback(const base::Error& error) {
    std::string text = error.message();
    if (error.find_tag<TransientFailure>() == nullptr) {
        std::lock_guard l(failure_mutex_);
        port_failure_ = text;
    }
    TLOG_ERROR(Config, "Automatic mixed proxy port fallback failed: {}", text);
    send_later(runtime_, kNoticeFallbackError, std::move(text));
}

std::optional<std::string> PortFallback::last_fallback_failure() {
    std::lock_guard l(failure_mutex_);
    return port_failure_;
}

void PortFallback::take_pending_fallback() {
    std::optional<PendingFallback> taken;
    {
        std::lock_guard l(fallback_mutex_);
        taken = std::exchange(pending_fallback_, std::nullopt);
    }
    if (taken) send_later(runtime_, kNoticeFallback, fmt::format("{},{}", taken->from, taken->to));
}

std::uint16_t PortFallback::mixed_port_override() const {
    return mixed_port_override_.load();
}

void PortFallback::set_mixed_port_override(std::uint16_t port) {
    mixed_port_override_.store(port);
}

std::uint16_t PortFallback::take_mixed_port_override() {
    return mixed_port_override_.exchange(0);
}

std::uint16_t PortFallback::listen_port(const config::ruruv::IRuruvTemp& ruruv_template) const {
    return generate::ports::listen_port(ruruv_template, mixed_port_override());
}

asio::awaitable<std::uint16_t> PortFallback::listen_port() const {
    // Read before the template: the fallback port needs no configuration.
    if (auto o = mixed_port_override(); o != 0) co_return o;
    co_return listen_port(*(co_await config().records())->ruruv.latest());
}

::config::config::Config& PortFallback::config() const {
    return validator_.configuration().config();
}

asio::awaitable<std::uint16_t> PortFallback::reported_listen_port(
    dravlin::mihomo::Mihomo& client) const {
    auto reported = co_await dravlin::mihomo::get_base_config(client);
    if (reported && reported->mixed_port != 0) co_return reported->mixed_port;
    co_return co_await listen_port();
}

}  // namespace core::port
