// The application's command table, in registration order. A command whose body is not
// built has no row, and its name is answered as unknown.
#include "cmd/app.hpp"
#include "cmd/backup.hpp"
#include "cmd/core_upgrade.hpp"
#include "cmd/listener.hpp"
#include "cmd/media_unlock_checker.hpp"
#include "cmd/network.hpp"
#include "cmd/notice.hpp"
#include "cmd/pelmar.hpp"
#include "cmd/profile_import.hpp"
#include "cmd/profile_list.hpp"
#include "cmd/profile_switch.hpp"
#include "cmd/proxy.hpp"
#include "cmd/runtime.hpp"
#include "cmd/ruruv.hpp"
#include "cmd/save_profile.hpp"
#include "cmd/service.hpp"
#include "cmd/system.hpp"
#include "cmd/webdav.hpp"
#include "ipc/app_types.hpp"
#include "ipc/backup_types.hpp"
#include "ipc/core_api_types.hpp"
#include "ipc/core_upgrade_types.hpp"
#include "ipc/dns_types.hpp"
#include "ipc/failure_types.hpp"
#include "ipc/handler.hpp"
#include "ipc/in_handler.hpp"
#include "ipc/media_unlock_types.hpp"
#include "ipc/notify_types.hpp"
#include "ipc/pelmar_types.hpp"
#include "ipc/profile_types.hpp"
#include "ipc/proxy_view_types.hpp"
#include "ipc/runtime_types.hpp"
#include "ipc/service_types.hpp"
#include "ipc/system_proxy_types.hpp"
#include "ipc/updater_types.hpp"
#include "ipc/validate_types.hpp"

