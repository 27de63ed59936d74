#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "media_unlock/checks.hpp"
#include "media_unlock/utils.hpp"

namespace tarnwick_media_unlock::netflix {

namespace {

constexpr std::string_view kSpeedTestName = "Fast.com";
constexpr std::chrono::seconds kRequestLimit{30};

Request get(std::string url) {
    return Request{.url = std::move(url), .timeout = kRequestLimit};
}

// The first target's country, or nothing for an empty list; an error when the reply does
// not fit the records.
base::Result<std::optional<std::string>> first_country(std::string_view body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) return base::fail("expected a JSON value");
    if (!j.is_object() || !j.contains("targets") || !j["targets"].is_array())
        return base::fail("missing field `targets`");
    std::optional<std::string> first;
    for (const auto& target : j["targets"]) {
        if (!target.is_object() || !target.contains("location") || !target["location"].is_object())
            return base::fail("missing field `location`");
        const auto& location = target["location"];
        if (!location.contains("country") || !location["country"].is_string())
            return base::fail("missing field `country`");
        if (!first) first = location["country"].get<std::string>();
    }
    return first;
}

boost::asio::awaitable<UnlockItem> check_via_speed_test(CheckClient& client) {
    const auto& ep = endpoints();
    auto response = co_await client.send(get(
        ep.netflix_speedtest_base +
        "/netflix/speedtest/v2?https=true&token=" + ep.netflix_speedtest_token + "&urlCount=5"));
    if (!response) {
        TLOG_ERROR(Network, "{} API 请求失败: {}", kSpeedTestName, response.error().chained());
        co_return UnlockItem::make("Netflix", "Failed (CDN API)");
    }
    if (response->status == 403) co_return UnlockItem::make("Netflix", "No (IP Banned By Netflix)");
    auto country = response->body ? first_country(*response->body)
                                  : base::Result<std::optional<std::string>>(
                                        base::fail(base::Error(response->body_error)));
    if (!country) {
        TLOG_ERROR(Network, "解析 {} API 响应失败: {}", kSpeedTestName, country.error().chained());
        co_return UnlockItem::make("Netflix", "Failed (解析错误)");
    }
    if (!*country) co_return UnlockItem::make("Netflix", "Unknown");
    co_return UnlockItem::make("Netflix", "Yes", utils::region_with_flag(**country));
}

boost::asio::awaitable<base::Result<std::uint16_t>> check_title(CheckClient& client,
                                                                std::string_view id) {
    auto response =
        co_await client.send(get(endpoints().netflix_web_base + "/title/" + std::string(id)));
    if (!response) co_return base::fail(std::move(response.error()));
    co_return response->status;
}

bool visible(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

boost::asio::awaitable<UnlockItem> region_from_title_page(CheckClient& client) {
    const std::string url = endpoints().netflix_web_base + "/title/80018499";
    auto response = co_await client.send(get(url));
    if (!response) {
        TLOG_ERROR(Network, "获取 Netflix 区域信息失败: {}", response.error().chained());
        co_return UnlockItem::make("Netflix", "Yes (但无法获取区域)");
    }
    auto location = response->header("location");
    // The client follows the site's redirect to the regional title page itself, so the
    // address it ended on is where the region shows.
    if (!location && response->final_url != url) location = response->final_url;
    co_return UnlockItem::make("Netflix", "Yes",
                               utils::region_with_flag(code_from_location(location)));
}

}  // namespace

std::string code_from_location(std::optional<std::string_view> location) {
    if (!location || !visible(*location)) return "us";
    std::string_view rest = *location;
    for (int i = 0; i < 3; ++i) {
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return "us";
        rest.remove_prefix(slash + 1);
    }
    const std::string_view piece = rest.substr(0, rest.find('/'));
    const std::string_view part = piece.substr(0, piece.find('-'));
    return part.empty() ? std::string("us") : std::string(part);
}

Check check_netflix(CheckClient& client) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto first = co_await check_via_speed_test(client);
    if (first.status == "Yes" || first.status.starts_with("No")) co_return first;

    auto [s1, s2] = co_await (check_title(client, "81280792") && check_title(client, "70143836"));
    if (!s1 || !s2) co_return UnlockItem::make("Netflix", "Failed");
    if (*s1 == 403) co_return UnlockItem::make("Netflix", "No");
    if (*s1 == 404 && *s2 == 404) co_return UnlockItem::make("Netflix", "Originals Only");
    if (*s2 == 403) co_return UnlockItem::make("Netflix", "No");
    if (*s1 == 200 || *s1 == 301 || *s2 == 200 || *s2 == 301)
        co_return co_await region_from_title_page(client);
    co_return UnlockItem::make("Netflix", fmt::format("Failed (状态码: {}_{})", *s1, *s2));
}

}  // namespace tarnwick_media_unlock::netflix
