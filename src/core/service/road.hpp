// The core manager's road through the service, as service mode provides it.
#pragma once

#include "core/manager/env.hpp"

namespace core::service {

class ServiceModeRoad final : public manager::ServiceRoad {
  public:
    boost::asio::awaitable<base::Status> start_core_by_service() override;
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
};

}  // namespace core::service
