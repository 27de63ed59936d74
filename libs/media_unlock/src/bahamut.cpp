#include "media_unlock/checks.hpp"
#include "media_unlock/utils.hpp"

namespace tarnwick_media_unlock::bahamut {

Check check_bahamut(CheckClient& client) {
    const std::string& base = endpoints().bahamut_web_base;
    auto device =
        co_await client.send(utils::get_as_windows_browser(base + "/ajax/getdeviceid.php"));
    if (!device || !device->body) co_return UnlockItem::make("Bahamut Anime", "Failed");
    auto id = utils::read_string_record(*device->body, "struct DeviceResponse", "deviceid");
    if (!id) co_return UnlockItem::make("Bahamut Anime", "Failed");

    // The id goes into the query as received; the cookies of the first reply come along.
    auto token = co_await client.send(
        utils::get_as_windows_browser(base + "/ajax/token.php?adID=89422&sn=37783&device=" + *id));
    if (!token || !token->body || !utils::contains(*token->body, "animeSn"))
        co_return UnlockItem::make("Bahamut Anime", "No");

    std::optional<std::string> region;
    auto home = co_await client.send(utils::get_as_windows_browser(base + "/"));
    if (home && home->body) {
        constexpr std::string_view kMarker = "data-geo=\"";
        const std::string& page = *home->body;
        if (auto at = page.find(kMarker); at != std::string::npos) {
            const auto from = at + kMarker.size();
            if (auto end = page.find('"', from); end != std::string::npos)
                region = utils::region_with_flag(std::string_view(page).substr(from, end - from));
        }
    }
    co_return UnlockItem::make("Bahamut Anime", "Yes", std::move(region));
}

}  // namespace tarnwick_media_unlock::bahamut
