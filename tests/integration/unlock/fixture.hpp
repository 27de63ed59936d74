// The services' sites for the media-unlock checks: one local TLS server per host name with
// a certificate of the test CA, reached through a forward proxy that stands where the
// core's mixed port would be, and the real check client pointed at that proxy.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "cmd/media_unlock_checker.hpp"
#include "media_unlock/checks.hpp"
#include "media_unlock/lib.hpp"
#include "media_unlock/utils.hpp"
#include "support/async.hpp"
#include "support/client_env.hpp"
#include "support/http_servers.hpp"
#include "utils/check_client.hpp"
#include "utils/network.hpp"

namespace unlock_test {

namespace mu = tarnwick_media_unlock;
using mu::types::UnlockItem;
using tw_test::Reply;

// The addresses the client calls, which the tests point at their local sites.
inline const auto& ep = mu::endpoints();

inline std::string host_of(std::string_view url) {
    url.remove_prefix(url.find("://") + 3);
    return std::string(url.substr(0, url.find_first_of("/?")));
}

inline Reply page(unsigned status, std::string body,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    Reply r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Status";
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}
inline Reply ok(std::string body) {
    return page(200, std::move(body));
}
inline Reply redirect(std::string to) {
    return page(302, "", {{"Location", std::move(to)}});
}
inline Reply mode(Reply::Mode m, unsigned status = 200) {
    Reply r = page(status, std::string(64, 'x'));
    r.mode = m;
    return r;
}

// One row of a service's table: what its sites answer, and the item it must give.
struct Row {
    std::string what;
    std::map<std::string, std::map<std::string, Reply>> sites;  // host -> path -> reply
    std::string status;
    std::optional<std::string> region;
};

class Sites : public ::testing::Test {
  protected:
    void SetUp() override {
        net_env.emplace(
            utils::network::ClientEnv{.platform = {ca.ca_file().string(), std::nullopt}});
        reset();
    }
    void TearDown() override { net_env.reset(); }

    // Fresh sites and a fresh client (no cookies); every service host refuses until a test
    // serves it.
    void reset() {
        servers.clear();
        const auto& ep = mu::endpoints();
        for (const auto* url :
             {&ep.bilibili_api_base, &ep.chatgpt_web_base, &ep.chatgpt_api_base,
              &ep.claude_web_base, &ep.gemini_home_url, &ep.muse_trace_base, &ep.muse_home_url,
              &ep.youtube_web_base, &ep.bahamut_web_base, &ep.netflix_speedtest_base,
              &ep.netflix_web_base, &ep.disney_plus_api_base, &ep.disney_plus_home_url,
              &ep.disney_plus_main_page_url, &ep.prime_video_home_url, &ep.spotify_web_base,
              &ep.tiktok_web_base})
            refuse(host_of(*url));
        refuse(ep.muse_signin_host);
        refuse("nowhere.invalid");
        client = new_client();
    }

    std::shared_ptr<mu::CheckClient> new_client() {
        auto built =
            utils::network::build_check_client(cmd::media_unlock_checker::proxy_url(proxy.port()),
                                               std::string(cmd::media_unlock_checker::kUserAgent));
        EXPECT_TRUE(built);
        return built ? *built : nullptr;
    }

    // The server of a host (made on first use), reached through the proxy on port 443.
    tw_test::HttpServer& site(const std::string& host) {
        auto& s = servers[host];
        if (!s) s = std::make_unique<tw_test::HttpServer>(ca.issue({host}));
        proxy.map(host + ":443", s->port());
        return *s;
    }
    void refuse(const std::string& host) { proxy.map(host + ":443", tw_test::closed_port()); }

    UnlockItem check(mu::UnlockService service) {
        return tw_test::block_on(mu::check_service(*client, service));
    }

    // Each row on fresh sites; the item's name, status and region must match.
    void run_rows(mu::UnlockService service, const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            reset();
            for (const auto& [host, routes] : row.sites) {
                auto& server = site(host);
                for (const auto& [path, reply] : routes) server.route(path, reply);
            }
            const auto item = check(service);
            EXPECT_EQ(item.name, mu::types::display_name(service)) << row.what;
            EXPECT_EQ(item.status, row.status) << row.what;
            EXPECT_EQ(item.region, row.region) << row.what;
            EXPECT_TRUE(item.check_time) << row.what;
        }
    }

    tw_test::TestCa ca;
    std::optional<tw_test::OwnClientEnv> net_env;
    tw_test::ForwardProxy proxy;
    std::map<std::string, std::unique_ptr<tw_test::HttpServer>> servers;
    std::shared_ptr<mu::CheckClient> client;
};

}  // namespace unlock_test
