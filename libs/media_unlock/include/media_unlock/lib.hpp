// The media-unlock runner: one service to its check, the 15-second limit on one check,
// the run of all checks four at a time, and the check by display name.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "media_unlock/client.hpp"
#include "media_unlock/types.hpp"

namespace tarnwick_media_unlock {

using types::UnlockItem;
using types::UnlockService;

inline constexpr std::chrono::seconds kCheckLimit{15};
inline constexpr std::size_t kChecksInFlight = 4;

// The 13 services in kind order, each pending.
std::vector<UnlockItem> pending_items();

boost::asio::awaitable<UnlockItem> check_service(CheckClient& client, UnlockService service);
// check_service under the limit; past it, the service's "Failed" item.
boost::asio::awaitable<UnlockItem> check_with_timeout(std::shared_ptr<CheckClient> client,
                                                      UnlockService service);
// Every service, at most four in flight; `on_complete` gets each item as it finishes.
// Answers the items in completion order.
boost::asio::awaitable<std::vector<UnlockItem>> check_all_with_callback(
    std::shared_ptr<CheckClient> client, std::function<void(const UnlockItem&)> on_complete);
// "未知的流媒体检测项目: <name>" for a name that is not exactly a display name.
boost::asio::awaitable<base::Result<UnlockItem>> check_by_name(std::shared_ptr<CheckClient> client,
                                                               std::string name);
std::optional<UnlockService> service_by_name(std::string_view name);

}  // namespace tarnwick_media_unlock
