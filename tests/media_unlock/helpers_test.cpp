// The pure parts of the media-unlock checks: records, region texts and the text probes.
#include <gtest/gtest.h>

#include "media_unlock/checks.hpp"
#include "media_unlock/lib.hpp"
#include "media_unlock/utils.hpp"
#include "support/fake_wall_clock.hpp"

namespace mu = tarnwick_media_unlock;
using mu::types::UnlockItem;

TEST(UnlockItems, PendingListInTableOrderWithNullRegionAndTime) {
    const auto items = mu::pending_items();
    ASSERT_EQ(items.size(), 13u);
    EXPECT_EQ(mu::types::serialize_unlock_item(items[0]),
              R"({"name":"哔哩哔哩大陆","status":"Pending","region":null,"check_time":null})");
    const std::vector<std::string> names = {
        "哔哩哔哩大陆", "哔哩哔哩港澳台",  "ChatGPT Web",   "Claude",  "Gemini",
        "Muse AI",      "YouTube Premium", "Bahamut Anime", "Netflix", "Disney+",
        "Prime Video",  "Spotify",         "TikTok"};
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i], UnlockItem::pending(names[i]));
        EXPECT_EQ(mu::service_by_name(names[i]), static_cast<mu::UnlockService>(i));
    }
    EXPECT_EQ(std::string("哔哩哔哩大陆").size(), 18u);
    EXPECT_EQ(std::string("哔哩哔哩港澳台").size(), 21u);
}

TEST(UnlockItems, ResultCarriesLocalCheckTimeAndKeysInOrder) {
    tw_test::FakeWallClock clock(0);
    // 2025-03-02 21:05:03 UTC (the fake clock's local time is UTC).
    clock.set(1740949503000);
    const auto item = UnlockItem::make("Netflix", "Yes", mu::utils::region_with_flag("US"));
    EXPECT_EQ(item.check_time, "2025-03-02 21:05:03");
    EXPECT_EQ(
        mu::types::serialize_unlock_item(item),
        R"({"name":"Netflix","status":"Yes","region":"🇺🇸US","check_time":"2025-03-02 21:05:03"})");
    clock.set(1740906303000);  // 09:05:03
    EXPECT_EQ(mu::utils::now_text(), "2025-03-02 09:05:03");
}

TEST(RegionText, FlagFromAlpha2OrAlpha3AndTheCodeAsPassed) {
    const std::pair<std::string, std::string> cases[] = {
        {"US", "🇺🇸US"}, {"us", "🇺🇸us"}, {"USA", "🇺🇸USA"}, {"gbr", "🇬🇧gbr"}, {"HKG", "🇭🇰HKG"},
        {"XK", "XK"},   {"U1", "U1"},   {"USAA", "USAA"}, {"", ""},         {" US", " US"},
        {"UK", "UK"},   {"EU", "EU"},   {"JP", "🇯🇵JP"},   {"zwe", "🇿🇼zwe"}, {"AX", "🇦🇽AX"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(mu::utils::region_with_flag(code), text) << code;
}

TEST(TextProbes, TraceLocationLine) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"h=x\nip=1.2.3.4\nloc=US\ntls=1.3\n", "US"},
        {"h=x\r\nloc=US\r\nip=1\r\n", "US"},
        {"ip=1\nloc=DE", "DE"},
        {"LOC=US\n", std::nullopt},
        {" loc=US\n", std::nullopt},
        {"loc=\n", ""},
        {"loc=us \nloc=DE\n", "us "},
        {"", std::nullopt},
    };
    for (const auto& [page, loc] : cases) EXPECT_EQ(mu::utils::trace_loc(page), loc) << page;
}

TEST(TextProbes, QuotedValueAfterKey) {
    using mu::utils::find_json_string_field;
    const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
        {R"({"region":  "US"})", "region", "US"},
        {R"({"region": 5})", "region", std::nullopt},
        // "region" as a value first: the first colon after it is the key's own.
        {R"({"a":"region","region":"JP"})", "region", "JP"},
        {"\"region\"\n:\u00a0\u3000\"JP\"", "region", "JP"},
        {R"({"k":"a\"b"})", "k", "a\\"},
        {R"({"k":)", "k", std::nullopt},
        {R"({"k":   )", "k", std::nullopt},
        {R"({"k":"")", "k", ""},
        {R"({"k":""})", "k", ""},
        {R"({"k":"open)", "k", std::nullopt},
        {R"({"other":1})", "k", std::nullopt},
    };
    for (const auto& [body, key, value] : cases) {
        auto found = find_json_string_field(body, key);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, value) << body;
    }
    // Here the first colon after the value "region" is another key's.
    EXPECT_EQ(find_json_string_field(R"({"a": ["region"], "b": 1, "region": "US"})", "region"),
              std::nullopt);
}

TEST(TextProbes, WindowsBrowserRequestCarriesOneUserAgent) {
    const auto request = mu::utils::get_as_windows_browser("https://example.test/a");
    EXPECT_EQ(request.method, "GET");
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].first, "User-Agent");
    EXPECT_EQ(request.headers[0].second.size(), 111u);
}

