// The configuration steps of the start-up sequence: the global enhancement items and the
// backend language, the runtime configuration with its check and fall-back, and the final
// check that a runtime configuration exists.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/port.hpp"
#include "core/validate.hpp"

namespace generate {
class Chain;
}
namespace core::manager {
class CoreManager;
}

namespace config::config {
class Config;
}

namespace app_lib::config_init {

// What the runtime configuration step takes from the core manager's port and fall-back
// handling: the core manager's own, or a test's.
class CoreSide {
  public:
    virtual ~CoreSide() = default;
    // True when it wrote, validated and saved a runtime configuration on a substitute port.
    virtual boost::asio::awaitable<base::Result<bool>> apply_mixed_port_fallback() = 0;
    virtual void report_fallback(base::Error error) = 0;
    // Writes the minimal default runtime file and sends the notice itself.
    virtual boost::asio::awaitable<base::Status> save_runtime_config(std::string_view status,
                                                                     std::string message) = 0;
    // The core's check of the generated runtime.
    virtual boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>
    validate_config_with_core(std::string text, std::string profile) = 0;
    // The enhancement chain the runtime is generated with.
    virtual generate::Chain& chain() = 0;
    // The session's fallback port, which the generated runtime follows.
    virtual const core::port::PortFallback& port() const = 0;
};

// The core manager's own: its validator, chain and fallback.
class ManagerSide final : public CoreSide {
  public:
    explicit ManagerSide(core::manager::CoreManager& manager) noexcept;
    boost::asio::awaitable<base::Result<bool>> apply_mixed_port_fallback() override;
    void report_fallback(base::Error error) override;
    boost::asio::awaitable<base::Status> save_runtime_config(std::string_view status,
                                                             std::string message) override;
    boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>
    validate_config_with_core(std::string text, std::string profile) override;
    generate::Chain& chain() override { return chain_; }
    const core::port::PortFallback& port() const override { return port_; }

  private:
    core::manager::CoreManager& manager_;
    core::validate::Validator& validator_;
    generate::Chain& chain_;
    core::port::PortFallback& port_;
};

// Each works on the configuration object it is handed.
boost::asio::awaitable<base::Status> init_default_items_and_language(
    ::config::config::Config& configuration);
boost::asio::awaitable<base::Status> init_runtime_config(::config::config::Config& configuration,
                                                         CoreSide& core_side);
boost::asio::awaitable<base::Status> verify_runtime_config(::config::config::Config& configuration,
                                                           CoreSide& core_side);

// The 2-second pause before a fall-back notice is sent again.
inline constexpr std::chrono::seconds kFallbackNoticeRepeat{2};

}  // namespace app_lib::config_init
