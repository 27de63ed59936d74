// The configuration steps of the start-up sequence: the global enhancement items and the
// backend language, the runtime configuration with its check and fall-back, and the final
// check that a runtime configuration exists.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace app_lib::config_init {

boost::asio::awaitable<base::Status> init_default_items_and_language();
boost::asio::awaitable<base::Status> init_runtime_config();
boost::asio::awaitable<base::Status> verify_runtime_config();

// What these steps take from the core manager's port and fall-back handling.
struct StartupHooks {
    // True when it wrote, validated and saved a runtime configuration on a substitute port.
    std::function<boost::asio::awaitable<base::Result<bool>>()> apply_mixed_port_fallback;
    std::function<void(base::Error)> report_fallback;
    // Writes the minimal default runtime file and sends the notice itself.
    std::function<boost::asio::awaitable<base::Status>(std::string_view status, std::string message)>
        save_runtime_config;
};
void set_startup_hooks(StartupHooks hooks);

// The 2-second pause before a fall-back notice is sent again.
inline constexpr std::chrono::seconds kFallbackNoticeRepeat{2};

}  // namespace app_lib::config_init
