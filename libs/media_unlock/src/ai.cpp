// ChatGPT Web, Claude, Gemini and Muse AI.
#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "media_unlock/checks.hpp"
#include "media_unlock/utils.hpp"

namespace tarnwick_media_unlock {

namespace {
using utils::contains;
using utils::region_with_flag;

constexpr auto kClaudeRestricted =
    std::to_array<std::string_view>({"AF", "BY", "CN", "CU", "HK", "IR", "KP", "MO", "RU", "SY"});
constexpr std::array<std::string_view, 9> kGeminiRestricted{"CHN", "RUS", "BLR", "CUB", "IRN",
                                                            "PRK", "SYR", "HKG", "MAC"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

std::string upper_trimmed(std::string_view code) {
    return utils::ascii_upper(base::text::trim_unicode(code));
}
}  // namespace

namespace chatgpt {
Check check_chatgpt(CheckClient& client) {
    const auto& ep = endpoints();
    std::optional<std::string> region;
    if (auto code = co_await utils::trace_region(client, ep.chatgpt_web_base + "/cdn-cgi/trace"))
        region = region_with_flag(*code);
    auto reply =
        co_await utils::fetch_text(client, ep.chatgpt_api_base + "/compliance/cookie_requirements");
    std::string status = "Yes";
    if (!reply) {
        status = "Failed";
    } else if (contains(base::text::ascii_lower(*reply), "unsupported_country")) {
        status = "Unsupported Country/Region";
    }
    co_return UnlockItem::make("ChatGPT Web", std::move(status), std::move(region));
}
}  // namespace chatgpt

namespace claude {
Check check_claude(CheckClient& client) {
    auto code =
        co_await utils::trace_region(client, endpoints().claude_web_base + "/cdn-cgi/trace");
    if (!code) co_return UnlockItem::make("Claude", "Failed");
    const std::string upper = upper_trimmed(*code);
    const bool restricted = upper.size() == 2 && listed(kClaudeRestricted, upper);
    co_return UnlockItem::make("Claude", restricted ? "No" : "Yes", region_with_flag(upper));
}
}  // namespace claude

namespace gemini {
Check check_gemini(CheckClient& client) {
    constexpr std::string_view kMarker = ",2,1,200,\"";
    auto page = co_await utils::fetch_text(client, endpoints().gemini_home_url);
    if (!page) co_return UnlockItem::make("Gemini", "Failed");
    const auto at = page->find(kMarker);
    if (at == std::string::npos || page->size() < at + kMarker.size() + 3)
        co_return UnlockItem::make("Gemini", "Failed");
    const std::string code = page->substr(at + kMarker.size(), 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        co_return UnlockItem::make("Gemini", "Failed");
    co_return UnlockItem::make("Gemini", listed(kGeminiRestricted, code) ? "No" : "Yes",
                               region_with_flag(code));
}
}  // namespace gemini

namespace muse {
Check check_muse(CheckClient& client) {
    const auto& ep = endpoints();
    std::optional<std::string> region;
    if (auto code = co_await utils::trace_region(client, ep.muse_trace_base + "/cdn-cgi/trace"))
        region = region_with_flag(upper_trimmed(*code));
    auto response = co_await client.send(utils::plain_get(ep.muse_home_url));
    if (!response) co_return UnlockItem::make("Muse AI", "Failed (Network Connection)", region);
    const std::string body = response->body.value_or("");
    std::string_view host = response->final_url;
    if (auto scheme = host.find("://"); scheme != std::string_view::npos)
        host.remove_prefix(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (!host.starts_with('[')) host = host.substr(0, host.find(':'));

    std::string status;
    const auto code = response->status;
    if (base::text::iequals_ascii(host, ep.muse_signin_host) ||
        contains(body, "Sorry, something went wrong") ||
        contains(body, ep.muse_logo_marker_host + "/images/logos")) {
        status = "Risky";
    } else if (code >= 200 && code <= 299) {
        status = "Yes";
    } else if (code == 403 || code == 451) {
        status = "No";
    } else {
        status = "Failed";
    }
    co_return UnlockItem::make("Muse AI", std::move(status), std::move(region));
}
}  // namespace muse

}  // namespace tarnwick_media_unlock
