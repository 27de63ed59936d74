#include "feat/profile_update.hpp"

#include "base/clock.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/prfitem_create.hpp"
#include "config/profiles.hpp"
#include "config/profiles_update.hpp"
#include "logging/log.hpp"
#include "utils/help.hpp"
#include "utils/retry.hpp"

namespace feat::profile {

namespace {

void notice(std::string_view status, std::string message) {
    ::config::announce::notice_message(status, std::move(message));
}

constexpr std::string_view kUnknownName = "UnKnown Profile";

}  // namespace

const char* route_name(Route route) {
    switch (route) {
        case Route::Configured:
            return "configured";
        case Route::Ruruv:
            return "ruruv";
        case Route::System:
            return "system";
    }
    return "configured";
}

std::optional<PrfOption> route_options(std::optional<PrfOption> option, Route route) {
    if (route == Route::Configured) return option;
    PrfOption o = option ? std::move(*option) : PrfOption{};
    o.self_proxy = route == Route::Ruruv;
    o.with_proxy = route == Route::System;
    return o;
}

boost::asio::awaitable<base::Result<std::pair<Route, PrfItem>>> download_with_fallback(
    ::config::config::Config& config, std::string url, std::optional<PrfOption> option,
    Route route) {
    auto started = base::steady_now();
    auto got = co_await ::config::prfitem::from_url(config, url, std::nullopt, std::nullopt,
                                                    route_options(std::move(option), route));
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(base::steady_now() - started);
    TLOG_DEBUG(Config, "[订阅更新] strategy={} {}_elapsed={}ms", route_name(route),
               route_name(route), elapsed.count());
    if (got) {
        switch (route) {
            case Route::Configured:
                TLOG_INFO(Config, "[订阅更新] 更新订阅配置成功");
                break;
            case Route::Ruruv:
                TLOG_INFO(Config, "[订阅更新] 使用 Ruruv代理 更新订阅配置成功");
                break;
            case Route::System:
                TLOG_INFO(Config, "[订阅更新] 使用 系统代理 更新订阅配置成功");
                break;
        }
        co_return std::pair<Route, PrfItem>(route, std::move(*got));
    }
    std::string text = utils::help::mask_urls(got.error().chained());
    switch (route) {
        case Route::Configured:
            TLOG_WARN(Config, "[订阅更新] 直接更新失败: {}，尝试使用Ruruv代理更新", text);
            break;
        case Route::Ruruv:
            TLOG_WARN(Config, "[订阅更新] Ruruv代理更新失败: {}，尝试使用系统代理更新", text);
            break;
        case Route::System:
            TLOG_WARN(Config, "[订阅更新] 系统代理更新失败: {}，所有重试均已失败", text);
            break;
    }
    co_return std::unexpected(std::move(got.error()));
}

boost::asio::awaitable<base::Status> perform_profile_update(::config::config::Config& config,
                                                            std::string uid, std::string url,
                                                            std::optional<PrfOption> stored,
                                                            std::optional<PrfOption> given,
                                                            bool manual) {
    auto merged = ::config::prfitem::merge_option(stored, given);

    std::string display(kUnknownName);
    {
        auto d = co_await config.profiles();
        auto latest = d.latest();
        if (auto found = ::config::profiles::get_item(*latest, uid); found && (*found)->name)
            display = *(*found)->name;
    }

    using Outcome = utils::retry::AttemptOutcome<std::pair<Route, PrfItem>>;
    auto attempt = [&config, &url, &merged](unsigned n) -> boost::asio::awaitable<Outcome> {
        auto r = co_await download_with_fallback(config, url, merged, static_cast<Route>(n));
        if (r) co_return utils::retry::Success<std::pair<Route, PrfItem>>{std::move(*r)};
        co_return utils::retry::Retry{std::move(r.error())};
    };
    auto result = co_await utils::retry::run_with_retries(3, std::chrono::nanoseconds::zero(),
                                                          "no download route to try", attempt);
    if (!result) {
        std::string text = utils::help::mask_urls(result.error().message());
        if (manual) notice("update_failed_even_with_ruruv", display + " - " + text);
        co_return base::fail(std::move(text));
    }
    auto [route, item] = std::move(*result);
    auto st = co_await ::config::profiles::update_item_safe(config, uid, std::move(item));
    if (!st) co_return st;
    if (route != Route::Configured) notice("update_with_ruruv_proxy", display);
    co_return base::Status{};
}

}  // namespace feat::profile
