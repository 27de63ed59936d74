// One check per service. Every check answers an item and never fails: its failures are
// status texts of the item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "media_unlock/client.hpp"
#include "media_unlock/types.hpp"

namespace tarnwick_media_unlock {

using types::UnlockItem;
using Check = boost::asio::awaitable<UnlockItem>;

// The service addresses; the hosts are ours to choose, the paths are the services'.
struct Endpoints {
    std::string bilibili_api_base = "https://api.bilibili.com";
    std::string chatgpt_web_base = "https://chatgpt.com";
    std::string chatgpt_api_base = "https://api.openai.com";
    std::string claude_web_base = "https://claude.ai";
    std::string gemini_home_url = "https://gemini.google.com";
    std::string muse_trace_base = "https://www.cloudflare.com";
    std::string muse_home_url = "https://muse.ai";
    std::string muse_signin_host = "accounts.muse.ai";
    std::string muse_logo_marker_host = "abs.twimg.com";
    std::string youtube_web_base = "https://www.youtube.com";
    std::string bahamut_web_base = "https://ani.gamer.com.tw";
    std::string netflix_speedtest_base = "https://api.fast.com";
    std::string netflix_speedtest_token = "cW9vcmVwdHNqb2hrYmxlcXVvdGVyaWt0";
    std::string netflix_web_base = "https://www.netflix.com";
    std::string disney_plus_api_base = "https://disney.api.edge.bamgrid.com";
    std::string disney_plus_home_url = "https://disneyplus.com";
    std::string disney_plus_main_page_url = "https://www.disneyplus.com/";
    std::string disney_plus_client_token =
        "UXVpbGx0b3AmcGFnZWQmNy4zLjE.Rk4pWm2zQh7TnXcVa95bLeGuYo3sKdJf8Wq1PvNtHxM";
    std::string prime_video_home_url = "https://www.primevideo.com";
    std::string spotify_web_base = "https://www.spotify.com";
    std::string tiktok_web_base = "https://www.tiktok.com";
};
const Endpoints& endpoints();

namespace bilibili {
inline constexpr std::string_view kMainlandPath =
    "/pgc/player/web/playurl?avid=82846771&qn=0&type=&otype=json&ep_id=307247&fourk=1&fnver=0&"
    "fnval=16&module=bangumi";
inline constexpr std::string_view kHkMoTwPath =
    "/pgc/player/web/playurl?avid=18281381&cid=29892777&qn=0&type=&otype=json&ep_id=183799&"
    "fourk=1&fnver=0&fnval=16&module=bangumi";
Check check_bilibili(CheckClient& client, std::string name, std::string url);
}  // namespace bilibili

namespace chatgpt {
Check check_chatgpt(CheckClient& client);
}
namespace claude {
Check check_claude(CheckClient& client);
}
namespace gemini {
Check check_gemini(CheckClient& client);
}
namespace muse {
Check check_muse(CheckClient& client);
}

namespace youtube {
Check check_youtube_premium(CheckClient& client);
std::optional<std::string> extract_region(std::string_view page);
std::string_view verdict(std::uint16_t status, std::string_view page);
}  // namespace youtube

namespace bahamut {
Check check_bahamut(CheckClient& client);
}

namespace netflix {
Check check_netflix(CheckClient& client);
// The region code read from a "location" header value ("us" when it gives none).
std::string code_from_location(std::optional<std::string_view> location);
}  // namespace netflix

namespace disney_plus {
Check check_disney_plus(CheckClient& client);
}

namespace prime_video {
Check check_prime_video(CheckClient& client);
}

namespace spotify {
Check check_spotify(CheckClient& client);
std::optional<std::string> region_from_path(std::string_view final_url);
std::optional<std::string> extract_country_code(std::string_view body);
std::string_view verdict(std::uint16_t status, std::string_view body);
}  // namespace spotify

namespace tiktok {
Check check_tiktok(CheckClient& client);
std::string_view verdict(std::uint16_t status, std::string_view body);
std::optional<std::string> extract_region(std::string_view body);
}  // namespace tiktok

}  // namespace tarnwick_media_unlock