TEST(TextProbes, OneMemberRecordsAreReadStrictly) {
    using mu::utils::read_i64_record;
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {R"({"code":-10403,"message":"x","data":{}})", -10403},
        {R"(  {"code":0}  )", 0},
        {R"([7])", 7},
        {R"({"code":"0"})", std::nullopt},
        {R"({"code":0.0})", std::nullopt},
        {R"({"code":0,"code":0})", std::nullopt},
        {R"({"code":9223372036854775808})", std::nullopt},
        {R"({"code":0} x)", std::nullopt},
        {R"({})", std::nullopt},
        {"", std::nullopt},
        {"<html></html>", std::nullopt},
    };
    for (const auto& [text, code] : cases) {
        auto r = read_i64_record(text, "struct BilibiliResponse", "code");
        EXPECT_EQ(r ? std::optional<std::int64_t>(*r) : std::nullopt, code) << text;
    }
    auto wrong = mu::utils::read_string_record("5", "struct DeviceResponse", "deviceid");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message().find("struct DeviceResponse"), std::string::npos)
        << wrong.error().message();
    EXPECT_EQ(mu::utils::read_string_record(R"(["abc"])", "struct TokenResponse", "refresh_token"),
              "abc");
}

TEST(YouTube, RegionFromKeysThenTheCountryElement) {
    using mu::youtube::extract_region;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"GL":"","countryCode":"DE"})", ""},
        {R"({"countryCode":"us"})", "US"},
        {R"({"country_code":" jp "})", " JP "},
        {"<span id='country-code'>\n de  </span>", "DE"},
        {R"(<span id="country-code"> fr</span><i id='country-code'>de</i>)", "FR"},
        {"<span id='country-code'>  \n </span>", std::nullopt},
        {"<span id='country-code'", std::nullopt},
        {"<span id='country-code'> de", std::nullopt},
        {"nothing", std::nullopt},
    };
    for (const auto& [page, code] : cases) EXPECT_EQ(extract_region(page), code) << page;
}

TEST(YouTube, VerdictFromPhrasesAndStatus) {
    using mu::youtube::verdict;
    const std::tuple<std::uint16_t, std::string, std::string_view> cases[] = {
        {200, "YouTube Premium is not available in your country", "No"},
        {404, "premium is not available in your region", "No"},
        {404, "ad-free", "Failed"},
        {200, "Ad-free music", "Yes"},
        {200, R"({"browseId":"SPunlimited"})", "Yes"},
        {200, "nothing", "Failed"},
        {302, "youtube premium", "Failed"},
    };
    for (const auto& [status, page, want] : cases) EXPECT_EQ(verdict(status, page), want) << page;
}

TEST(Streaming, SpotifyAndTikTokHelpers) {
    EXPECT_EQ(mu::spotify::region_from_path("https://www.spotify.com/gb-en/premium"), "🇬🇧GB");
    EXPECT_EQ(mu::spotify::region_from_path("https://www.spotify.com/de"), "🇩🇪DE");
    EXPECT_EQ(mu::spotify::region_from_path(
                  "https://www.spotify.com/api/content/v1/country-selector?platform=web"),
              std::nullopt);
    EXPECT_EQ(mu::spotify::region_from_path("https://www.spotify.com/"), std::nullopt);
    EXPECT_EQ(mu::spotify::region_from_path("https://www.spotify.com"), std::nullopt);
    EXPECT_EQ(mu::spotify::region_from_path("https://www.spotify.com/-en/"), "");
    EXPECT_EQ(mu::spotify::extract_country_code(R"({"countryCode":"us"})"), "🇺🇸US");
    EXPECT_EQ(mu::spotify::extract_country_code(R"({"countryCode":""})"), std::nullopt);
    EXPECT_EQ(mu::spotify::extract_country_code(R"({"countryCode": "us"})"), std::nullopt);
    EXPECT_EQ(mu::spotify::verdict(200, "Not available in your country"), "No");
    EXPECT_EQ(mu::spotify::verdict(451, ""), "No");
    EXPECT_EQ(mu::spotify::verdict(404, ""), "Failed");

    EXPECT_EQ(mu::tiktok::extract_region(R"({"region":"gb-west"})"), "🇬🇧GB");
    EXPECT_EQ(mu::tiktok::extract_region(R"({"region":"-x"})"), std::nullopt);
    EXPECT_EQ(mu::tiktok::verdict(200, "TikTok is not available"), "No");
    EXPECT_EQ(mu::tiktok::verdict(200, "Access Denied"), "No");
    EXPECT_EQ(mu::tiktok::verdict(403, ""), "No");
    EXPECT_EQ(mu::tiktok::verdict(500, "ok"), "Failed");
    EXPECT_EQ(mu::tiktok::verdict(204, ""), "Yes");
}

TEST(Netflix, RegionCodeFromLocation) {
    using mu::netflix::code_from_location;
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"https://www.netflix.com/gb-en/title/80018499", "gb"},
        {"/gb-en/title/80018499", "80018499"},
        {"https://www.netflix.com/jp/title/80018499", "jp"},
        {"https://www.netflix.com/", "us"},
        {"https://www.netflix.com/-en/title", "us"},
        {"https://www.netflix.com/gb\x01-en/title", "us"},
        {std::nullopt, "us"},
    };
    for (const auto& [location, code] : cases)
        EXPECT_EQ(code_from_location(location), code) << location.value_or("(none)");
}
