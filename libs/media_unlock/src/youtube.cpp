#include <array>

#include "base/text.hpp"
#include "media_unlock/checks.hpp"
#include "media_unlock/utils.hpp"

namespace tarnwick_media_unlock::youtube {

std::optional<std::string> extract_region(std::string_view page) {
    for (std::string_view key : {"GL", "countryCode", "country_code"})
        if (auto value = utils::find_json_string_field(page, key))
            return utils::ascii_upper(*value);
    auto at = page.find("id=\"country-code\"");
    if (at == std::string_view::npos) at = page.find("id='country-code'");
    if (at == std::string_view::npos) return std::nullopt;
    const auto open = page.find('>', at + 17);
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = page.find('<', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const auto text = base::text::trim_unicode(page.substr(open + 1, close - open - 1));
    if (text.empty()) return std::nullopt;
    return utils::ascii_upper(text);
}

std::string_view verdict(std::uint16_t status, std::string_view page) {
    static constexpr std::array<std::string_view, 3> kNotAvailable{
        "youtube premium is not available in your country",
        "premium is not available in your country", "premium is not available in your region"};
    static constexpr std::array<std::string_view, 3> kAvailable{"youtube premium", "ad-free",
                                                                "\"browseid\":\"spunlimited\""};
    const std::string lower = base::text::ascii_lower(page);
    for (auto phrase : kNotAvailable)
        if (utils::contains(lower, phrase)) return "No";
    if (status >= 200 && status <= 299)
        for (auto phrase : kAvailable)
            if (utils::contains(lower, phrase)) return "Yes";
    return "Failed";
}

Check check_youtube_premium(CheckClient& client) {
    auto response =
        co_await client.send(utils::plain_get(endpoints().youtube_web_base + "/premium?hl=en"));
    if (!response || !response->body) co_return UnlockItem::make("YouTube Premium", "Failed");
    std::optional<std::string> region;
    if (auto code = extract_region(*response->body)) region = utils::region_with_flag(*code);
    co_return UnlockItem::make("YouTube Premium",
                               std::string(verdict(response->status, *response->body)),
                               std::move(region));
}

}  // namespace tarnwick_media_unlock::youtube
