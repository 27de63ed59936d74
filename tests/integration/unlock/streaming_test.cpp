// Bahamut Anime, Netflix, Prime Video, Spotify and TikTok through the real client path.
#include "fixture.hpp"
#include "support/log_capture.hpp"

namespace unlock_test {
namespace {

using S = mu::UnlockService;
using Sites_ = std::map<std::string, std::map<std::string, Reply>>;

TEST_F(Sites, BahamutAnime) {
    const std::string host = host_of(ep.bahamut_web_base);
    auto with = [&](Reply device, Reply token, Reply home) {
        return Sites_{
            {host, {{"/ajax/getdeviceid.php", device}, {"/ajax/token.php", token}, {"/", home}}}};
    };
    const Reply device = ok(R"({"deviceid":"d3v1ce","other":1})");
    const Reply granted = ok(R"({"animeSn":37783,"time":0})");
    run_rows(
        S::Bahamut,
        {
            {"granted, region", with(device, granted, ok(R"(<div data-geo="TW">)")), "Yes", "🇹🇼TW"},
            {"granted, lower-case region", with(device, granted, ok(R"(data-geo="tw")")), "Yes",
             "🇹🇼tw"},
            {"granted, empty region", with(device, granted, ok(R"(data-geo="")")), "Yes", ""},
            {"granted, no marker", with(device, granted, page(500, "oops")), "Yes", std::nullopt},
            {"granted, home cut short", with(device, granted, mode(Reply::Mode::Truncated)), "Yes",
             std::nullopt},
            {"token refused",
             with(device, ok(R"({"error":{"code":1011,"message":"out of area"}})"), ok("")), "No",
             std::nullopt},
            {"marker in lower case", with(device, ok(R"({"animesn":1})"), ok("")), "No",
             std::nullopt},
            {"token body cut short", with(device, mode(Reply::Mode::Truncated), ok("")), "No",
             std::nullopt},
            {"device id a number", with(ok(R"({"deviceid":5})"), granted, ok("")), "Failed",
             std::nullopt},
            {"device page html", with(ok("<html></html>"), granted, ok("")), "Failed",
             std::nullopt},
            {"device empty", with(ok(""), granted, ok("")), "Failed", std::nullopt},
            {"refused", {}, "Failed", std::nullopt},
        });

    // The id goes into the query as received; the first reply's cookie comes along; every
    // request presents the Windows browser.
    reset();
    auto& server = site(host);
    server.route("/ajax/getdeviceid.php", page(200, R"({"deviceid":"d3v&x=1"})",
                                               {{"Set-Cookie", "nologinuser=n1; Path=/"}}));
    server.route("/ajax/token.php", granted);
    server.route("/", ok(R"(data-geo="HK")"));
    EXPECT_EQ(check(S::Bahamut).region, "🇭🇰HK");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, "/ajax/token.php?adID=89422&sn=37783&device=d3v&x=1");
    EXPECT_EQ(requests[1].header("Cookie"), "nologinuser=n1");
    for (const auto& r : requests)
        EXPECT_EQ(r.header("User-Agent"), std::string(mu::utils::kWindowsUserAgent)) << r.target;

    reset();
    site(host).route("/ajax/getdeviceid.php", ok(R"({"deviceid":5})"));
    check(S::Bahamut);
    EXPECT_EQ(site(host).requests().size(), 1u) << "no token request without a device id";
}

TEST_F(Sites, Netflix) {
    const std::string fast = host_of(ep.netflix_speedtest_base), web = host_of(ep.netflix_web_base);
    const std::string speed = "/netflix/speedtest/v2";
    auto titles = [&](Reply speedtest, Reply s1, Reply s2, Reply region = page(200, "")) {
        return Sites_{
            {fast, {{speed, speedtest}}},
            {web, {{"/title/81280792", s1}, {"/title/70143836", s2}, {"/title/80018499", region}}}};
    };
    const Reply empty = ok(R"({"client":{},"targets":[]})");
    const Reply p200 = page(200, ""), p403 = page(403, ""), p404 = page(404, ""),
                p500 = page(500, "");
    run_rows(
        S::Netflix,
        {
            {"speed test country",
             {{fast,
               {{speed,
                 ok(R"({"targets":[{"name":"x","location":{"city":"Tokyo","country":"jp"}},{"location":{"country":"US"}}]})")}}}},
             "Yes",
             "🇯🇵jp"},
            {"speed test banned",
             {{fast, {{speed, page(403, "")}}}},
             "No (IP Banned By Netflix)",
             std::nullopt},
            {"titles 404 404", titles(empty, p404, p404), "Originals Only", std::nullopt},
            {"titles 200 403", titles(empty, p200, p403), "No", std::nullopt},
            {"titles 403 200", titles(empty, p403, p200), "No", std::nullopt},
            {"titles 404 500", titles(empty, p404, p500), "Failed (状态码: 404_500)", std::nullopt},
            {"titles 404 200, no redirect", titles(empty, p404, p200), "Yes", "🇺🇸us"},
            {"region from the followed redirect",
             [&] {
                 auto s = titles(empty, p200, p200,
                                 redirect("https://" + web + "/gb-en/title/80018499"));
                 s[web]["/gb-en/title/80018499"] = ok("");
                 return s;
             }(),
             "Yes", "🇬🇧gb"},
            {"region title without response",
             titles(empty, page(301, ""), p404, redirect("https://nowhere.invalid/")),
             "Yes (但无法获取区域)", std::nullopt},
            {"web refused", {{fast, {{speed, empty}}}}, "Failed", std::nullopt},
            {"speed test not JSON", titles(ok("<html>"), p404, p404), "Originals Only",
             std::nullopt},
        });
}

TEST_F(Sites, NetflixLogsTheStepsItPassesOver) {
    const std::string fast = host_of(ep.netflix_speedtest_base), web = host_of(ep.netflix_web_base);
    auto& titles = site(web);
    titles.route("/title/81280792", page(200, ""));
    titles.route("/title/70143836", page(200, ""));
    titles.route("/title/80018499", redirect("https://nowhere.invalid/"));
    {
        tw_test::LogCapture log;
        EXPECT_EQ(check(S::Netflix).status, "Yes (但无法获取区域)");
        EXPECT_EQ(log.count("[Network] Fast.com API 请求失败: "), 1u) << log.text();
        EXPECT_EQ(log.count("[Network] 获取 Netflix 区域信息失败: "), 1u) << log.text();
    }
    site(fast).route("/netflix/speedtest/v2", ok(R"({"targets":[{"name":"no location"}]})"));
    tw_test::LogCapture log;
    check(S::Netflix);
    EXPECT_EQ(log.count("[Network] 解析 Fast.com API 响应失败: "), 1u) << log.text();
    const auto asked = site(fast).requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target,
              "/netflix/speedtest/v2?https=true&token=cW9vcmVwdHNqb2hrYmxlcXVvdGVyaWt0&urlCount=5");
}

