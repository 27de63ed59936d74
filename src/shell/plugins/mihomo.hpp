// The core-API plugin in the desktop shell: its managed state and its commands, reached by
// the interface as "plugin:mihomo|<command>".
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "base/error.hpp"
#include "dravlin/client/state.hpp"
#include "shell/app.hpp"

namespace shell::plugins {

class MihomoPlugin : public Plugin {
  public:
    // `state` is the client its owner built; the plugin serves the page's calls with it.
    MihomoPlugin(std::shared_ptr<dravlin::mihomo::Mihomo> state,
                 boost::asio::any_io_executor executor)
        : state_(std::move(state)), executor_(std::move(executor)) {}

    std::string_view name() const override { return "mihomo"; }
    void commands(CommandTable& table) override;
    // Registers the state `Mihomo`.
    base::Status setup(App& app) override;

  private:
    boost::asio::awaitable<InvokeResult> invoke(Invocation inv);

    std::shared_ptr<dravlin::mihomo::Mihomo> state_;
    boost::asio::any_io_executor executor_;
    App* app_ = nullptr;
};

// The core's controller over its local socket. TARNWICK_CORE_SOCKET names another socket
// (a stand-in core in tests).
dravlin::mihomo::ControllerSettings controller_settings();

}  // namespace shell::plugins
