#include "core/runstate/state.hpp"

#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/use_awaitable.hpp>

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

struct Store {
    std::mutex mutex;
    StoredService service;
    std::uint64_t sequence = 0;
    std::atomic<RunningMode> mode{RunningMode::NotRunning};
    std::atomic<bool> op_in_flight{false};
    std::atomic<bool> core_running{false};
    // Waiters for the end of a service operation; each gets its own wake-up.
    std::mutex waiters_mutex;
    std::vector<std::shared_ptr<draft::Notify>> waiters;
};

Store& store() {
    static auto* s = new Store();
    return *s;
}

void wake_waiters() {
    auto& s = store();
    std::vector<std::shared_ptr<draft::Notify>> ws;
    {
        std::lock_guard lock(s.waiters_mutex);
        ws.swap(s.waiters);
    }
    for (auto& w : ws) w->notify_one();
}

void publish_now() {
    publish_run_state(snapshot());
}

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
            return fmt::format("Unavailable({:?})", h.reason);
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

std::string debug_text(const ServiceHealthEvent& e) {
    switch (e.kind) {
        case ServiceHealthEventKind::Checking:
            return "Checking";
        case ServiceHealthEventKind::Ready:
            return "Ready";
        case ServiceHealthEventKind::NotInstalled:
            return "NotInstalled";
        case ServiceHealthEventKind::NeedsReinstall:
            return "NeedsReinstall";
        case ServiceHealthEventKind::InstallRequired:
            return "InstallRequired";
        case ServiceHealthEventKind::UninstallRequired:
            return "UninstallRequired";
        case ServiceHealthEventKind::ReinstallRequired:
            return "ReinstallRequired";
        case ServiceHealthEventKind::ForceReinstallRequired:
            return "ForceReinstallRequired";
        case ServiceHealthEventKind::SidecarAllowed:
            return "SidecarAllowed";
        case ServiceHealthEventKind::Unavailable:
            return fmt::format("Unavailable({:?})", e.reason);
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
    if (!active_) return;
    store().op_in_flight.store(false);
    wake_waiters();
    publish_now();
}

RunStateSnapshot snapshot() {
    auto& s = store();
    RunStateSnapshot out;
    {
        std::lock_guard lock(s.mutex);
        out.service = s.service.health;
        out.sidecar_allowed = s.service.sidecar_allowed;
        out.pending_action = s.service.pending;
    }
    out.op_in_flight = s.op_in_flight.load();
    out.mode = s.mode.load();
    out.is_admin = publisher->is_admin().value_or(false);
    out.core_net_admin = publisher->core_net_admin();
    return out;
}

bool service_usable(const RunStateSnapshot& s) {
    return s.service.kind == ServiceHealthKind::Ready && !s.op_in_flight;
}

bool tun_capable(const RunStateSnapshot& s) {
    return s.is_admin || s.core_net_admin || service_usable(s);
}

RunningMode running_mode() {
    return store().mode.load();
}
bool core_running() {
    return store().core_running.load();
}
void set_core_running(bool running) {
    store().core_running.store(running);
}

void store_running_mode(RunningMode mode) {
    auto& s = store();
    if (mode == RunningMode::NotRunning) s.core_running.store(false);
    s.mode.store(mode);
    if (mode != RunningMode::NotRunning) s.core_running.store(true);
    publish_now();
}

void update_service_state(ServiceHealth health) {
    auto& s = store();
    bool changed;
    {
        std::lock_guard lock(s.mutex);
        auto& st = s.service;
        changed = st.health != health || st.pending.has_value() || st.sidecar_allowed;
        if (changed) {
            st.health = std::move(health);
            st.pending.reset();
            st.sidecar_allowed = false;
        }
        ++s.sequence;
    }
    if (changed) publish_now();
}

bool set_pending_action(PendingAction action) {
    auto& s = store();
    bool previous = false;
    bool changed;
    {
        std::lock_guard lock(s.mutex);
        auto& st = s.service;
        changed = !st.pending || *st.pending != action || st.sidecar_allowed;
        if (changed) {
            previous = st.sidecar_allowed;
            st.pending = action;
            st.sidecar_allowed = false;
        }
        ++s.sequence;
    }
    if (changed) publish_now();
    return previous;
}

base::Result<ServiceOperationGuard> begin_service_operation() {
    auto& s = store();
    {
        std::lock_guard lock(s.mutex);
        if (s.op_in_flight.exchange(true)) return base::fail(std::string(kOpRunning));
        ++s.sequence;
    }
    publish_now();
    return ServiceOperationGuard(true);
}

void apply_service_event(const ServiceHealthEvent& e) {
    using E = ServiceHealthEventKind;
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
            auto& s = store();
            bool changed;
            {
                std::lock_guard lock(s.mutex);
                auto& st = s.service;
                changed = !(st.sidecar_allowed && !st.pending);
                if (changed) {
                    st.sidecar_allowed = true;
                    st.pending.reset();
                }
                ++s.sequence;
            }
            if (changed) publish_now();
            return;
        }
    }
}

