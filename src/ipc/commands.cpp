// The application's command table, in registration order. A command whose body is not
// built has no row, and its name is answered as unknown.
#include "cmd/pelmar.hpp"
#include "cmd/profile_import.hpp"
#include "cmd/profile_list.hpp"
#include "cmd/profile_switch.hpp"
#include "cmd/proxy.hpp"
#include "cmd/runtime.hpp"
#include "ipc/failure_types.hpp"
#include "ipc/handler.hpp"
#include "ipc/in_handler.hpp"
#include "ipc/pelmar_types.hpp"
#include "ipc/profile_types.hpp"
#include "ipc/proxy_view_types.hpp"
#include "ipc/validate_types.hpp"

namespace ipc {

const CommandTable& command_table() {
    static const CommandTable table({
        // In place, with the whole body beside the handler.
        sync_command<&take_service_fallback_notice>("take_service_fallback_notice"),
        sync_command<&take_service_repair_notice>("take_service_repair_notice"),
        sync_command<&take_service_owner_notice>("take_service_owner_notice"),
        async_command<&cmd::pelmar::get_pelmar_config_command>("get_pelmar_config"),
        async_command<&cmd::pelmar::patch_pelmar_config>("patch_pelmar_config", "payload"),
        sync_command<&get_network_interfaces_info>("get_network_interfaces_info"),
        async_command<&cmd::profile::get_profiles_command>("get_profiles"),
        async_command<&cmd::profile::view_profile>("view_profile", "index"),
        async_command<&cmd::profile::patch_profile>("patch_profile", "index", "profile"),
        async_command<&cmd::profile::create_profile>("create_profile", "item", "file_data"),
        async_command<&cmd::profile::import_profile>("import_profile", "url", "option"),
        async_command<&cmd::profile::reorder_profile>("reorder_profile", "active_id", "over_id"),
        async_command<&cmd::profile::delete_profile>("delete_profile", "index"),
        async_command<&cmd::profile::update_profile>("update_profile", "index", "option"),
        async_command<&cmd::profile::patch_profiles_config>("patch_profiles_config", "profiles"),
        async_command<&cmd::profile::enhance_profiles>("enhance_profiles"),
        async_command<&cmd::profile::get_next_update_time>("get_next_update_time", "uid"),
        async_command<&cmd::proxy::switch_proxy_node>("switch_proxy_node", "group_name",
                                                      "proxy_name", "unfix"),
        async_command<&cmd::proxy::record_selected_node>("record_selected_node", "group_name",
                                                         "node"),
        async_command<&cmd::runtime::get_proxy_view>("get_proxy_view"),
    });
    return table;
}

namespace {
// The settings record is part of the contract even where no command names it.
void settings_types(TypeCollection& c) {
    c.add_explicit(Codec<config::pelmar::IPelmar>::describe(c));
}
}  // namespace

base::Result<CommandRegistry> build_command_registry() {
    return build_command_registry(command_table(), &invoke_handler, &settings_types);
}

}  // namespace ipc
