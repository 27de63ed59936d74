// The system-information record of this run and the commands that read it, and the run
// state as the interface sees it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/notify/notification.hpp"
#include "core/runstate/state.hpp"
#include "feat/proxy.hpp"

namespace core::manager {
class CoreManager;
}

namespace cmd::system {

// About the machine and this run; only the running mode changes after setup.
struct Platform {
    std::string system_name;
    std::string system_version;
    std::string system_kernel_version;
    std::string system_arch;
    std::string app_version;
    std::string running_mode = "NotRunning";
    std::chrono::steady_clock::time_point start_time;
    bool is_admin = false;
};

// The record behind its reader-writer lock, as the desktop shell manages it.
class PlatformState {
  public:
    explicit PlatformState(Platform p) : value_(std::move(p)) {}
    Platform snapshot() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    void set_running_mode(std::string_view text) {
        std::unique_lock lock(mutex_);
        value_.running_mode = std::string(text);
    }

  private:
    mutable std::shared_mutex mutex_;
    Platform value_;
};

// Where the commands find that state: empty until the system-information plugin's setup
// hands it over.
class PlatformRecord {
  public:
    void set(std::shared_ptr<PlatformState> state) { state_.store(std::move(state)); }
    std::shared_ptr<PlatformState> get() const { return state_.load(); }

  private:
    std::atomic<std::shared_ptr<PlatformState>> state_;
};

// Where the diagnostic text goes: the one clipboard of the proxy operations.
using Clipboard = feat::proxy::Clipboard;

// What the system-information commands run on.
struct Context {
    const PlatformRecord& platform;
    core::manager::CoreManager& manager;
    Clipboard& clipboard;
};

struct SystemInfo {
    static constexpr std::string_view kTypeName = "tarnwick_sysinfo::commands::SystemInfo";
    std::string system_name;
    std::string system_version;
    bool operator==(const SystemInfo&) const = default;
};

// Whole milliseconds, registered as an unsigned 128-bit number.
struct UptimeMillis {
    std::uint64_t value = 0;
};

// Seven "Label: value" lines joined by a line feed, none at the end.
std::string diagnostic_text(const Platform& p);

// Failures of these three are plain texts.
std::expected<SystemInfo, std::string> get_system_info(const Context& context);
std::expected<UptimeMillis, std::string> get_app_uptime(const Context& context);
std::expected<void, std::string> export_diagnostic_info(const Context& context);

// The run state once no service operation is in flight.
// Registered with a text failure, which never comes.
boost::asio::awaitable<std::expected<core::runstate::RunStateSnapshot, std::string>>
get_runtime_state(const Context& context);

// The unresolved system-proxy failures, oldest first.
boost::asio::awaitable<std::vector<core::notify::notification::PendingFailure>>
get_pending_failures(const Context& context);

}  // namespace cmd::system
