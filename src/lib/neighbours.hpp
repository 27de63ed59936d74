// The composition root's side of every seam: the implementations through which each
// module reaches its surroundings, and the one call that installs them. This is the one
// place that knows every module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "core/auto_backup.hpp"
#include "core/lightweight.hpp"
#include "core/manager/env.hpp"
#include "utils/dirs.hpp"
#include "utils/network.hpp"
#include "utils/yaml_transform.hpp"

namespace app_lib::neighbours {

// First thing in a process, before any module runs; installs once, and ends the process
// naming any seam left without an implementation.
void install_all();

// Lightweight mode's main window: destroyed, made and shown again, and listened to.
std::unique_ptr<core::lightweight::Mediator> make_lightweight_window();

// What the leaf helpers need from above: the interface's notices, the configured mixed
// port and the operating system's proxy setting, and the core's running mode.
class UtilsNeighbours final : public utils::help::Notices,
                              public utils::network::ProxySources,
                              public utils::dirs::CoreRunMode {
  public:
    void notice_message(std::string_view status, std::string message) override;
    boost::asio::awaitable<std::uint16_t> mixed_port() override;
    base::Result<utils::network::SystemProxy> system_proxy() override;
    bool through_service() const override;
};

// The core manager's configuration side over the global configuration object.
class ManagerConfiguration final : public core::manager::Configuration {
  public:
    core::manager::CoreSettings settings() override;
    boost::asio::awaitable<base::Result<std::string>> serialize_runtime() override;
    boost::asio::awaitable<base::Result<std::filesystem::path>> write_runtime_file(
        std::string text) override;
    boost::asio::awaitable<std::shared_ptr<void>> lock_config_change() override;
    boost::asio::awaitable<base::Status> generate_runtime() override;
    void commit_runtime_draft() override;
    boost::asio::awaitable<base::Status> disable_tun_and_save() override;
    boost::asio::awaitable<base::Status> store_core_name(std::string name) override;
    boost::asio::awaitable<base::Status> update_config() override;
    boost::asio::awaitable<void> wait_for_selection_restore() override;
};

// Automatic backups are stored like manual ones, by the local backup feature. Tests use it
// as the real thing.
class LocalArchiver final : public core::auto_backup::Archiver {
  public:
    boost::asio::awaitable<base::Result<std::string>> create_named(
        std::function<std::string(const std::string&)> naming) override;
};

}  // namespace app_lib::neighbours