TEST_F(Sites, PrimeVideo) {
    const std::string host = host_of(ep.prime_video_home_url);
    auto home = [&](Reply r) { return Sites_{{host, {{"/", r}}}}; };
    run_rows(S::PrimeVideo,
             {
                 {"restricted", home(ok(R"("isServiceRestricted":true,"currentTerritory":"DE")")),
                  "No (Service Not Available)", std::nullopt},
                 {"territory on a 403 page", home(page(403, R"(x"currentTerritory":"DE"y)")), "Yes",
                  "🇩🇪DE"},
                 {"territory on a 500 page", home(page(500, R"("currentTerritory":"US")")), "Yes",
                  "🇺🇸US"},
                 {"empty territory", home(ok(R"("currentTerritory":"")")), "Yes", ""},
                 {"no marker", home(ok(R"("currentTerritory": "DE")")), "Failed (PAGE ERROR)",
                  std::nullopt},
                 {"no closing quote", home(ok(R"("currentTerritory":"DE)")), "Failed (PAGE ERROR)",
                  std::nullopt},
                 {"body cut short", home(mode(Reply::Mode::Truncated)),
                  "Failed (Cannot Read Response)", std::nullopt},
                 {"refused", {}, "Failed (Network Connection)", std::nullopt},
             });
}

TEST_F(Sites, Spotify) {
    const std::string host = host_of(ep.spotify_web_base);
    const std::string selector = "/api/content/v1/country-selector";
    auto at = [&](Reply r) { return Sites_{{host, {{selector, r}}}}; };
    auto moved = [&](Reply r) {
        return Sites_{
            {host,
             {{selector, redirect("/gb-en/country-selector")}, {"/gb-en/country-selector", r}}}};
    };
    run_rows(
        S::Spotify,
        {
            {"country in the body", at(ok(R"({"countryCode":"us"})")), "Yes", "🇺🇸US"},
            {"region from the path wins", moved(ok(R"({"countryCode":"DE"})")), "Yes", "🇬🇧GB"},
            {"unreadable body, region from the path", moved(mode(Reply::Mode::Truncated)), "Yes",
             "🇬🇧GB"},
            {"404 keeps the region", at(page(404, R"({"countryCode":"fr"})")), "Failed", "🇫🇷FR"},
            {"403", at(page(403, "")), "No", std::nullopt},
            {"not available", at(ok("Spotify is Not Available in your country")), "No",
             std::nullopt},
            {"refused", {}, "Failed", std::nullopt},
        });
    reset();
    site(host).route(selector, ok(""));
    check(S::Spotify);
    EXPECT_EQ(site(host).requests().at(0).target, selector + "?platform=web&format=json");
}

TEST_F(Sites, TikTok) {
    const std::string host = host_of(ep.tiktok_web_base);
    auto with = [&](Reply trace, Reply home) {
        return Sites_{{host, {{"/cdn-cgi/trace", trace}, {"/", home}}}};
    };
    run_rows(S::TikTok,
             {
                 {"trace without region, home decides",
                  with(ok("loc=JP"), ok(R"({"region":"JP"})")), "Yes", "🇯🇵JP"},
                 {"trace 403, home gives the region", with(page(403, ""), ok(R"({"region":"de"})")),
                  "No", "🇩🇪DE"},
                 {"trace gives everything", with(ok(R"({"region":"us-east"})"), page(403, "")),
                  "Yes", "🇺🇸US"},
                 {"home not available", with(ok(""), ok("TikTok is not available in your region")),
                  "No", std::nullopt},
                 {"home 500", with(ok(""), page(500, R"({"region":"gb"})")), "Failed", "🇬🇧GB"},
                 {"refused", {}, "Failed", std::nullopt},
             });
    reset();
    site(host).route("/cdn-cgi/trace", ok(R"({"region":"us"})"));
    check(S::TikTok);
    EXPECT_EQ(site(host).requests().size(), 1u) << "a trace with a region decides alone";
}

}  // namespace
}  // namespace unlock_test
