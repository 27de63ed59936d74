// The configuration steps of the start-up sequence: the global enhancement items and the
// backend language, the runtime configuration with its check and fall-back, and the final
// check that a runtime configuration exists.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/seam.hpp"

namespace app_lib::config_init {

boost::asio::awaitable<base::Status> init_default_items_and_language();
boost::asio::awaitable<base::Status> init_runtime_config();
boost::asio::awaitable<base::Status> verify_runtime_config();

// What these steps take from the core manager's port and fall-back handling. Built in:
// the core manager's own; tests install their own.
class CoreSide {
  public:
    virtual ~CoreSide() = default;
    // True when it wrote, validated and saved a runtime configuration on a substitute port.
    virtual boost::asio::awaitable<base::Result<bool>> apply_mixed_port_fallback() = 0;
    virtual void report_fallback(base::Error error) = 0;
    // Writes the minimal default runtime file and sends the notice itself.
    virtual boost::asio::awaitable<base::Status> save_runtime_config(std::string_view status,
                                                                     std::string message) = 0;
};
extern base::Seam<CoreSide> core_side;

// The 2-second pause before a fall-back notice is sent again.
inline constexpr std::chrono::seconds kFallbackNoticeRepeat{2};

}  // namespace app_lib::config_init