namespace ipc {

namespace {

// The free-form values of the wire, around the runtime commands.
boost::asio::awaitable<std::expected<RuntimeConfigView, cmd::CommandFailure>> get_runtime_config(
    const cmd::runtime::Context& context) {
    auto rt = co_await cmd::runtime::get_runtime_config(context);
    if (!rt) co_return std::unexpected(rt.error());
    co_return RuntimeConfigView{*rt};
}

boost::asio::awaitable<std::expected<core::validate::ValidationOutcome, cmd::CommandFailure>>
update_proxy_chain_config_in_runtime(const cmd::runtime::Context& context,
                                     std::optional<YamlValueArg> chain) {
    std::optional<base::YamlValue> value;
    if (chain) value = std::move(chain->value);
    co_return co_await cmd::runtime::update_proxy_chain_config_in_runtime(context,
                                                                          std::move(value));
}

boost::asio::awaitable<std::expected<void, cmd::CommandFailure>> save_dns_config(
    YamlMappingArg dns_config) {
    co_return co_await cmd::ruruv::save_dns_config(std::move(dns_config.value));
}

boost::asio::awaitable<std::expected<void, cmd::CommandFailure>> patch_ruruv_config(
    const cmd::ruruv::Context& context, YamlMappingArg payload) {
    co_return co_await cmd::ruruv::patch_ruruv_config(context, std::move(payload.value));
}

// The success side may carry a failure record; this body answers null on success.
boost::asio::awaitable<std::expected<std::optional<cmd::CommandFailure>, cmd::CommandFailure>>
change_ruruv_core(const cmd::ruruv::Context& context, std::string ruruv_core) {
    auto changed = co_await cmd::ruruv::change_ruruv_core(context, std::move(ruruv_core));
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    co_return std::nullopt;
}

// Never fails; the failure side is the command's declared form.
boost::asio::awaitable<std::expected<std::optional<std::int64_t>, cmd::CommandFailure>>
get_next_update_time(const cmd::profile::Context& profile, std::string uid) {
    co_return co_await cmd::profile::get_next_update_time(profile, std::move(uid));
}

// Each result goes to the page as its check completes.
boost::asio::awaitable<
    std::expected<std::vector<tarnwick_media_unlock::types::UnlockItem>, std::string>>
check_media_unlock(const cmd::media_unlock_checker::Context& context,
                   Channel<tarnwick_media_unlock::types::UnlockItem> on_complete) {
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice, which
    // released the page's channel one time too many.
    std::function<bool(const tarnwick_media_unlock::types::UnlockItem&)> forward =
        [on_complete](const auto& item) { return on_complete.send(item); };
    auto run = cmd::media_unlock_checker::check_media_unlock(context, std::move(forward));
    co_return co_await std::move(run);
}

// The progress channel becomes the updater's event sink; a failed send is ignored.
boost::asio::awaitable<std::expected<core::updater::InstallUpdateOutcome, cmd::CommandFailure>>
install_update(const cmd::app::Context& app, std::string version,
               Channel<core::updater::DownloadEvent> on_event) {
    core::updater::DownloadEventSink sink = [on_event](const core::updater::DownloadEvent& e) {
        (void)on_event.send(e);
    };
    co_return co_await cmd::app::install_update(app, std::move(version), std::move(sink));
}

}  // namespace

const CommandTable& command_table() {
    static const CommandTable table({
        sync_command<&cmd::system::get_system_info>("get_system_info"),
        documented<&cmd::system::get_app_uptime>(Kind::Sync, "get_app_uptime",
                                                 " 获取应用的运行时间（毫秒）"),
        sync_command<&cmd::system::export_diagnostic_info>("export_diagnostic_info"),
        async_command<&cmd::network::probe_listener>("probe_listener", "request"),
        async_command<&cmd::listener::save_proxy_ports>("save_proxy_ports", "settings"),
        async_command<&cmd::network::get_sys_proxy>("get_sys_proxy"),
        async_command<&cmd::network::get_auto_proxy>("get_auto_proxy"),
        sync_command<&cmd::network::get_embedded_server_port>("get_embedded_server_port"),
        async_command<&cmd::app::open_app_dir>("open_app_dir"),
        async_command<&cmd::app::open_logs_dir>("open_logs_dir"),
        async_command<&cmd::app::open_core_dir>("open_core_dir"),
        sync_command<&cmd::network::get_network_interfaces>("get_network_interfaces"),
        sync_command<&cmd::network::get_system_hostname>("get_system_hostname"),
        async_command<&cmd::app::restart_app>("restart_app"),
        async_command<&install_update>("install_update", "version", "on_event"),
        sync_command<&cmd::app::cancel_update_download>("cancel_update_download"),
        async_command<&cmd::ruruv::restart_core>("restart_core"),
        documented<&cmd::core_upgrade::upgrade_ruruv_core>(
            Kind::Async, "upgrade_ruruv_core",
            " Replaces the managed core binary atomically instead of letting mihomo overwrite "
            "itself.",
            "force"),
        documented<&cmd::system::get_runtime_state>(Kind::Async, "get_runtime_state",
                                                    " Returns one coherent core/service snapshot "
                                                    "instead of independently refreshed state."),
        async_command<&cmd::system::get_pending_failures>("get_pending_failures"),
        sync_command<&cmd::notice::get_sidecar_failure>("get_sidecar_failure"),
        async_command<&cmd::app::entry_lightweight_mode>("entry_lightweight_mode"),
        async_command<&cmd::service::install_service>("install_service"),
        async_command<&cmd::service::uninstall_service>("uninstall_service"),
        async_command<&cmd::service::reinstall_service>("reinstall_service"),
        async_command<&cmd::service::repair_service>("repair_service"),
        async_command<&cmd::service::continue_with_sidecar>("continue_with_sidecar"),
        sync_command<&cmd::service::sync_runtime_providers>("sync_runtime_providers"),
        async_command<&cmd::ruruv::get_ruruv_info>("get_ruruv_info"),
        async_command<&patch_ruruv_config>("patch_ruruv_config", "payload"),
        async_command<&cmd::ruruv::patch_ruruv_mode>("patch_ruruv_mode", "payload"),
        documented<&cmd::ruruv::get_ruruv_mode>(
            Kind::Async, "get_ruruv_mode",
            " Reads the saved mode without depending on strict mihomo `/configs` deserialization."),
        async_command<&change_ruruv_core>("change_ruruv_core", "ruruv_core"),
        async_command<&get_runtime_config>("get_runtime_config"),
        async_command<&cmd::runtime::get_proxy_view>("get_proxy_view"),
        async_command<&cmd::runtime::get_runtime_yaml>("get_runtime_yaml"),
        async_command<&cmd::runtime::get_runtime_logs>("get_runtime_logs"),
        async_command<&cmd::runtime::get_runtime_proxy_chain_config>(
            "get_runtime_proxy_chain_config", "proxy_chain_exit_node"),
        async_command<&update_proxy_chain_config_in_runtime>("update_proxy_chain_config_in_runtime",
                                                             "proxy_chain_config"),
        async_command<&cmd::app::invoke_uwp_tool>("invoke_uwp_tool"),
        async_command<&cmd::ruruv::copy_ruruv_env>("copy_ruruv_env"),
        documented<&cmd::proxy::record_selected_node>(
            Kind::Async, "record_selected_node",
            " Merges one selection pair into fresh backend state to avoid stale-list overwrites.",
            "group_name", "node"),
        async_command<&cmd::proxy::switch_proxy_node>("switch_proxy_node", "group_name",
                                                      "proxy_name", "unfix"),
        async_command<&save_dns_config>("save_dns_config", "dns_config"),
        async_command<&cmd::ruruv::apply_dns_config>("apply_dns_config", "apply"),
        async_command<&cmd::ruruv::set_dns_override>("set_dns_override", "profile_uid", "enabled",
                                                     "confirmation"),
        sync_command<&cmd::notice::take_dns_override_notice>("take_dns_override_notice"),
        sync_command<&take_service_fallback_notice>("take_service_fallback_notice"),
        sync_command<&cmd::notice::get_core_startup_error>("get_core_startup_error"),
        sync_command<&take_service_repair_notice>("take_service_repair_notice"),
        sync_command<&take_service_owner_notice>("take_service_owner_notice"),
        sync_command<&cmd::notice::take_discarded_keys_notice>("take_discarded_keys_notice"),
        async_command<&cmd::ruruv::get_dns_config_content>("get_dns_config_content"),
        async_command<&cmd::ruruv::validate_dns_config>("validate_dns_config"),
        async_command<&cmd::ruruv::get_ruruv_logs>("get_ruruv_logs"),
        documented<&cmd::pelmar::get_pelmar_config_command>(Kind::Async, "get_pelmar_config",
                                                            " 获取Pelmar配置"),
        documented<&cmd::pelmar::patch_pelmar_config>(Kind::Async, "patch_pelmar_config",
                                                      " 修改Pelmar配置", "payload"),
        async_command<&cmd::proxy::test_delay>("test_delay", "url"),
        sync_command<&cmd::app::get_app_dir>("get_app_dir"),
        async_command<&cmd::app::copy_icon_file>("copy_icon_file", "path", "icon_info"),
        async_command<&cmd::app::download_icon_cache>("download_icon_cache", "url", "name"),
        sync_command<&cmd::app::open_devtools>("open_devtools"),
        async_command<&cmd::app::exit_app>("exit_app"),
        sync_command<&get_network_interfaces_info>("get_network_interfaces_info"),
        async_command<&cmd::profile::get_profiles_command>("get_profiles"),
        async_command<&cmd::profile::enhance_profiles>("enhance_profiles"),
        async_command<&cmd::profile::patch_profiles_config>("patch_profiles_config", "profiles"),
        async_command<&cmd::profile::view_profile>("view_profile", "index"),
        async_command<&cmd::profile::patch_profile>("patch_profile", "index", "profile"),
        async_command<&cmd::profile::create_profile>("create_profile", "item", "file_data"),
        async_command<&cmd::profile::import_profile>("import_profile", "url", "option"),
        async_command<&cmd::profile::reorder_profile>("reorder_profile", "active_id", "over_id"),
        async_command<&cmd::profile::update_profile>("update_profile", "index", "option"),
        async_command<&cmd::profile::delete_profile>("delete_profile", "index"),
        async_command<&cmd::profile::read_profile_file>("read_profile_file", "index"),
        documented<&cmd::save_profile::save_profile_file>(
            Kind::Async, "save_profile_file", " 保存profiles的配置", "index", "file_data"),
        async_command<&get_next_update_time>("get_next_update_time", "uid"),
        async_command<&cmd::backup::create_local_backup>("create_local_backup"),
        async_command<&cmd::backup::list_local_backup>("list_local_backup"),
        async_command<&cmd::backup::delete_local_backup>("delete_local_backup", "filename"),
        async_command<&cmd::backup::restore_local_backup>("restore_local_backup", "filename"),
        async_command<&cmd::backup::import_local_backup>("import_local_backup", "source"),
        async_command<&cmd::backup::export_local_backup>("export_local_backup", "filename",
                                                         "destination"),
        async_command<&cmd::webdav::create_webdav_backup>("create_webdav_backup"),
        async_command<&cmd::webdav::save_webdav_config>("save_webdav_config", "url", "username",
                                                        "password"),
        async_command<&cmd::webdav::list_webdav_backup>("list_webdav_backup"),
        async_command<&cmd::webdav::delete_webdav_backup>("delete_webdav_backup", "filename"),
        async_command<&cmd::webdav::restore_webdav_backup>("restore_webdav_backup", "filename"),
        sync_command<&cmd::media_unlock_checker::get_unlock_items>("get_unlock_items"),
        async_command<&check_media_unlock>("check_media_unlock", "on_complete"),
        async_command<&cmd::media_unlock_checker::check_media_unlock_item>(
            "check_media_unlock_item", "name"),
    });
    return table;
}

namespace {
// The settings record is part of the contract even where no command names it, with the
// fields of every platform.
base::Status settings_types(TypeCollection& c) {
    c.add_explicit(Codec<config::pelmar::IPelmar>::describe(c));
    platform_pelmar_fields_ref(c);
    return merge_platform_pelmar_fields(c);
}

// The events the backend pushes to the page.
void event_types(TypeCollection& c) {
    c.add_explicit(pelmar_event_payloads_ref(c));
}
}  // namespace

base::Result<CommandRegistry> build_command_registry(boost::asio::any_io_executor executor,
                                                     const Contexts& contexts) {
    auto registry = build_command_registry(
        command_table(),
        [executor, contexts](Call call) {
            return invoke_handler(std::move(call), executor, contexts);
        },
        &settings_types, &event_types);
    // The core-API plugin's commands, which the shell dispatches itself, after the
    // application's.
    if (registry) {
        for (auto& s : core_api_signatures(registry->collection))
            registry->signatures.push_back(std::move(s));
    }
    return registry;
}

}  // namespace ipc
