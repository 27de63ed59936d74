#include "feat/tun.hpp"

#include <atomic>

#include "config/announce.hpp"
#include "config/config.hpp"
#include "core/manager/record.hpp"
#include "feat/config.hpp"
#include "logging/log.hpp"

namespace feat::tun {

bool tun_unsupported(const core::runstate::RunStateSnapshot& s) {
    using K = core::runstate::ServiceHealthKind;
    if (s.is_admin || s.core_net_admin || s.op_in_flight || s.pending_action) return false;
    if (s.service.kind == K::NotInstalled) return true;
    return (s.service.kind == K::VersionMismatch || s.service.kind == K::Unavailable) &&
           s.sidecar_allowed;
}

boost::asio::awaitable<void> disable_tun_if_unsupported(executor::Components components) {
    auto& in_progress = components.config.tun_disable_running();
    if (in_progress.load()) co_return;
    auto lock = co_await components.config.lock_update();
    const auto snap = components.manager.run_state().snapshot();
    if (snap.mode == core::runstate::RunningMode::NotRunning) co_return;
    const auto settings = (co_await components.config.pelmar()).committed();
    if (settings->enable_tun_mode != std::optional<bool>(true)) co_return;
    if (!tun_unsupported(snap)) co_return;

    in_progress.store(true);
    TLOG_INFO(Core, "TUN mode cannot work in the current run state; turning it off");
    ::config::pelmar::IPelmar off;
    off.enable_tun_mode = false;
    auto st = co_await feat::config::apply_pelmar_patch(components, std::move(off), lock, false);
    if (!st) {
        TLOG_ERROR(Core, "failed to turn TUN mode off: {}", st.error().chained());
        ::config::announce::notice_message("tun_mode::auto_disable_failed", "");
    } else {
        ::config::announce::notice_message("tun_mode::auto_disabled", "");
    }
    in_progress.store(false);
}

}  // namespace feat::tun
