// Bilibili, the AI services and YouTube Premium through the real client path: proxy, TLS,
// redirects and cookies, against local sites.
#include "fixture.hpp"

namespace unlock_test {
namespace {

using S = mu::UnlockService;

TEST_F(Sites, Bilibili) {
    const std::string api = host_of(ep.bilibili_api_base);
    const std::string path = "/pgc/player/web/playurl";
    auto at = [&](Reply r) {
        return std::map<std::string, std::map<std::string, Reply>>{{api, {{path, r}}}};
    };
    const std::vector<Row> rows = {
        {"code 0", at(ok(R"({"code":0,"message":"0","result":{}})")), "Yes", std::nullopt},
        {"code -10403", at(ok(R"({"code":-10403,"message":"抱歉您所在地区不可观看！"})")), "No",
         std::nullopt},
        {"code -404", at(ok(R"({"code":-404})")), "Failed", std::nullopt},
        {"error status, code 0 in the body", at(page(412, R"({"code":0})")), "Yes", std::nullopt},
        {"code as a string", at(ok(R"({"code":"0"})")), "Failed", std::nullopt},
        {"code with a fraction", at(ok(R"({"code":0.0})")), "Failed", std::nullopt},
        {"html page", at(ok("<html>blocked</html>")), "Failed", std::nullopt},
        {"empty body", at(ok("")), "Failed", std::nullopt},
        {"white space around", at(ok(" \n{\"code\":0}\n ")), "Yes", std::nullopt},
        {"text after the document", at(ok(R"({"code":0} x)")), "Failed", std::nullopt},
        {"refused", {}, "Failed", std::nullopt},
    };
    run_rows(S::BilibiliMainland, rows);
    run_rows(S::BilibiliHkMoTw, rows);

    reset();
    auto& server = site(api);
    server.route(path, ok(R"({"code":0})"));
    check(S::BilibiliMainland);
    check(S::BilibiliHkMoTw);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target,
              "/pgc/player/web/playurl?avid=82846771&qn=0&type=&otype=json&ep_id=307247&fourk=1&"
              "fnver=0&fnval=16&module=bangumi");
    EXPECT_EQ(requests[1].target,
              "/pgc/player/web/playurl?avid=18281381&cid=29892777&qn=0&type=&otype=json&ep_id="
              "183799&fourk=1&fnver=0&fnval=16&module=bangumi");
    EXPECT_EQ(requests[0].header("User-Agent"), std::string(cmd::media_unlock_checker::kUserAgent));
}

TEST_F(Sites, ChatGpt) {
    const std::string web = host_of(ep.chatgpt_web_base), api = host_of(ep.chatgpt_api_base);
    const std::string trace = "/cdn-cgi/trace", cookies = "/compliance/cookie_requirements";
    const std::vector<Row> rows = {
        {"available",
         {{web, {{trace, ok("h=chatgpt.com\nloc=US\n")}}}, {api, {{cookies, ok("{}")}}}},
         "Yes",
         "🇺🇸US"},
        {"unsupported, marker in capitals, code in lower case",
         {{web, {{trace, ok("loc=us\n")}}},
          {api, {{cookies, page(403, R"({"error":"UNSUPPORTED_COUNTRY"})")}}}},
         "Unsupported Country/Region",
         "🇺🇸us"},
        {"trace refused, empty reply", {{api, {{cookies, ok("")}}}}, "Yes", std::nullopt},
        {"api refused", {{web, {{trace, ok("loc=US\n")}}}}, "Failed", "🇺🇸US"},
        {"api body cut short",
         {{web, {{trace, ok("loc=DE")}}}, {api, {{cookies, mode(Reply::Mode::Truncated)}}}},
         "Failed",
         "🇩🇪DE"},
    };
    run_rows(S::ChatGpt, rows);
}

TEST_F(Sites, Claude) {
    const std::string web = host_of(ep.claude_web_base);
    auto trace = [&](Reply r) {
        return std::map<std::string, std::map<std::string, Reply>>{{web, {{"/cdn-cgi/trace", r}}}};
    };
    run_rows(S::Claude, {
                            {"cn with spaces", trace(ok("loc= cn \n")), "No", "🇨🇳CN"},
                            {"RU", trace(ok("ip=1\r\nloc=RU\r\n")), "No", "🇷🇺RU"},
                            {"US", trace(ok("loc=US")), "Yes", "🇺🇸US"},
                            {"three letters", trace(ok("loc=HKG")), "Yes", "🇭🇰HKG"},
                            {"empty code", trace(ok("loc=\n")), "Yes", ""},
                            {"blocked page without loc", trace(page(403, "error 1020")), "Failed",
                             std::nullopt},
                            {"blocked page with loc", trace(page(403, "loc=JP\n")), "Yes", "🇯🇵JP"},
                            {"refused", {}, "Failed", std::nullopt},
                        });
}

TEST_F(Sites, Gemini) {
    const std::string host = host_of(ep.gemini_home_url);
    auto home = [&](std::string body) {
        return std::map<std::string, std::map<std::string, Reply>>{
            {host, {{"/", ok(std::move(body))}}}};
    };
    run_rows(S::Gemini, {
                            {"HKG", home(R"(data[1,2,1,200,"HKG",null])"), "No", "🇭🇰HKG"},
                            {"USA", home(R"(x,2,1,200,"USA"])"), "Yes", "🇺🇸USA"},
                            {"lower case", home(R"(,2,1,200,"usa")"), "Failed", std::nullopt},
                            {"two letters", home(R"(,2,1,200,"US")"), "Failed", std::nullopt},
                            {"nothing after", home(R"(,2,1,200,")"), "Failed", std::nullopt},
                            {"no marker", home("<html></html>"), "Failed", std::nullopt},
                            {"first marker decides", home(R"(,2,1,200,"abc" ,2,1,200,"DEU")"),
                             "Failed", std::nullopt},
                            {"refused", {}, "Failed", std::nullopt},
                        });
}

TEST_F(Sites, MuseAi) {
    const std::string trace = host_of(ep.muse_trace_base), home = host_of(ep.muse_home_url);
    auto with = [&](Reply r) {
        return std::map<std::string, std::map<std::string, Reply>>{
            {trace, {{"/cdn-cgi/trace", ok("loc= de\n")}}}, {home, {{"/", r}}}};
    };
    auto signin = with(redirect("https://" + ep.muse_signin_host + "/login"));
    signin[ep.muse_signin_host]["/login"] = ok("welcome");
    Reply logo = ok("<img src=\"https://" + ep.muse_logo_marker_host + "/images/logos/x.png\">");
    run_rows(S::Muse, {
                          {"sign-in redirect", signin, "Risky", "🇩🇪DE"},
                          {"error page", with(ok("Sorry, something went wrong")), "Risky", "🇩🇪DE"},
                          {"logo marker", with(logo), "Risky", "🇩🇪DE"},
                          {"available", with(ok("<html>muse</html>")), "Yes", "🇩🇪DE"},
                          {"body cut short", with(mode(Reply::Mode::Truncated)), "Yes", "🇩🇪DE"},
                          {"451", with(page(451, "")), "No", "🇩🇪DE"},
                          {"403", with(page(403, "")), "No", "🇩🇪DE"},
                          {"500", with(page(500, "")), "Failed", "🇩🇪DE"},
                          {"home refused",
                           {{trace, {{"/cdn-cgi/trace", ok("loc=DE")}}}},
                           "Failed (Network Connection)",
                           "🇩🇪DE"},
                          {"all refused", {}, "Failed (Network Connection)", std::nullopt},
                      });
}

TEST_F(Sites, YouTubePremium) {
    const std::string host = host_of(ep.youtube_web_base);
    auto premium = [&](Reply r) {
        return std::map<std::string, std::map<std::string, Reply>>{{host, {{"/premium", r}}}};
    };
    run_rows(
        S::YouTubePremium,
        {
            {"available", premium(ok(R"(<title>YouTube Premium</title>{"countryCode":"us"})")),
             "Yes", "🇺🇸US"},
            {"not available, region kept",
             premium(ok(R"(YouTube Premium is not available in your country {"GL":"CN"})")), "No",
             "🇨🇳CN"},
            {"404 not available", premium(page(404, "premium is not available in your region")),
             "No", std::nullopt},
            {"404 available phrase", premium(page(404, "ad-free")), "Failed", std::nullopt},
            {"no phrase", premium(ok("<span id='country-code'> de </span>")), "Failed", "🇩🇪DE"},
            {"body cut short", premium(mode(Reply::Mode::Truncated)), "Failed", std::nullopt},
            {"refused", {}, "Failed", std::nullopt},
        });
    reset();
    site(host).route("/premium", ok("ad-free"));
    check(S::YouTubePremium);
    ASSERT_EQ(site(host).requests().size(), 1u);
    EXPECT_EQ(site(host).requests()[0].target, "/premium?hl=en");
}

}  // namespace
}  // namespace unlock_test
