#include "feat/tun.hpp"

#include <atomic>
#include <chrono>
#include <string_view>

#include "base/clock.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "core/manager/record.hpp"
#include "core/validate.hpp"
#include "dravlin/client/operations.hpp"
#include "feat/config.hpp"
#include "logging/core_log.hpp"
#include "logging/log.hpp"

namespace feat::tun {

namespace {

// How the core starts its line when it could not make the TUN device.
constexpr std::string_view kTunRefusal = "Start TUN listening error";
// The core writes that line before it answers the reload, but its output is read on its own.
constexpr std::chrono::seconds kRefusalLineWait{1};
constexpr std::chrono::milliseconds kRefusalLinePause{20};

// Turns the setting off under `lock` and tells the interface with `status`.
boost::asio::awaitable<void> turn_tun_off(executor::Components components,
                                          const base::AsyncMutex::Guard& lock,
                                          std::string_view status, std::string message) {
    auto& in_progress = components.config.tun_disable_running();
    in_progress.store(true);
    ::config::pelmar::IPelmar off;
    off.enable_tun_mode = false;
    auto st = co_await feat::config::apply_pelmar_patch(components, std::move(off), lock, false);
    if (!st) {
        TLOG_ERROR(Core, "failed to turn TUN mode off: {}", st.error().chained());
        ::config::announce::notice_message("tun_mode::auto_disable_failed", "");
    } else {
        ::config::announce::notice_message(status, std::move(message));
    }
    in_progress.store(false);
}

}  // namespace

bool tun_unsupported(const core::runstate::RunStateSnapshot& s) {
    using K = core::runstate::ServiceHealthKind;
    if (s.is_admin || s.core_net_admin || s.op_in_flight || s.pending_action) return false;
    if (s.service.kind == K::NotInstalled) return true;
    return (s.service.kind == K::VersionMismatch || s.service.kind == K::Unavailable) &&
           s.sidecar_allowed;
}

std::optional<std::string> tun_refusal(const std::vector<std::string>& core_output) {
    std::string text;
    for (const auto& chunk : core_output) text += chunk;
    const auto at = text.rfind(kTunRefusal);
    if (at == std::string::npos) return std::nullopt;
    const auto begin = text.rfind('\n', at);
    const auto from = begin == std::string::npos ? 0 : begin + 1;
    const auto end = text.find('\n', at);
    const std::string_view line =
        std::string_view(text).substr(from, end == std::string::npos ? end : end - from);
    return core::validate::core_test_message(line, "");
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

    TLOG_INFO(Core, "TUN mode cannot work in the current run state; turning it off");
    co_await turn_tun_off(components, lock, "tun_mode::auto_disabled", "");
}

boost::asio::awaitable<void> disable_tun_if_core_refused(executor::Components components) {
    auto& in_progress = components.config.tun_disable_running();
    if (in_progress.load()) co_return;
    auto lock = co_await components.config.lock_update();
    const auto snap = components.manager.run_state().snapshot();
    // Elsewhere the switch already reads as waiting for a way to host TUN.
    if (snap.mode == core::runstate::RunningMode::NotRunning ||
        !core::runstate::tun_capable(snap) || snap.op_in_flight || snap.pending_action)
        co_return;
    const auto settings = (co_await components.config.pelmar()).committed();
    if (settings->enable_tun_mode != std::optional<bool>(true)) co_return;
    auto running = co_await dravlin::mihomo::get_base_config(*components.manager.client());
    if (!running) {
        TLOG_WARN(Core, "could not read the core's TUN state: {:#}", running.error().to_base());
        co_return;
    }
    if (running->tun.enable) co_return;

    // Only a Sidecar's output reaches the core log here.
    std::optional<std::string> reason;
    if (snap.mode == core::runstate::RunningMode::Sidecar) {
        reason = tun_refusal(logging::core_logs_snapshot());
        for (const auto until = base::steady_now() + kRefusalLineWait;
             !reason && base::steady_now() < until;) {
            co_await base::sleep_for(kRefusalLinePause);
            reason = tun_refusal(logging::core_logs_snapshot());
        }
    }
    TLOG_WARN(Core, "the core runs without TUN ({}); turning TUN mode off",
              reason.value_or("it gave no reason"));
    co_await turn_tun_off(components, lock, kCoreRefusedNotice, reason.value_or(""));
}

}  // namespace feat::tun
