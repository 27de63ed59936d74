// The updater's desktop side: the start-up install dialog and the update splash window,
// and the updater's settings from the embedded application record.
#pragma once

#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/updater.hpp"
#include "shell/manifest.hpp"

namespace app_lib::updater_host {

// Endpoints and key of the record's "updater" settings.
base::Status configure_updater(core::updater::Updater& updater,
                               const shell::manifest::AppConfig& config);
// The dialog and splash of the running application.
class DesktopHost final : public core::updater::Host {
  public:
    boost::asio::awaitable<bool> ask_install(core::updater::InstallDialog dialog) override;
    base::Status open_splash(std::string script) override;
    bool close_splash() override;

  private:
    std::mutex mutex_;
    bool headless_shown_ = false;
};

}  // namespace app_lib::updater_host
