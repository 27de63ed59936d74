// Copying what the service's core downloaded back into the app home: the provider caches
// in the background after a start or a staging, the geo databases before a configuration
// check.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace dravlin::mihomo {
class Mihomo;
}

namespace core::manager {
class CoreManager;
}  // namespace core::manager

namespace core::service {

inline constexpr std::chrono::seconds kProviderSyncAfterStart{15};
inline constexpr std::chrono::seconds kProviderSyncAfterCommand{2};
// The retry limit counts attempts: the first one included.
inline constexpr unsigned kProviderSyncAttempts = 4;
inline constexpr std::chrono::seconds kProviderSyncPause{15};

enum class RetryDecision { Retry, Done };

struct ProviderSyncReport {
    std::uint64_t synced = 0;
    std::uint64_t pending = 0;
};

// (section, provider name) -> update time in nanoseconds since the epoch.
using ProviderSnapshot =
    std::map<std::pair<std::string, std::string>, std::optional<std::uint64_t>>;

// Dropped while a run is already waiting to start.
void schedule_provider_sync(manager::CoreManager& m, std::chrono::nanoseconds delay);
boost::asio::awaitable<void> provider_sync_task(manager::CoreManager& m,
                                                std::chrono::nanoseconds delay);
boost::asio::awaitable<RetryDecision> sync_runtime_providers_by_service(manager::CoreManager& m,
                                                                        unsigned attempt);
boost::asio::awaitable<base::Result<ProviderSyncReport>> sync_provider_caches(
    manager::CoreManager& m);
boost::asio::awaitable<base::Result<ProviderSnapshot>> read_provider_snapshot(
    dravlin::mihomo::Mihomo& client);
// RFC 3339 with offset; none when it does not parse or lies before 1970.
std::optional<std::uint64_t> parse_update_time(std::string_view text);

// Best effort; never fails.
boost::asio::awaitable<void> sync_geo_databases_by_service();
// Nanoseconds since 1970 to 100-ns intervals since 1601.
std::int64_t to_file_time(std::uint64_t mtime_ns);

}  // namespace core::service
