// The media-unlock commands: the pending list, a run of every check with each result
// streamed as it completes, and the check of one service by its name. Their failures are
// plain texts.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "media_unlock/client.hpp"
#include "media_unlock/types.hpp"

namespace dravlin::mihomo {
class Mihomo;
}

namespace core::port {
class PortFallback;
}

namespace cmd::media_unlock_checker {

using tarnwick_media_unlock::types::UnlockItem;

// What the checks run on: the port their client goes through.
struct Context {
    const core::port::PortFallback& port;
    dravlin::mihomo::Mihomo& client;
};

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";

// "http://127.0.0.1:<port>"
std::string proxy_url(std::uint16_t port);

// The client of one command call, through the core's effective mixed port.
boost::asio::awaitable<
    std::expected<std::shared_ptr<tarnwick_media_unlock::CheckClient>, std::string>>
create_client(const Context& context);

std::vector<UnlockItem> get_unlock_items();

// `on_complete` gets each item as its check finishes; its answer (whether the page still
// listens) changes nothing.
boost::asio::awaitable<std::expected<std::vector<UnlockItem>, std::string>> check_media_unlock(
    const Context& context, std::function<bool(const UnlockItem&)> on_complete);

boost::asio::awaitable<std::expected<UnlockItem, std::string>> check_media_unlock_item(
    const Context& context, std::string name);

}  // namespace cmd::media_unlock_checker
