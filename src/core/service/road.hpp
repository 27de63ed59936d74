// The core manager's road through the service, as service mode provides it.
#pragma once

#include "core/manager/env.hpp"

namespace core::manager {
class CoreManager;
}  // namespace core::manager

namespace core::service {

// Its starts and stagings move the manager's record: it is built before the manager and
// handed to it, with a reference to that manager, which it uses only once the manager is
// built.
class ServiceModeRoad final : public manager::ServiceRoad {
  public:
    explicit ServiceModeRoad(manager::CoreManager& manager) : m_(manager) {}
    boost::asio::awaitable<base::Status> start_core_by_service(
        std::optional<std::string> runtime_text) override;
    boost::asio::awaitable<base::Status> request_service_core_stop() override;
    boost::asio::awaitable<void> wait_service_ready() override;
    std::pair<bool, bool> service_session() override;
    boost::asio::awaitable<manager::config::StageAttempt> stage_runtime_by_service(
        std::string runtime_path) override;
    boost::asio::awaitable<base::Status> start_core_by_service_with_config(
        std::string runtime_path) override;
    boost::asio::awaitable<base::Result<std::optional<manager::ServiceCoreStatus>>>
    service_core_status() override;
    boost::asio::awaitable<void> sync_geo_databases() override;

  private:
    manager::CoreManager& m_;
};

}  // namespace core::service
