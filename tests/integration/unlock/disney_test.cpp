// Disney+ through the real client path: device registration, token exchange, the home
// page probe, the GraphQL refresh and the main-page fallback.
#include "fixture.hpp"

namespace unlock_test {
namespace {

using Sites_ = std::map<std::string, std::map<std::string, Reply>>;

std::string graph(std::string country, std::string supported) {
    std::string location = country.empty() ? "{}" : R"({"countryCode":")" + country + "\"}";
    std::string flag = supported.empty() ? "" : R"(,"inSupportedLocation":)" + supported;
    return R"({"extensions":{"sdk":{"session":{"location":)" + location + flag + "}}}}";
}

class Disney : public Sites {
  protected:
    const std::string api = host_of(ep.disney_plus_api_base);
    const std::string home = host_of(ep.disney_plus_home_url);
    const std::string www = host_of(ep.disney_plus_main_page_url);
    const Reply device = ok(R"({"assertion":"as:sert/ion","grant":"x"})");
    const Reply token = ok(R"({"refresh_token":"r3fresh","expires_in":1})");

    Sites_ with(Reply graphql, Reply home_page = ok("<html></html>"),
                std::optional<Reply> main_page = std::nullopt) {
        Sites_ s{
            {api, {{"/devices", device}, {"/token", token}, {"/graph/v1/device/graphql", graphql}}},
            {home, {{"/", home_page}}}};
        if (main_page) s[www]["/"] = *main_page;
        return s;
    }
};

TEST_F(Disney, Table) {
    Sites_ preview = with(ok(graph("JP", "false")), redirect("https://" + home + "/preview"));
    preview[home]["/preview"] = ok("");
    Sites_ banned_device{{api, {{"/devices", page(403, "")}}}};
    Sites_ html_device{{api, {{"/devices", page(500, "<html>error</html>")}}}};
    Sites_ forbidden = with(ok(graph("DE", "true")));
    forbidden[api]["/token"] = ok(R"({"error":"forbidden-location","refresh_token":"r"})");
    Sites_ banned_token = with(ok(graph("DE", "true")));
    banned_token[api]["/token"] = page(403, "");
    Sites_ error_page = with(ok(graph("DE", "true")));
    error_page[api]["/token"] = ok("<h1>403 ERROR</h1>");
    Sites_ no_refresh = with(ok(graph("DE", "true")));
    no_refresh[api]["/token"] = ok(R"({"access_token":"a"})");
    Sites_ cut_token = with(ok(graph("DE", "true")));
    cut_token[api]["/token"] = mode(Reply::Mode::Truncated);
    Sites_ home_refused = with(ok(graph("DE", "true")));
    home_refused.erase(home);
    Sites_ home_refused_jp = with(ok(graph("JP", "true")));
    home_refused_jp.erase(home);
    Sites_ unavailable =
        with(ok(graph("DE", "true")), redirect("https://" + home + "/unavailable/"));
    unavailable[home]["/unavailable/"] = ok("");
    Sites_ fallback_despite_flag = with(page(401, ""), ok(""), ok(R"({"region": "US"})"));
    fallback_despite_flag.erase(home);

    run_rows(
        mu::UnlockService::DisneyPlus,
        {
            {"available", with(ok(graph("DE", "true"))), "Yes", "🇩🇪DE"},
            {"soon", with(ok(graph("DE", "false"))), "Soon", "🇩🇪DE（即将上线）"},
            {"no availability flag", with(ok(graph("DE", ""))),
             "Failed (Unknown region status for DE)", std::nullopt},
            {"JP despite flag and preview", preview, "Yes", "🇯🇵JP"},
            {"jp takes the usual rules", with(ok(graph("jp", "false"))), "Soon",
             "🇯🇵jp（即将上线）"},
            {"device banned", banned_device, "No (IP Banned By Disney+)", std::nullopt},
            {"device reply html", html_device, "Failed (Cannot extract assertion)", std::nullopt},
            {"token forbidden-location", forbidden, "No (IP Banned By Disney+)", std::nullopt},
            {"token 403", banned_token, "No (IP Banned By Disney+)", std::nullopt},
            {"token 403 ERROR page", error_page, "No (IP Banned By Disney+)", std::nullopt},
            {"token without refresh token", no_refresh,
             "Failed (Cannot extract refresh token: 200 OK)", std::nullopt},
            {"token body cut short", cut_token, "Failed (Cannot read token response)",
             std::nullopt},
            {"home refused", home_refused, "No", std::nullopt},
            {"home refused, JP", home_refused_jp, "Yes", "🇯🇵JP"},
            {"home unavailable", unavailable, "No", std::nullopt},
            {"graphql 401, main page region",
             with(page(401, ""), ok(""), ok(R"(x "region":  "US" y)")), "Yes",
             "🇺🇸US (from main page)"},
            {"graphql 401, no fallback", with(page(401, ""), ok(""), ok("nothing")),
             "Failed (GraphQL: 401 Unauthorized)", std::nullopt},
            {"graphql 200 empty", with(ok("")), "Failed (GraphQL: 200 OK)", std::nullopt},
            {"graphql not json", with(ok("<html>")), "Failed (Invalid GraphQL Response)",
             std::nullopt},
            {"graphql without country", with(ok(graph("", "true"))), "No", std::nullopt},
            {"fallback not turned by the flag", fallback_despite_flag, "Yes",
             "🇺🇸US (from main page)"},
            {"api refused", {}, "Failed (Network Connection)", std::nullopt},
        });
}

TEST_F(Disney, DeepSearchSkipsMembersOfTheWrongType) {
    const std::string reply =
        R"({"a":{"countryCode":5,"list":[{"x":1},{"countryCode":"FR"}]},"b":{"inSupportedLocation":"yes","c":{"inSupportedLocation":true}}})";
    run_rows(mu::UnlockService::DisneyPlus, {{"nested", with(ok(reply)), "Yes", "🇫🇷FR"}});
}

TEST_F(Disney, RequestsCarryTheClientTokenAndTheirBodies) {
    reset();
    for (const auto& [host, routes] : with(ok(graph("DE", "true"))))
        for (const auto& [path, reply] : routes) site(host).route(path, reply);
    EXPECT_EQ(check(mu::UnlockService::DisneyPlus).status, "Yes");
    const auto requests = site(api).requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string bearer = "Bearer " + ep.disney_plus_client_token;
    EXPECT_EQ(bearer.size(), 78u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("authorization"), bearer) << r.target;
    }
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(
        requests[0].body,
        R"({"applicationRuntime":"chrome","attributes":{},"deviceFamily":"browser","deviceProfile":"windows"})");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].body,
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Atoken-exchange&latitude=0&"
              "longitude=0&platform=browser&subject_token=as%3Asert%2Fion&subject_token_type="
              "urn%3Abamtech%3Aparams%3Aoauth%3Atoken-type%3Adevice");
    EXPECT_EQ(
        requests[2].body,
        R"({"query":"mutation refreshToken($input: RefreshTokenInput!) { refreshToken(refreshToken: $input) { activeSession { sessionId } } }","variables":{"input":{"refreshToken":"r3fresh"}}})");

    reset();
    site(api).route("/devices", page(403, ""));
    check(mu::UnlockService::DisneyPlus);
    EXPECT_EQ(site(api).requests().size(), 1u) << "a banned device ends the check";
}

}  // namespace
}  // namespace unlock_test
