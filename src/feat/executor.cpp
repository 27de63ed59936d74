#include "feat/executor.hpp"

#include <optional>

#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/pelmar_file.hpp"
#include "config/ruruv.hpp"
#include "config/snapshot.hpp"
#include "core/auto_backup.hpp"
#include "core/autostart.hpp"
#include "core/hotkey.hpp"
#include "core/lightweight.hpp"
#include "core/logger.hpp"
#include "core/manager/config.hpp"
#include "core/manager/env.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/notify/handle.hpp"
#include "core/notify/notification.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "core/service/core_control.hpp"
#include "core/tray.hpp"
#include "core/updater.hpp"
#include "generate/runtime.hpp"
#include "i18n/i18n.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace feat::executor {

namespace asio = boost::asio;
namespace cfg = ::config::config;
using ::config::pelmar::IPelmar;
using effects::ConfigEffect;
using RefreshKind = ::config::announce::RefreshKind;

namespace {

asio::awaitable<std::shared_ptr<const IPelmar>> latest_settings(cfg::Config& config) {
    co_return (co_await config.pelmar()).latest();
}

asio::awaitable<base::Status> apply_log_files(Components components) {
    auto& manager = components.manager;
    auto s = co_await latest_settings(components.config);
    const std::uint64_t size_kib = s->app_log_max_size.value_or(128);
    const std::uint64_t count = s->app_log_max_count.value_or(8);
    if (auto st = core::logger::apply_rotation(size_kib, count); !st) co_return st;
    if (manager.run_state().running_mode() == core::manager::RunningMode::Service)
        co_await core::service::send_log_writer_config(size_kib, count);
    co_return base::Status{};
}

asio::awaitable<base::Status> apply_system_proxy(core::manager::CoreManager& manager) {
    auto& proxy = manager.system_proxy();
    if (auto st = co_await proxy.update_system_proxy(); !st) co_return st;
    co_return co_await proxy.refresh_guard();
}

}  // namespace

asio::awaitable<base::Status> execute_effects(Components components, ConfigEffect effect,
                                              const IPelmar& patch,
                                              core::manager::ConfigUpdateGuard&) {
    switch (effect) {
        case ConfigEffect::RestartCore:
            co_return co_await core::manager::config::apply_within_update(components.manager, true);
        case ConfigEffect::ReloadCore:
            co_return co_await core::manager::config::apply_within_update(components.manager,
                                                                          false);
        case ConfigEffect::AutoLaunch: {
            auto s = co_await latest_settings(components.config);
            co_return core::autostart::update_launch(components.autostart,
                                                     s->enable_auto_launch.value_or(false));
        }
        case ConfigEffect::Language: {
            auto s = co_await latest_settings(components.config);
            // A tag such as "zh-CN" reads the table of its code, as at start-up.
            if (s->language)
                tarnwick_i18n::set_language(
                    tarnwick_i18n::resolve_language(*s->language).value_or(*s->language));
            co_return base::Status{};
        }
        case ConfigEffect::SystemProxyRefresh: {
            // A patch that switches the proxy files its failures under that switch.
            if (!patch.enable_system_proxy)
                co_return co_await apply_system_proxy(components.manager);
            const auto op = *patch.enable_system_proxy
                                ? core::notify::notification::FailedOperation::SystemProxyEnable
                                : core::notify::notification::FailedOperation::SystemProxyDisable;
            co_return co_await core::notify::notification::with_notification_scope(
                components.manager.system_proxy().failures(), op,
                apply_system_proxy(components.manager));
        }
        case ConfigEffect::Hotkeys:
            co_return co_await components.hotkeys.update(
                patch.hotkeys.value_or(std::vector<std::string>{}));
        case ConfigEffect::TrayMenu:
            co_return co_await components.tray.update_menu();
        case ConfigEffect::TrayIcon: {
            auto s = co_await latest_settings(components.config);
            co_return co_await components.tray.update_icon(*s);
        }
        case ConfigEffect::TrayTooltip:
            co_await components.tray.update_tooltip();
            co_return base::Status{};
        case ConfigEffect::TrayClickAction: {
            if (components.manager.notice_handle().is_exiting()) co_return base::Status{};
            auto s = co_await latest_settings(components.config);
            co_return co_await components.tray.update_click_behavior(*s);
        }
        case ConfigEffect::LightweightMode:
            if (patch.enable_auto_light_weight_mode.value_or(false)) {
                co_await components.lightweight.enable_auto_light_weight_mode();
            } else {
                components.lightweight.disable_auto_light_weight_mode();
            }
            co_return base::Status{};
        case ConfigEffect::LogLevel: {
            auto s = co_await latest_settings(components.config);
            co_return core::logger::apply_level(
                static_cast<logging::Level>(::config::pelmar::get_log_level(*s)));
        }
        case ConfigEffect::LogFiles:
            co_return co_await apply_log_files(components);
    }
    co_return base::Status{};
}

