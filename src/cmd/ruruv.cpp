#include "cmd/ruruv.hpp"

#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/owner_identity/owner_token.hpp"
#include "core/port.hpp"
#include "core/runstate/state.hpp"
#include "core/service/owner_monitor.hpp"
#include "core/service/places.hpp"
#include "core/service/session.hpp"
#include "feat/effects.hpp"
#include "feat/executor.hpp"
#include "feat/proxy.hpp"
#include "feat/ruruv.hpp"
#include "logging/core_log.hpp"
#include "logging/log.hpp"
#include "service_ipc/client.hpp"

namespace cmd::ruruv {

namespace {
constexpr std::string_view kChangeFailed = "CORE_CHANGE_FAILED";
constexpr std::string_view kChangeError = "config_core::change_error";
}  // namespace

boost::asio::awaitable<std::expected<config::ruruv::RuruvInfo, CommandFailure>> get_ruruv_info(
    const Context& context) {
    auto draft = co_await context.effects.config.ruruv();
    auto committed = draft.committed();
    co_return config::ruruv::get_client_info(*committed);
}

boost::asio::awaitable<std::expected<std::optional<std::string>, CommandFailure>> get_ruruv_mode(
    const Context& context) {
    auto draft = co_await context.effects.config.ruruv();
    auto committed = draft.committed();
    const auto* mode = committed->get("mode");
    if (mode == nullptr) co_return std::nullopt;
    if (auto text = mode->as_str()) co_return std::string(*text);
    co_return std::nullopt;
}

boost::asio::awaitable<std::expected<void, CommandFailure>> copy_ruruv_env(const Context& context) {
    if (auto st = co_await feat::proxy::copy_ruruv_env(
            context.effects.config, context.effects.manager.port(),
            *context.effects.manager.client(), context.clipboard);
        !st)
        co_return std::unexpected(command_failure_plain(st.error()));
    co_return std::expected<void, CommandFailure>{};
}

boost::asio::awaitable<std::expected<void, CommandFailure>> change_ruruv_core(
    const Context& context, std::string ruruv_core) {
    TLOG_INFO(Config, "changing core to {}", ruruv_core);
    auto changed =
        co_await core::manager::lifecycle::change_core(context.effects.manager, ruruv_core);
    if (!changed) {
        auto text = changed.error().chained();
        TLOG_ERROR(Core, "failed to change core: {}", text);
        config::announce::notice_message(kChangeError, text);
        co_return std::unexpected(command_failure_from_error(changed.error(), kChangeFailed));
    }
    if (auto saved = co_await config::profiles::save_file_safe(context.effects.config); !saved)
        TLOG_ERROR(Core, "{}", saved.error().message());
    auto restarted = co_await core::manager::lifecycle::restart_core(context.effects.manager);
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

boost::asio::awaitable<std::expected<void, CommandFailure>> restart_core(const Context& context) {
    if (auto saved = co_await config::profiles::save_file_safe(context.effects.config); !saved)
        TLOG_ERROR(Core, "{}", saved.error().message());
    auto restarted = co_await core::manager::lifecycle::restart_core(context.effects.manager);
    if (!restarted)
        co_return std::unexpected(
            command_failure_from_error(restarted.error(), "CORE_RESTART_FAILED"));
    config::announce::queue_refresh(config::announce::RefreshKind::RuruvConfig);
    co_return std::expected<void, CommandFailure>{};
}

// The service's own log comes with service mode; until then a service-run core shows none.
boost::asio::awaitable<std::expected<std::vector<std::string>, CommandFailure>> get_ruruv_logs(
    const Context& context) {
    const auto mode = context.effects.manager.run_state().running_mode();
    if (mode == core::manager::RunningMode::Sidecar) co_return logging::core_logs_snapshot();
    if (mode == core::manager::RunningMode::NotRunning) co_return std::vector<std::string>{};
    // Every failure on the way to the service answers an empty list.
    auto identity = core::owner_identity::load_or_create_owner_token();
    if (!identity) co_return std::vector<std::string>{};
    const auto generation = context.effects.manager.owner_monitor_generation().load();
    // Named: g++ 12 frees temporaries handed to a coroutine twice.
    const auto credentials = core::service::to_credentials(*identity);
    const auto places = core::service::service_places();
    auto reply = co_await tarnwick_service_ipc::client::get_core_logs(places, credentials);
    if (!reply) co_return std::vector<std::string>{};
    if (reply->code == 1002) {
        co_await core::service::recover_after_owner_loss(context.effects.manager, generation,
                                                         std::nullopt,
                                                         core::service::OwnerLossReason::Displaced);
        co_return std::vector<std::string>{};
    }
    if (reply->code != 0 || !reply->data) co_return std::vector<std::string>{};
    co_return std::move(*reply->data);
}

boost::asio::awaitable<std::expected<void, CommandFailure>> patch_ruruv_config(
    const Context& context, base::YamlMapping payload) {
    auto lock = co_await context.effects.config.lock_update_within(
        core::manager::lifecycle::kUpdateWaitLimit);
    if (!lock)
        co_return std::unexpected(command_failure_with_code(
            kConfigUpdateFailed, std::string(core::manager::lifecycle::kUpdateRunning)));
    auto effects = feat::effects::effects_of_ruruv_patch(payload);
    // A named target: g++ 12 destroys a braced temporary argument of a coroutine twice.
    feat::executor::UpdateTarget target(feat::executor::CoreSettingsTarget{std::move(payload)});
    auto done = co_await feat::executor::run_config_update(context.effects, std::move(target),
                                                           *lock, effects);
    lock.reset();
    if (!done)
        co_return std::unexpected(command_failure_from_error(done.error(), kConfigUpdateFailed));
    co_return std::expected<void, CommandFailure>{};
}

boost::asio::awaitable<std::expected<void, CommandFailure>> patch_ruruv_mode(const Context& context,
                                                                             std::string payload) {
    auto changed = co_await feat::ruruv::change_ruruv_mode(
        context.effects.config, context.effects.tray, context.effects.manager.client(),
        std::move(payload));
    if (!changed)
        co_return std::unexpected(
            command_failure_with_code(kModeUpdateFailed, changed.error().message()));
    co_return std::expected<void, CommandFailure>{};
}

}  // namespace cmd::ruruv
