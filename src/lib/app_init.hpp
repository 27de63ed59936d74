// The start-up steps that run before and while the application is built: the single
// instance, the setup hook, and what the local server's routes reach in the application.
#pragma once

#include <exception>
#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "cmd/system.hpp"
#include "core/notify/desktop.hpp"
#include "core/notify/handle.hpp"
#include "core/updater.hpp"
#include "lib/server.hpp"
#include "platform/opener.hpp"

#include <boost/asio/any_io_executor.hpp>

#include "dravlin/client/state.hpp"
#include "shell/app.hpp"

namespace app_lib {
class Application;
}  // namespace app_lib

namespace app_lib::app_init {

// The notice handle's road to the desktop shell's windows.
class ShellAppHandle : public core::notify::handle::AppHandle {
  public:
    explicit ShellAppHandle(shell::App& app) : app_(app) {}
    void emit_to(std::string_view window, std::string_view event,
                 const nlohmann::ordered_json& payload) override {
        app_.emit_to(window, event, payload);
    }
    shell::App& app() { return app_; }

  private:
    shell::App& app_;
};

// Adds the plugins in their fixed order: system information, notification, updater,
// clipboard, global shortcut, file system, dialog, shell, opener, deep link, HTTP, the
// core-API plugin "mihomo" and "resources", through which the page lets go of what it holds.
// The system-information plugin hands its state to `platform`; the notification plugin
// shows the page's notifications through `desktop`; the updater plugin checks with `updater`;
// the shell and opener plugins open addresses with `opener`.
shell::Builder register_plugins(shell::Builder builder,
                                std::shared_ptr<dravlin::mihomo::Mihomo> core_client,
                                boost::asio::any_io_executor executor,
                                cmd::system::PlatformRecord& platform,
                                core::notify::desktop::Desktop& desktop,
                                core::updater::Updater& updater, platform::Opener& opener);

// Blocks the calling thread on the runtime until the gate has decided.
base::Result<app_lib::server::SingletonOutcome> ensure_single_instance(
    app_lib::server::InstanceServer& server);

// The setup hook; always succeeds, whatever failed inside. `before_tasks` runs once the
// app home and the logger are ready, before the application's start-up sequence begins.
base::Status setup(shell::App& app, Application& application,
                   std::function<void()> before_tasks = {});

// The panic text: the payload's message when it carries one.
void report_setup_panic(std::string_view phase, std::exception_ptr payload);

// Stores the running application as the process-wide application handle, and as `notices`'
// through an adapter; false when `notices` had one stored before.
bool store_app_handle(shell::App& app, core::notify::handle::Handle& notices);
// The running application, once setup stored it.
shell::App* app_handle();
// The same; ends the process with "App handle not initialized" before setup stored it.
shell::App& require_app_handle();

}  // namespace app_lib::app_init
