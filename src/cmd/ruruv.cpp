#include "cmd/ruruv.hpp"

#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "config/update_lock.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/runstate/state.hpp"
#include "feat/effects.hpp"
#include "feat/executor.hpp"
#include "feat/ruruv.hpp"
#include "logging/core_log.hpp"
#include "logging/log.hpp"

// g++ 12 reports its own coroutine frame deallocation as mismatched in some of these
namespace cmd::ruruv {

boost::asio::awaitable<std::expected<std::uint32_t, CommandFailure>> test_delay(std::string url) {
    auto delay = co_await feat::ruruv::test_delay(std::move(url));
    if (delay) co_return *delay;
    TLOG_ERROR(Cmd, "get ruruv delay failed: {:#}", delay.error());
    co_return feat::ruruv::kDelayTimedOut;
}

namespace {
constexpr std::string_view kChangeFailed = "CORE_CHANGE_FAILED";
constexpr std::string_view kChangeError = "config_core::change_error";
}  // namespace

boost::asio::awaitable<std::expected<config::ruruv::RuruvInfo, CommandFailure>> get_ruruv_info() {
    auto draft = co_await config::config::ruruv();
    auto committed = draft.committed();
    co_return config::ruruv::get_client_info(*committed);
}

boost::asio::awaitable<std::expected<std::optional<std::string>, CommandFailure>> get_ruruv_mode() {
    auto draft = co_await config::config::ruruv();
    auto committed = draft.committed();
    const auto* mode = committed->get("mode");
    if (mode == nullptr) co_return std::nullopt;
    if (auto text = mode->as_str()) co_return std::string(*text);
    co_return std::nullopt;
}

boost::asio::awaitable<std::expected<void, CommandFailure>> change_ruruv_core(
    std::string ruruv_core) {
    TLOG_INFO(Config, "changing core to {}", ruruv_core);
    auto changed = co_await core::manager::lifecycle::change_core(ruruv_core);
    if (!changed) {
        auto text = changed.error().chained();
        TLOG_ERROR(Core, "failed to change core: {}", text);
        config::announce::notice_message(kChangeError, text);
        co_return std::unexpected(command_failure_from_error(changed.error(), kChangeFailed));
    }
    if (auto saved = co_await config::profiles::save_file_safe(); !saved)
        TLOG_ERROR(Core, "{}", saved.error().message());
    auto restarted = co_await core::manager::lifecycle::restart_core();
    if (!restarted) {
        base::Error failure("core changed but failed to restart", std::move(restarted.error()));
        auto text = failure.chained();
        config::announce::notice_message(kChangeError, text);
        TLOG_ERROR(Core, "{}", text);
        co_return std::unexpected(command_failure_from_error(failure, kChangeFailed));
    }
    config::announce::notice_message("config_core::change_success", ruruv_core);
    config::announce::queue_refresh(config::announce::RefreshKind::RuruvConfig);
    co_return std::expected<void, CommandFailure>{};
}

boost::asio::awaitable<std::expected<void, CommandFailure>> restart_core() {
    if (auto saved = co_await config::profiles::save_file_safe(); !saved)
        TLOG_ERROR(Core, "{}", saved.error().message());
    auto restarted = co_await core::manager::lifecycle::restart_core();
    if (!restarted)
        co_return std::unexpected(
            command_failure_from_error(restarted.error(), "CORE_RESTART_FAILED"));
    config::announce::queue_refresh(config::announce::RefreshKind::RuruvConfig);
    co_return std::expected<void, CommandFailure>{};
}

// The service's own log comes with service mode; until then a service-run core shows none.
boost::asio::awaitable<std::expected<std::vector<std::string>, CommandFailure>> get_ruruv_logs() {
    if (core::runstate::running_mode() == core::manager::RunningMode::Sidecar)
        co_return logging::core_logs_snapshot();
    co_return std::vector<std::string>{};
}

boost::asio::awaitable<std::expected<void, CommandFailure>> patch_ruruv_config(
    base::YamlMapping payload) {
    auto lock = co_await config::config::try_lock_update();
    if (!lock)
        co_return std::unexpected(command_failure_with_code(
            kConfigUpdateFailed, std::string(core::manager::lifecycle::kUpdateRunning)));
    auto effects = feat::effects::effects_of_ruruv_patch(payload);
    // A named target: g++ 12 destroys a braced temporary argument of a coroutine twice.
    feat::executor::UpdateTarget target(feat::executor::CoreSettingsTarget{std::move(payload)});
    auto done = co_await feat::executor::run_config_update(std::move(target), *lock, effects);
    lock.reset();
    if (!done)
        co_return std::unexpected(command_failure_from_error(done.error(), kConfigUpdateFailed));
    co_return std::expected<void, CommandFailure>{};
}

boost::asio::awaitable<std::expected<void, CommandFailure>> patch_ruruv_mode(std::string payload) {
    auto changed = co_await feat::ruruv::change_ruruv_mode(std::move(payload));
    if (!changed)
        co_return std::unexpected(
            command_failure_with_code(kModeUpdateFailed, changed.error().message()));
    co_return std::expected<void, CommandFailure>{};
}

}  // namespace cmd::ruruv