base::Status allow_sidecar() {
    using K = ServiceHealthKind;
    auto& s = store();
    {
        std::lock_guard lock(s.mutex);
        if (s.op_in_flight.load()) return base::fail(std::string(kOpRunning));
        auto& st = s.service;
        const auto k = st.health.kind;
        const bool allowed =
            st.pending == PendingAction::Install ||
            (!st.pending && !st.sidecar_allowed &&
             (k == K::NotInstalled || k == K::VersionMismatch || k == K::Unavailable));
        if (!allowed)
            return base::failf("sidecar cannot be allowed from service state {}", debug_text(st));
        st.sidecar_allowed = true;
        st.pending.reset();
        ++s.sequence;
    }
    publish_now();
    return {};
}

bool clear_sidecar_allowed() {
    auto& s = store();
    {
        std::lock_guard lock(s.mutex);
        if (!s.service.sidecar_allowed) return false;
        s.service.sidecar_allowed = false;
        ++s.sequence;
    }
    publish_now();
    return true;
}

base::Status require_install_if_missing() {
    auto& s = store();
    {
        std::lock_guard lock(s.mutex);
        if (s.op_in_flight.load()) return base::fail(std::string(kOpRunning));
        auto& st = s.service;
        if (st.pending == PendingAction::Install) {
            ++s.sequence;
        } else if (!st.pending && !st.sidecar_allowed &&
                   st.health.kind == ServiceHealthKind::NotInstalled) {
            st.pending = PendingAction::Install;
            st.sidecar_allowed = false;
            ++s.sequence;
        }
    }
    publish_now();
    return {};
}

base::Status record_fallback(std::string reason) {
    auto& s = store();
    {
        std::lock_guard lock(s.mutex);
        if (s.op_in_flight.load() || s.service.pending) {
            return base::fail("cannot fall back while a service operation is pending");
        }
        s.service.health = {ServiceHealthKind::Unavailable, std::move(reason)};
        s.service.sidecar_allowed = true;
        s.service.pending.reset();
        ++s.sequence;
    }
    publish_now();
    return {};
}

ServiceHealthEvent read_service_state() {
    using E = ServiceHealthEventKind;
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

std::uint64_t sequence() {
    std::lock_guard lock(store().mutex);
    return store().sequence;
}

std::uint64_t take_ticket() {
    std::lock_guard lock(store().mutex);
    return ++store().sequence;
}

ServiceHealth apply_reading(std::uint64_t ticket, ServiceHealth computed, bool* stale) {
    auto& s = store();
    bool changed = false;
    ServiceHealth in_force;
    {
        std::lock_guard lock(s.mutex);
        auto& st = s.service;
        if (s.sequence != ticket) {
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

bool restore_sidecar_choice() {
    auto& s = store();
    {
        std::lock_guard lock(s.mutex);
        auto& st = s.service;
        if (st.sidecar_allowed || st.health.kind == ServiceHealthKind::Ready) return false;
        st.sidecar_allowed = true;
        st.pending.reset();
        ++s.sequence;
    }
    publish_now();
    return true;
}

boost::asio::awaitable<void> wait_service_operation_end() {
    auto& s = store();
    while (s.op_in_flight.load()) {
        auto n = std::make_shared<draft::Notify>();
        {
            std::lock_guard lock(s.waiters_mutex);
            s.waiters.push_back(n);
        }
        // The flag may have cleared before we queued.
        if (!s.op_in_flight.load()) break;
        co_await n->async_wait(boost::asio::use_awaitable);
    }
}

TARNWICK_SEAM(Publisher, publisher, "core::runstate::publisher");

void publish_run_state(const RunStateSnapshot& snap) {
    auto& p = publisher.get();
    p.tun_check();
    p.to_interface(core::manager::to_text(snap.mode), to_view(snap));
}

void reset_for_tests() {
    auto& s = store();
    {
        std::lock_guard lock(s.mutex);
        s.service = {};
        s.sequence = 0;
    }
    s.mode.store(RunningMode::NotRunning);
    s.op_in_flight.store(false);
    s.core_running.store(false);
}

}  // namespace core::runstate
