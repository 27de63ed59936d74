// Prime Video, Spotify and TikTok.
#include <array>

#include "base/text.hpp"
#include "media_unlock/checks.hpp"
#include "media_unlock/utils.hpp"

namespace tarnwick_media_unlock {

namespace prime_video {
Check check_prime_video(CheckClient& client) {
    constexpr std::string_view kName = "Prime Video";
    auto response = co_await client.send(utils::plain_get(endpoints().prime_video_home_url));
    if (!response) co_return UnlockItem::make(std::string(kName), "Failed (Network Connection)");
    if (!response->body)
        co_return UnlockItem::make(std::string(kName), "Failed (Cannot Read Response)");
    const std::string& page = *response->body;
    if (utils::contains(page, "isServiceRestricted"))
        co_return UnlockItem::make(std::string(kName), "No (Service Not Available)");
    constexpr std::string_view kMarker = "\"currentTerritory\":\"";
    if (auto at = page.find(kMarker); at != std::string::npos) {
        const auto from = at + kMarker.size();
        if (auto end = page.find('"', from); end != std::string::npos)
            co_return UnlockItem::make(
                std::string(kName), "Yes",
                utils::region_with_flag(std::string_view(page).substr(from, end - from)));
    }
    co_return UnlockItem::make(std::string(kName), "Failed (PAGE ERROR)");
}
}  // namespace prime_video

namespace spotify {

std::optional<std::string> region_from_path(std::string_view final_url) {
    std::string_view path = final_url;
    if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        const auto slash = path.find_first_of("/?#");
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.starts_with('/')) return std::nullopt;
    path.remove_prefix(1);
    const std::string_view segment = path.substr(0, path.find('/'));
    if (segment.empty() || segment == "api") return std::nullopt;
    return utils::region_with_flag(utils::ascii_upper(segment.substr(0, segment.find('-'))));
}

std::optional<std::string> extract_country_code(std::string_view body) {
    constexpr std::string_view kMarker = "\"countryCode\":\"";
    const auto at = body.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    const auto from = at + kMarker.size();
    const auto end = body.find('"', from);
    if (end == std::string_view::npos || end == from) return std::nullopt;
    return utils::region_with_flag(utils::ascii_upper(body.substr(from, end - from)));
}

std::string_view verdict(std::uint16_t status, std::string_view body) {
    if (status == 403 || status == 451) return "No";
    if (status >= 200 && status <= 299)
        return utils::contains(base::text::ascii_lower(body), "not available in your country")
                   ? "No"
                   : "Yes";
    return "Failed";
}

Check check_spotify(CheckClient& client) {
    auto response = co_await client.send(
        utils::plain_get(endpoints().spotify_web_base +
                         "/api/content/v1/country-selector?platform=web&format=json"));
    if (!response) co_return UnlockItem::make("Spotify", "Failed");
    const std::string body = response->body.value_or("");
    auto region = region_from_path(response->final_url);
    if (!region) region = extract_country_code(body);
    co_return UnlockItem::make("Spotify", std::string(verdict(response->status, body)),
                               std::move(region));
}

}  // namespace spotify

namespace tiktok {

std::string_view verdict(std::uint16_t status, std::string_view body) {
    if (status == 403 || status == 451) return "No";
    if (status < 200 || status > 299) return "Failed";
    const std::string lower = base::text::ascii_lower(body);
    for (std::string_view phrase :
         {"access denied", "not available in your region", "tiktok is not available"})
        if (utils::contains(lower, phrase)) return "No";
    return "Yes";
}

std::optional<std::string> extract_region(std::string_view body) {
    auto value = utils::find_json_string_field(body, "region");
    if (!value) return std::nullopt;
    const std::string_view part = value->substr(0, value->find('-'));
    if (part.empty()) return std::nullopt;
    return utils::region_with_flag(utils::ascii_upper(part));
}

namespace {
struct Probe {
    std::string status;
    std::optional<std::string> region;
};

boost::asio::awaitable<Probe> probe_url(CheckClient& client, std::string url) {
    auto response = co_await client.send(utils::plain_get(std::move(url)));
    if (!response || !response->body) co_return Probe{"Failed", std::nullopt};
    co_return Probe{std::string(verdict(response->status, *response->body)),
                    extract_region(*response->body)};
}
}  // namespace

Check check_tiktok(CheckClient& client) {
    const std::string& base = endpoints().tiktok_web_base;
    Probe a = co_await probe_url(client, base + "/cdn-cgi/trace");
    if (a.region && a.status != "Failed")
        co_return UnlockItem::make("TikTok", std::move(a.status), std::move(a.region));
    Probe b = co_await probe_url(client, base + "/");
    std::string status = a.status == "No" ? std::string("No") : std::move(b.status);
    auto region = a.region ? std::move(a.region) : std::move(b.region);
    co_return UnlockItem::make("TikTok", std::move(status), std::move(region));
}

}  // namespace tiktok
}  // namespace tarnwick_media_unlock
