#include "cmd/system.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "core/manager/record.hpp"
#include "core/runstate/probe.hpp"

namespace cmd::system {

namespace {

std::string missing_state(std::string_view command) {
    return fmt::format(
        "state not managed for field `platform` on command `{}`. You must call `.manage()` "
        "before using this command",
        command);
}

}  // namespace

std::string diagnostic_text(const Platform& p) {
    return fmt::format(
        "System Name: {}\nSystem Version: {}\nSystem kernel Version: {}\nSystem Arch: {}\n"
        "Pelmar Version: {}\nRunning Mode: {}\nIs Admin: {}",
        p.system_name, p.system_version, p.system_kernel_version, p.system_arch, p.app_version,
        p.running_mode, p.is_admin ? "true" : "false");
}

std::expected<SystemInfo, std::string> get_system_info(const Context& context) {
    auto state = context.platform.get();
    if (!state) return std::unexpected(missing_state("get_system_info"));
    auto p = state->snapshot();
    return SystemInfo{std::move(p.system_name), std::move(p.system_version)};
}

std::expected<UptimeMillis, std::string> get_app_uptime(const Context& context) {
    auto state = context.platform.get();
    if (!state) return std::unexpected(missing_state("get_app_uptime"));
    const auto start = state->snapshot().start_time;
    const auto now = base::steady_now();
    if (now <= start) return UptimeMillis{0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    return UptimeMillis{static_cast<std::uint64_t>(ms.count())};
}

std::expected<void, std::string> export_diagnostic_info(const Context& context) {
    auto state = context.platform.get();
    if (!state) return std::unexpected(missing_state("export_diagnostic_info"));
    // The lock is let go before the clipboard is touched.
    const std::string text = diagnostic_text(state->snapshot());
    if (auto st = context.clipboard.write_text(text); !st)
        return std::unexpected(st.error().message());
    return {};
}

boost::asio::awaitable<std::expected<core::runstate::RunStateSnapshot, std::string>>
get_runtime_state(const Context& context) {
    co_return co_await core::runstate::current_state(context.manager.run_state());
}

boost::asio::awaitable<std::vector<core::notify::notification::PendingFailure>>
get_pending_failures(const Context& context) {
    co_return context.manager.system_proxy().failures().pending_failures();
}

}  // namespace cmd::system
