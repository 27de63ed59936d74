#include "core/runstate/state.hpp"

#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/use_awaitable.hpp>

#include "base/debug_text.hpp"
#include "draft/notify.hpp"

namespace core::manager {

std::string_view to_text(RunningMode mode) {
    switch (mode) {
        case RunningMode::Service:
            return "Service";
        case RunningMode::Sidecar:
            return "Sidecar";
        case RunningMode::NotRunning:
            return "NotRunning";
    }
    return "NotRunning";
}

}  // namespace core::manager

namespace core::runstate {

namespace {

constexpr std::string_view kOpRunning = "service operation already running";

}  // namespace

std::string debug_text(const ServiceHealth& h) {
    switch (h.kind) {
        case ServiceHealthKind::Unknown:
            return "Unknown";
        case ServiceHealthKind::Ready:
            return "Ready";
        case ServiceHealthKind::NotInstalled:
            return "NotInstalled";
        case ServiceHealthKind::VersionMismatch:
            return "VersionMismatch";
        case ServiceHealthKind::Unavailable:
            return "Unavailable(" + base::text::debug_quote(h.reason) + ")";
    }
    return "Unknown";
}

std::string_view to_json_name(ServiceHealthKind kind) {
    switch (kind) {
        case ServiceHealthKind::Unknown:
            return "unknown";
        case ServiceHealthKind::Ready:
            return "ready";
        case ServiceHealthKind::NotInstalled:
            return "notInstalled";
        case ServiceHealthKind::VersionMismatch:
            return "versionMismatch";
        case ServiceHealthKind::Unavailable:
            return "unavailable";
    }
    return "unknown";
}

std::string_view to_json_name(PendingAction a) {
    switch (a) {
        case PendingAction::Install:
            return "install";
        case PendingAction::Uninstall:
            return "uninstall";
        case PendingAction::Reinstall:
            return "reinstall";
        case PendingAction::ForceReinstall:
            return "forceReinstall";
    }
    return "install";
}

std::string_view debug_name(PendingAction a) {
    switch (a) {
        case PendingAction::Install:
            return "Install";
        case PendingAction::Uninstall:
            return "Uninstall";
        case PendingAction::Reinstall:
            return "Reinstall";
        case PendingAction::ForceReinstall:
            return "ForceReinstall";
    }
    return "Install";
}

std::string debug_text(const StoredService& s) {
    return fmt::format(
        "StoredService {{ health: {}, pending: {}, sidecar_allowed: {} }}", debug_text(s.health),
        s.pending ? fmt::format("Some({})", debug_name(*s.pending)) : std::string("None"),
        s.sidecar_allowed);
}

std::string debug_text(const ServiceReadiness& e) {
    switch (e.kind) {
        case ServiceReadinessKind::Checking:
            return "Checking";
        case ServiceReadinessKind::Ready:
            return "Ready";
        case ServiceReadinessKind::NotInstalled:
            return "NotInstalled";
        case ServiceReadinessKind::NeedsReinstall:
            return "NeedsReinstall";
        case ServiceReadinessKind::InstallRequired:
            return "InstallRequired";
        case ServiceReadinessKind::UninstallRequired:
            return "UninstallRequired";
        case ServiceReadinessKind::ReinstallRequired:
            return "ReinstallRequired";
        case ServiceReadinessKind::ForceReinstallRequired:
            return "ForceReinstallRequired";
        case ServiceReadinessKind::SidecarAllowed:
            return "SidecarAllowed";
        case ServiceReadinessKind::Unavailable:
            return "Unavailable(" + base::text::debug_quote(e.reason) + ")";
    }
    return "Checking";
}

nlohmann::ordered_json to_view(const RunStateSnapshot& s) {
    using K = ServiceHealthKind;
    const bool usable = service_usable(s);
    bool attention = false;
    if (!s.op_in_flight) {
        if (s.pending_action) {
            attention = true;
        } else if (!s.sidecar_allowed) {
            attention = s.service.kind == K::VersionMismatch || s.service.kind == K::Unavailable;
        }
    }
    nlohmann::ordered_json v;
    v["mode"] = std::string(core::manager::to_text(s.mode));
    v["service"] = std::string(to_json_name(s.service.kind));
    v["serviceUnavailableReason"] = s.service.kind == K::Unavailable
                                        ? nlohmann::ordered_json(s.service.reason)
                                        : nlohmann::ordered_json(nullptr);
    v["pendingAction"] = s.pending_action
                             ? nlohmann::ordered_json(std::string(to_json_name(*s.pending_action)))
                             : nlohmann::ordered_json(nullptr);
    v["sidecarAllowed"] = s.sidecar_allowed;
    v["isAdmin"] = s.is_admin;
    v["opInFlight"] = s.op_in_flight;
    v["serviceUsable"] = usable;
    v["tunCapable"] = tun_capable(s);
    v["serviceNeedsAttention"] = attention;
    return v;
}

ServiceOperationGuard::~ServiceOperationGuard() {
    if (owner_ != nullptr) owner_->end_service_operation();
}

RunStateSnapshot RunState::snapshot() {
    RunStateSnapshot out;
    {
        std::lock_guard lock(mutex_);
        out.service = service_.health;
        out.sidecar_allowed = service_.sidecar_allowed;
        out.pending_action = service_.pending;
    }
    out.op_in_flight = op_in_flight_.load();
    out.mode = mode_.load();
    out.is_admin = publisher_.is_admin().value_or(false);
    out.core_net_admin = publisher_.core_net_admin();
    return out;
}

bool service_usable(const RunStateSnapshot& s) {
    return s.service.kind == ServiceHealthKind::Ready && !s.op_in_flight;
}

bool tun_capable(const RunStateSnapshot& s) {
    return s.is_admin || s.core_net_admin || service_usable(s);
}

RunningMode RunState::running_mode() {
    return mode_.load();
}
bool RunState::core_running() {
    return core_running_.load();
}
void RunState::set_core_running(bool running) {
    core_running_.store(running);
}

void RunState::store_running_mode(RunningMode mode) {
    if (mode == RunningMode::NotRunning) core_running_.store(false);
    mode_.store(mode);
    if (mode != RunningMode::NotRunning) core_running_.store(true);
    publish_now();
}

void RunState::update_service_state(ServiceHealth health) {
    bool changed;
    {
        std::lock_guard lock(mutex_);
        auto& st = service_;
        changed = st.health != health || st.pending.has_value() || st.sidecar_allowed;
        if (changed) {
            st.health = std::move(health);
            st.pending.reset();
            st.sidecar_allowed = false;
        }
        ++sequence_;
    }
    if (changed) publish_now();
}

bool RunState::set_pending_action(PendingAction action) {
    bool previous = false;
    bool changed;
    {
        std::lock_guard lock(mutex_);
        auto& st = service_;
        changed = !st.pending || *st.pending != action || st.sidecar_allowed;
        if (changed) {
            previous = st.sidecar_allowed;
            st.pending = action;
            st.sidecar_allowed = false;
        }
        ++sequence_;
    }
    if (changed) publish_now();
    return previous;
}

base::Result<ServiceOperationGuard> RunState::begin_service_operation() {
    {
        std::lock_guard lock(mutex_);
        if (op_in_flight_.exchange(true)) return base::fail(std::string(kOpRunning));
        ++sequence_;
    }
    publish_now();
    return ServiceOperationGuard(this);
}

void RunState::apply_service_event(const ServiceReadiness& e) {
    using E = ServiceReadinessKind;
    using K = ServiceHealthKind;
    switch (e.kind) {
        case E::Checking:
            return update_service_state({K::Unknown, {}});
        case E::Ready:
            return update_service_state({K::Ready, {}});
        case E::NotInstalled:
            return update_service_state({K::NotInstalled, {}});
        case E::NeedsReinstall:
            return update_service_state({K::VersionMismatch, {}});
        case E::Unavailable:
            return update_service_state({K::Unavailable, e.reason});
        case E::InstallRequired:
            set_pending_action(PendingAction::Install);
            return;
        case E::UninstallRequired:
            set_pending_action(PendingAction::Uninstall);
            return;
        case E::ReinstallRequired:
            set_pending_action(PendingAction::Reinstall);
            return;
        case E::ForceReinstallRequired:
            set_pending_action(PendingAction::ForceReinstall);
            return;
        case E::SidecarAllowed: {
            bool changed;
            {
                std::lock_guard lock(mutex_);
                auto& st = service_;
                changed = !(st.sidecar_allowed && !st.pending);
                if (changed) {
                    st.sidecar_allowed = true;
                    st.pending.reset();
                }
                ++sequence_;
            }
            if (changed) publish_now();
            return;
        }
    }
}

base::Status RunState::allow_sidecar() {
    using K = ServiceHealthKind;
    {
        std::lock_guard lock(mutex_);
        if (op_in_flight_.load()) return base::fail(std::string(kOpRunning));
        auto& st = service_;
        const auto k = st.health.kind;
        const bool allowed =
            st.pending == PendingAction::Install ||
            (!st.pending && !st.sidecar_allowed &&
             (k == K::NotInstalled || k == K::VersionMismatch || k == K::Unavailable));
        if (!allowed)
            return base::failf("sidecar cannot be allowed from service state {}", debug_text(st));
        st.sidecar_allowed = true;
        st.pending.reset();
        ++sequence_;
    }
    publish_now();
    return {};
}

bool RunState::clear_sidecar_allowed() {
    {
        std::lock_guard lock(mutex_);
        if (!service_.sidecar_allowed) return false;
        service_.sidecar_allowed = false;
        ++sequence_;
    }
    publish_now();
    return true;
}

base::Status RunState::require_install_if_missing() {
    {
        std::lock_guard lock(mutex_);
        if (op_in_flight_.load()) return base::fail(std::string(kOpRunning));
        auto& st = service_;
        if (st.pending == PendingAction::Install) {
            ++sequence_;
        } else if (!st.pending && !st.sidecar_allowed &&
                   st.health.kind == ServiceHealthKind::NotInstalled) {
            st.pending = PendingAction::Install;
            st.sidecar_allowed = false;
            ++sequence_;
        }
    }
    publish_now();
    return {};
}

base::Status RunState::record_fallback(std::string reason) {
    {
        std::lock_guard lock(mutex_);
        if (op_in_flight_.load() || service_.pending) {
            return base::fail("cannot fall back while a service operation is pending");
        }
        service_.health = {ServiceHealthKind::Unavailable, std::move(reason)};
        service_.sidecar_allowed = true;
        service_.pending.reset();
        ++sequence_;
    }
    publish_now();
    return {};
}

ServiceReadiness RunState::read_service_state() {
    using E = ServiceReadinessKind;
    auto snap = snapshot();
    if (snap.pending_action) {
        switch (*snap.pending_action) {
            case PendingAction::Install:
                return {E::InstallRequired, {}};
            case PendingAction::Uninstall:
                return {E::UninstallRequired, {}};
            case PendingAction::Reinstall:
                return {E::ReinstallRequired, {}};
            case PendingAction::ForceReinstall:
                return {E::ForceReinstallRequired, {}};
        }
    }
    if (snap.sidecar_allowed) return {E::SidecarAllowed, {}};
    switch (snap.service.kind) {
        case ServiceHealthKind::Unknown:
            return {E::Checking, {}};
        case ServiceHealthKind::Ready:
            return {E::Ready, {}};
        case ServiceHealthKind::NotInstalled:
            return {E::NotInstalled, {}};
        case ServiceHealthKind::VersionMismatch:
            return {E::NeedsReinstall, {}};
        case ServiceHealthKind::Unavailable:
            return {E::Unavailable, snap.service.reason};
    }
    return {E::Checking, {}};
}

std::uint64_t RunState::sequence() {
    std::lock_guard lock(mutex_);
    return sequence_;
}

std::uint64_t RunState::take_ticket() {
    std::lock_guard lock(mutex_);
    return ++sequence_;
}

ServiceHealth RunState::apply_reading(std::uint64_t ticket, ServiceHealth computed, bool* stale) {
    bool changed = false;
    ServiceHealth in_force;
    {
        std::lock_guard lock(mutex_);
        auto& st = service_;
        if (sequence_ != ticket) {
            if (stale != nullptr) *stale = true;
            return st.health;
        }
        if (stale != nullptr) *stale = false;
        changed = st.health != computed || st.pending.has_value() || st.sidecar_allowed;
        if (changed) {
            st.health = computed;
            st.pending.reset();
            st.sidecar_allowed = false;
        }
        in_force = st.health;
    }
    if (changed) publish_now();
    return in_force;
}

bool RunState::restore_sidecar_choice() {
    {
        std::lock_guard lock(mutex_);
        auto& st = service_;
        if (st.sidecar_allowed || st.health.kind == ServiceHealthKind::Ready) return false;
        st.sidecar_allowed = true;
        st.pending.reset();
        ++sequence_;
    }
    publish_now();
    return true;
}

boost::asio::awaitable<void> RunState::wait_service_operation_end() {
    while (op_in_flight_.load()) {
        auto n = std::make_shared<draft::Notify>();
        {
            std::lock_guard lock(waiters_mutex_);
            waiters_.push_back(n);
        }
        // The flag may have cleared before we queued.
        if (!op_in_flight_.load()) break;
        co_await n->async_wait(boost::asio::use_awaitable);
    }
}

void RunState::publish(const RunStateSnapshot& snap) {
    publisher_.tun_check();
    publisher_.to_interface(core::manager::to_text(snap.mode), to_view(snap));
}

void RunState::publish_now() {
    publish(snapshot());
}

void RunState::wake_waiters() {
    std::vector<std::shared_ptr<draft::Notify>> ws;
    {
        std::lock_guard lock(waiters_mutex_);
        ws.swap(waiters_);
    }
    for (auto& w : ws) w->notify_one();
}

void RunState::end_service_operation() {
    op_in_flight_.store(false);
    wake_waiters();
    publish_now();
}

}  // namespace core::runstate
