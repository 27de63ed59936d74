#include "media_unlock/lib.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "logging/log.hpp"
#include "media_unlock/checks.hpp"

namespace tarnwick_media_unlock {

namespace asio = boost::asio;

const Endpoints& endpoints() {
    static const Endpoints e;
    return e;
}

std::vector<UnlockItem> pending_items() {
    std::vector<UnlockItem> items;
    for (auto name : types::kServiceNames) items.push_back(UnlockItem::pending(std::string(name)));
    return items;
}

std::optional<UnlockService> service_by_name(std::string_view name) {
    for (std::size_t i = 0; i < types::kServiceCount; ++i)
        if (types::kServiceNames[i] == name) return static_cast<UnlockService>(i);
    return std::nullopt;
}

asio::awaitable<UnlockItem> check_service(CheckClient& client, UnlockService service) {
    const auto& ep = endpoints();
    switch (service) {
        case UnlockService::BilibiliMainland:
            co_return co_await bilibili::check_bilibili(
                client, std::string(display_name(service)),
                ep.bilibili_api_base + std::string(bilibili::kMainlandPath));
        case UnlockService::BilibiliHkMoTw:
            co_return co_await bilibili::check_bilibili(
                client, std::string(display_name(service)),
                ep.bilibili_api_base + std::string(bilibili::kHkMoTwPath));
        case UnlockService::ChatGpt:
            co_return co_await chatgpt::check_chatgpt(client);
        case UnlockService::Claude:
            co_return co_await claude::check_claude(client);
        case UnlockService::Gemini:
            co_return co_await gemini::check_gemini(client);
        case UnlockService::Muse:
            co_return co_await muse::check_muse(client);
        case UnlockService::YouTubePremium:
            co_return co_await youtube::check_youtube_premium(client);
        case UnlockService::Bahamut:
            co_return co_await bahamut::check_bahamut(client);
        case UnlockService::Netflix:
            co_return co_await netflix::check_netflix(client);
        case UnlockService::DisneyPlus:
            co_return co_await disney_plus::check_disney_plus(client);
        case UnlockService::PrimeVideo:
            co_return co_await prime_video::check_prime_video(client);
        case UnlockService::Spotify:
            co_return co_await spotify::check_spotify(client);
        case UnlockService::TikTok:
            co_return co_await tiktok::check_tiktok(client);
    }
    co_return UnlockItem::make(std::string(display_name(service)), "Failed");
}

asio::awaitable<UnlockItem> check_with_timeout(std::shared_ptr<CheckClient> client,
                                               UnlockService service) {
    // The first to end wins, a check that crashed included (it is not waited out); the
    // other is cancelled and awaited, so an abandoned check's request is dropped.
    auto ex = co_await asio::this_coro::executor;
    auto [order, check_failure, item, sleep_failure] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, check_service(*client, service), asio::deferred),
            asio::co_spawn(ex, base::sleep_for(kCheckLimit), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)sleep_failure;
    if (order[0] == 0) {
        if (check_failure) std::rethrow_exception(check_failure);
        co_return std::move(item);
    }
    co_return UnlockItem::make(std::string(display_name(service)), "Failed");
}

asio::awaitable<std::vector<UnlockItem>> check_all_with_callback(
    std::shared_ptr<CheckClient> client, std::function<void(const UnlockItem&)> on_complete) {
    using Done = asio::experimental::concurrent_channel<void(
        boost::system::error_code, std::exception_ptr, std::optional<UnlockItem>)>;
    auto ex = co_await asio::this_coro::executor;
    auto done = std::make_shared<Done>(ex, types::kServiceCount);

    std::size_t next = 0;
    std::size_t running = 0;
    auto start_next = [&] {
        const auto service = static_cast<UnlockService>(next++);
        ++running;
        asio::co_spawn(asio::make_strand(ex), check_with_timeout(client, service),
                       [done](std::exception_ptr ep, UnlockItem item) {
                           std::optional<UnlockItem> out;
                           if (!ep) out = std::move(item);
                           done->try_send(boost::system::error_code{}, ep, std::move(out));
                       });
    };
    while (next < kChecksInFlight) start_next();

    std::vector<UnlockItem> items;
    while (running > 0) {
        auto [ep, item] = co_await done->async_receive(asio::use_awaitable);
        --running;
        if (item) {
            on_complete(*item);
            items.push_back(std::move(*item));
        } else {
            std::string why = "unknown panic";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                why = e.what();
            } catch (...) {
            }
            TLOG_ERROR(Network, "任务执行失败: {}", why);
        }
        if (next < types::kServiceCount) start_next();
    }
    co_return items;
}

asio::awaitable<base::Result<UnlockItem>> check_by_name(std::shared_ptr<CheckClient> client,
                                                        std::string name) {
    auto service = service_by_name(name);
    if (!service) co_return base::failf("未知的流媒体检测项目: {}", name);
    co_return co_await check_with_timeout(std::move(client), *service);
}

}  // namespace tarnwick_media_unlock
