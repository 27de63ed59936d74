#include "cmd/media_unlock_checker.hpp"

#include <fmt/format.h>

#include "core/port.hpp"
#include "media_unlock/lib.hpp"
#include "utils/check_client.hpp"

namespace cmd::media_unlock_checker {

namespace mu = tarnwick_media_unlock;

std::string proxy_url(std::uint16_t port) {
    return fmt::format("http://127.0.0.1:{}", port);
}

boost::asio::awaitable<std::expected<std::shared_ptr<mu::CheckClient>, std::string>> create_client(
    const Context& context) {
    const auto port = co_await context.port.reported_listen_port(context.client);
    auto client = utils::network::build_check_client(proxy_url(port), std::string(kUserAgent));
    if (!client)
        co_return std::unexpected(fmt::format(
            "{}{}", client.error().proxy_error ? "创建代理失败: " : "创建HTTP客户端失败: ",
            client.error().error.chained()));
    co_return std::move(*client);
}

std::vector<UnlockItem> get_unlock_items() {
    return mu::pending_items();
}

boost::asio::awaitable<std::expected<std::vector<UnlockItem>, std::string>> check_media_unlock(
    const Context& context, std::function<bool(const UnlockItem&)> on_complete) {
    auto client = co_await create_client(context);
    if (!client) co_return std::unexpected(std::move(client.error()));
    co_return co_await mu::check_all_with_callback(
        std::move(*client), [&](const UnlockItem& item) { (void)on_complete(item); });
}

boost::asio::awaitable<std::expected<UnlockItem, std::string>> check_media_unlock_item(
    const Context& context, std::string name) {
    auto client = co_await create_client(context);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto item = co_await mu::check_by_name(std::move(*client), std::move(name));
    if (!item) co_return std::unexpected(item.error().message());
    co_return std::move(*item);
}

}  // namespace cmd::media_unlock_checker