asio::awaitable<base::Status> run_config_update(Components components, UpdateTarget target,
                                                const base::AsyncMutex::Guard&,
                                                effects::EffectSet effects) {
    // A save waits for a running update (a start, a reload) instead of being refused.
    auto flag = co_await core::manager::ConfigUpdateGuard::claim_within(
        components.manager, core::manager::lifecycle::kUpdateWaitLimit,
        core::manager::UpdateKind::Settings);
    if (!flag) co_return base::fail(std::string(core::manager::lifecycle::kUpdateRunning));

    auto* g = co_await components.config.records();
    auto* settings_target = std::get_if<SettingsTarget>(&target);
    auto* core_target = std::get_if<CoreSettingsTarget>(&target);
    auto begun = settings_target ? draft::begin_all({g->pelmar.layer(), g->runtime.layer()})
                                 : draft::begin_all({g->ruruv.layer(), g->runtime.layer()});
    if (!begun) co_return base::fail(begun.error().message());
    std::optional<draft::DraftEditSet> edits(std::move(*begun));
    const auto runtime_marker = g->runtime.committed();

    auto snapshot = co_await ::config::snapshot::capture();
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));

    if (settings_target) {
        g->pelmar.edit_draft(
            [&](IPelmar& draft) { ::config::pelmar::patch_config(draft, settings_target->patch); });
    } else {
        g->ruruv.edit_draft([&](::config::ruruv::IRuruvTemp& draft) {
            ::config::ruruv::patch_config(draft, core_target->patch);
        });
    }
    const IPelmar empty_patch;
    const IPelmar& effect_patch = settings_target ? settings_target->patch : empty_patch;

    std::optional<base::Error> failure;
    for (const auto effect : effects.members()) {
        auto st = co_await execute_effects(components, effect, effect_patch, *flag);
        if (st) continue;
        if (core_target && (effect == ConfigEffect::TrayMenu || effect == ConfigEffect::TrayIcon)) {
            TLOG_ERROR(Tray, "[{}] {}", "[Tray]", st.error().message());
            continue;
        }
        failure = std::move(st.error());
        break;
    }

    if (!failure) {
        base::Status saved;
        if (core_target) {
            saved = co_await ::config::ruruv::save_config(*g->ruruv.latest());
        } else if (settings_target->save_file) {
            saved = co_await ::config::pelmar::save_file(components.config, *g->pelmar.latest());
        }
        if (!saved) failure = std::move(saved.error());
    }

    if (!failure) {
        draft::commit_all(std::move(*edits));
        edits.reset();
        if (core_target) {
            ::config::announce::queue_refresh(RefreshKind::RuruvConfig);
        } else {
            if (settings_target->patch.auto_check_update == std::optional<bool>(false))
                components.updater.cancel_stored_token_and_clear();
            if (effects.contains(ConfigEffect::ReloadCore))
                ::config::announce::queue_refresh(RefreshKind::RuruvConfig);
            components.auto_backups.publish(
                core::auto_backup::settings_from_pelmar(*g->pelmar.latest()));
            ::config::announce::queue_refresh(RefreshKind::PelmarConfig);
        }
        co_return base::Status{};
    }

    // Failure: the drafts go, and the files come back as they were, except the runtime file
    // when the core already runs a runtime configuration committed meanwhile.
    edits.reset();
    if (g->runtime.committed() != runtime_marker) {
        ::config::announce::queue_refresh(RefreshKind::RuruvConfig);
        auto home = utils::dirs::app_home_dir();
        if (!home) co_return std::unexpected(std::move(home.error()));
        const auto runtime_file = *home / generate::kRuntimeFile;
        std::erase_if(snapshot->entries, [&](const ::config::snapshot::SnapshotEntry& e) {
            return e.path.lexically_normal() == runtime_file.lexically_normal();
        });
    }
    auto restored = co_await ::config::snapshot::restore(*snapshot);
    if (!restored)
        co_return base::fail(core::proxy_control::chain_rollback_error(
            std::move(*failure), std::move(restored.error())));
    co_return base::fail(std::move(*failure));
}

}  // namespace feat::executor
