// The updater as tests build it: over a desktop that answers nothing, with the real
// package download.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/updater.hpp"
#include "support/async.hpp"
#include "support/own_config.hpp"

namespace tw_test {

// Nobody answers the desktop's dialog: "later", and no splash.
class NoDesktopHost final : public core::updater::Host {
  public:
    boost::asio::awaitable<bool> ask_install(core::updater::InstallDialog) override {
        co_return false;
    }
    base::Status open_splash(std::string) override { return base::fail("no desktop"); }
    bool close_splash() override { return false; }
};

// An updater over the real package download, built as the application builds its own, on
// the running test's configuration object.
class NetworkUpdater {
  public:
    explicit NetworkUpdater(core::updater::Host& host, core::updater::UpdaterOptions options = {})
        : updater(fetcher_, host, own_config(), test_runtime(), std::move(options)) {}

  private:
    core::updater::NetworkFetcher fetcher_{updater};

  public:
    core::updater::Updater updater;
};

}  // namespace tw_test
