#include "lib/application.hpp"

#include <utility>
#include <vector>

#include "cmd/pelmar.hpp"
#include "core/hotkey.hpp"
#include "core/notify/desktop.hpp"
#include "core/tray.hpp"
#include "core/validate.hpp"
#include "feat/profile.hpp"
#include "generate/runtime.hpp"
#include "lib/config_init.hpp"
#include "lib/event_handlers.hpp"
#include "lib/hotkeys.hpp"
#include "lib/init.hpp"
#include "lib/resolve/resolve.hpp"
#include "lib/resolve/scheme.hpp"
#include "lib/startup_report.hpp"
#include "lib/tray_actions.hpp"

namespace app_lib {

Application::Application() {
    tray_actions::install();
    hotkeys::install();

    // Every seam of every module, the ones with a built-in implementation too: a seam
    // left out above stops the start here rather than at its first use.
    const std::vector<std::pair<const char*, bool>> seams = {
        {utils::help::notices.name(), utils::help::notices.installed()},
        {utils::network::proxy_sources.name(), utils::network::proxy_sources.installed()},
        {utils::dirs::core_run_mode.name(), utils::dirs::core_run_mode.installed()},
        {config::announce::announcer.name(), config::announce::announcer.installed()},
        {generate::chain.name(), generate::chain.installed()},
        {config::core_api::client.name(), config::core_api::client.installed()},
        {core::manager::manager.name(), core::manager::manager.installed()},
        {core::runstate::publisher.name(), core::runstate::publisher.installed()},
        {core::lightweight::mediator.name(), core::lightweight::mediator.installed()},
        {core::tray::host.name(), core::tray::host.installed()},
        {core::tray::actions.name(), core::tray::actions.installed()},
        {core::hotkey::facility.name(), core::hotkey::facility.installed()},
        {core::hotkey::surroundings.name(), core::hotkey::surroundings.installed()},
        {core::autostart::registration.name(), core::autostart::registration.installed()},
        {core::auto_backup::archiver.name(), core::auto_backup::archiver.installed()},
        {core::timer::mediator.name(), core::timer::mediator.installed()},
        {core::validate::script_checker.name(), core::validate::script_checker.installed()},
        {core::notify::desktop::notifier.name(), core::notify::desktop::notifier.installed()},
        {feat::window::mediator.name(), feat::window::mediator.installed()},
        {feat::profile::core_apply.name(), feat::profile::core_apply.installed()},
        {cmd::profile::mediator.name(), cmd::profile::mediator.installed()},
        {cmd::pelmar::patch_operation.name(), cmd::pelmar::patch_operation.installed()},
        {server::mediator.name(), server::mediator.installed()},
        {core::sysopt::surroundings.name(), core::sysopt::surroundings.installed()},
        {cmd::app::desktop.name(), cmd::app::desktop.installed()},
        {cmd::system::clipboard.name(), cmd::system::clipboard.installed()},
        {feat::proxy::main_window.name(), feat::proxy::main_window.installed()},
        {resolve::services.name(), resolve::services.installed()},
        {resolve::scheme::mediator.name(), resolve::scheme::mediator.installed()},
        {config_init::core_side.name(), config_init::core_side.installed()},
        {init::mediator.name(), init::mediator.installed()},
        {event_handlers::mediator.name(), event_handlers::mediator.installed()},
        {error_dialog.name(), error_dialog.installed()},
    };
    for (const auto& [name, installed] : seams) {
        if (!installed) base::detail::seam_missing(name);
    }
}

Application::~Application() = default;

}  // namespace app_lib
