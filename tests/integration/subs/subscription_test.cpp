// Subscriptions end to end: import and refresh against real local HTTP(S) servers, the
// three download routes through recording proxies, and the response-header and failure
// cases that must leave an existing item alone.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "cmd/profile.hpp"
#include "cmd/profile_import.hpp"
#include "config/prfitem_create.hpp"
#include "config/prfitem_download.hpp"
#include "feat/profile_update.hpp"
#include "support/client_env.hpp"
#include "support/http_servers.hpp"
#include "support/neighbours.hpp"
#include "support/profiles_home.hpp"
#include "support/save_faults.hpp"
#include "utils/network.hpp"

namespace net = utils::network;
using config::prfitem::PrfExtra;
using config::prfitem::PrfItem;
using config::prfitem::PrfOption;
using tw_test::block_on;
using tw_test::Reply;

namespace {

constexpr std::string_view kBody = "proxies:\n  - {name: a, type: direct}\n";
constexpr std::string_view kBody2 = "proxies: []\nproxy-groups: []\n";

Reply sub(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Reply r;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

class Subscriptions : public tw_test::ProfilesHome {
  protected:
    void SetUp() override {
        ProfilesHome::SetUp();
        // What the core was asked to run: the current profile at each regeneration.
        core.with_force =
            [this](
                bool) -> boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> {
            std::lock_guard lock(mutex);
            applied.push_back(committed().current.value_or(""));
            co_return core::validate::ValidationOutcome::valid();
        };
        // No route may reach a real proxy on this machine by accident.
        sources.mixed = [] { return dead_port; };
        sources.system = []() -> base::Result<net::SystemProxy> {
            return base::fail("no OS proxy");
        };
        announcer.notice = [this](std::string_view s, std::string m) {
            std::lock_guard lock(mutex);
            notices.emplace_back(std::string(s), std::move(m));
        };
    }
    std::expected<void, cmd::CommandFailure> import(std::string url,
                                                    std::optional<PrfOption> o = std::nullopt) {
        return block_on(cmd::profile::import_profile(profile_events.context(core), std::move(url),
                                                     std::move(o)));
    }
    base::Status refresh(const std::string& uid, std::optional<PrfOption> given = std::nullopt,
                         bool manual = true) {
        const PrfItem& it = find(uid);
        return block_on(feat::profile::perform_profile_update(tw_test::own_config(), uid, *it.url,
                                                              it.option, std::move(given), manual));
    }
    base::Result<PrfItem> download(std::string url, std::optional<PrfOption> o = std::nullopt) {
        return block_on(config::prfitem::from_url(tw_test::own_config(), std::move(url),
                                                  std::nullopt, std::nullopt, std::move(o)));
    }
    const PrfItem& find(const std::string& uid) {
        snapshot = committed();
        for (const auto& i : *snapshot.items)
            if (i.uid == uid) return i;
        throw std::runtime_error("no item " + uid);
    }
    std::string remote_uid() {
        auto list = committed();
        for (const auto& i : *list.items)
            if (i.type == "remote") return *i.uid;
        return {};
    }

    static inline std::uint16_t dead_port = tw_test::closed_port();
    std::mutex mutex;
    tw_test::TestCoreApply core;
    std::vector<std::string> applied;
    tw_test::RecordingProfileContext profile_events;
    std::vector<std::pair<std::string, std::string>> notices;
    tw_test::TestAnnouncer announcer;
    config::profiles::IProfiles snapshot;
    tw_test::HttpServer http;
    tw_test::OwnClientEnv net_env{{.timeout_unit = std::chrono::milliseconds(100)}};
    tw_test::FakeProxySources sources;
    base::ScopedInstall<net::ProxySources> installed_sources{net::proxy_sources, sources};
};

const std::vector<std::pair<std::string, std::string>> kFullHeaders = {
    {"subscription-userinfo", "upload=10; download=20; total=30; expire=40"},
    {"Content-Disposition", "attachment; filename*=UTF-8''%E8%AE%A2%E9%98%85.yaml"},
    {"profile-update-interval", "24"},
    {"profile-web-page-url", "https://Example.COM/panel?x=1"},
};

}  // namespace

TEST_F(Subscriptions, ImportOverHttpCreatesTheItemAndListsIt) {
    http.route("/api/sub", sub(std::string(kBody), kFullHeaders));
    ASSERT_TRUE(import(http.url("/api/sub?token=secret")));

    std::string uid = remote_uid();
    ASSERT_EQ(uid.size(), 12u);
    const PrfItem& it = find(uid);
    EXPECT_EQ(it.name, "订阅.yaml");
    EXPECT_EQ(it.extra, (PrfExtra{10, 20, 30, 40}));
    ASSERT_TRUE(it.option);
    EXPECT_EQ(it.option->update_interval, 1440u);
    EXPECT_EQ(it.option->allow_auto_update, true);
    EXPECT_TRUE(it.option->merge && it.option->script && it.option->rules && it.option->proxies &&
                it.option->groups);
    EXPECT_EQ(it.home, "https://example.com/panel?x=1");
    EXPECT_EQ(it.url, http.url("/api/sub?token=secret"));
    EXPECT_EQ(it.file, uid + ".yaml");
    EXPECT_EQ(home.read("profiles/" + uid + ".yaml"), kBody);
    // profiles.yaml lists it: a fresh process sees the same item, now current.
    auto reloaded = restart();
    EXPECT_EQ(reloaded.current, uid);
    ASSERT_TRUE(config::profiles::get_item(reloaded, uid));
    EXPECT_EQ((*config::profiles::get_item(reloaded, uid))->extra, (PrfExtra{10, 20, 30, 40}));
    EXPECT_EQ(profile_events.events(),
              (std::vector<std::pair<std::string, std::string>>{{"profile-changed", uid}}));
}

TEST_F(Subscriptions, OnlyTheImportThatMakesTheFirstProfileCurrentHasTheCoreRunIt) {
    http.route("/first", sub(std::string(kBody)));
    http.route("/second", sub(std::string(kBody2)));
    ASSERT_TRUE(import(http.url("/first")));
    std::string first = remote_uid();
    EXPECT_EQ(committed().current, first);
    EXPECT_EQ(applied, std::vector<std::string>{first});

    // An existing current profile stays current and the core keeps what it runs.
    ASSERT_TRUE(import(http.url("/second")));
    EXPECT_EQ(committed().current, first);
    EXPECT_EQ(applied, std::vector<std::string>{first});
}

TEST_F(Subscriptions, ImportOverHttpsThenRefreshUpdatesFiguresAndFile) {
    tw_test::TestCa ca;
    tw_test::HttpServer https{ca.issue()};
    net_env->platform = {ca.ca_file().string(), std::nullopt};
    https.route("/s", sub(std::string(kBody), kFullHeaders));
    ASSERT_TRUE(import(https.url("/s")));
    std::string uid = remote_uid();
    ASSERT_TRUE(block_on(config::profiles::patch_item_safe(tw_test::own_config(), uid, [] {
        PrfItem p;
        p.name = "mine";
        return p;
    }())));

    https.route("/s", sub(std::string(kBody2), {{"Subscription-Userinfo",
                                                 "upload=11; download=22; total=33; expire=44"}}));
    ASSERT_TRUE(refresh(uid));
    const PrfItem& it = find(uid);
    EXPECT_EQ(it.name, "mine");                       // the user's name stays
    EXPECT_EQ(it.extra, (PrfExtra{11, 22, 33, 44}));  // figures replaced
    EXPECT_EQ(it.home, std::nullopt);                 // no web page header any more
    EXPECT_EQ(it.option->update_interval, 1440u);     // stored interval kept
    EXPECT_EQ(home.read("profiles/" + uid + ".yaml"), kBody2);
    EXPECT_EQ((*config::profiles::get_item(restart(), uid))->extra, (PrfExtra{11, 22, 33, 44}));
    EXPECT_TRUE(notices.empty());  // the configured route worked
}

TEST_F(Subscriptions, RoutesAreTakenAndFallBackInOrder) {
    http.route("/sub", sub(std::string(kBody)));
    ASSERT_TRUE(import(http.url("/sub")));
    std::string uid = remote_uid();

    // The stored URL now points at an address nothing listens on directly; each proxy
    // knows where the subscription really is.
    std::string unreachable = fmt::format("127.0.0.1:{}", tw_test::closed_port());
    tw_test::ForwardProxy core, system;
    core.map(unreachable, http.port());
    system.map(unreachable, http.port());
    ASSERT_TRUE(block_on(config::profiles::patch_item_safe(tw_test::own_config(), uid, [&] {
        PrfItem p;
        p.url = "http://" + unreachable + "/sub";
        return p;
    }())));
    sources.system = [&]() -> base::Result<net::SystemProxy> {
        return net::SystemProxy{"127.0.0.1", system.port(), true};
    };

    // Direct fails, the core's proxy works.
    sources.mixed = [&] { return core.port(); };
    ASSERT_TRUE(refresh(uid));
    EXPECT_EQ(core.log(), std::vector<std::string>{"GET http://" + unreachable + "/sub"});
    EXPECT_TRUE(system.log().empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (std::pair<std::string, std::string>{"update_with_ruruv_proxy", "sub"}));

    // Direct and the core's proxy fail, the system proxy works: the same notice.
    sources.mixed = [] { return dead_port; };
    ASSERT_TRUE(refresh(uid));
    EXPECT_EQ(system.log().size(), 1u);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].first, "update_with_ruruv_proxy");

    // Every route fails: one notice naming the profile, and a masked message.
    sources.system = []() -> base::Result<net::SystemProxy> { return base::fail("off"); };
    std::string before = list_file();
    auto st = refresh(uid);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "failed to fetch remote profile");
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[2],
              (std::pair<std::string, std::string>{"update_failed_even_with_ruruv",
                                                   "sub - failed to fetch remote profile"}));
    EXPECT_EQ(list_file(), before);
    EXPECT_FALSE(refresh(uid, std::nullopt, false));
    EXPECT_EQ(notices.size(), 3u);  // an automatic update tells nobody
}

TEST_F(Subscriptions, ImportOptionsPickTheRoute) {
    http.route("/sub", sub(std::string(kBody)));
    tw_test::ForwardProxy core, system;
    sources.mixed = [&] { return core.port(); };
    sources.system = [&]() -> base::Result<net::SystemProxy> {
        return net::SystemProxy{"127.0.0.1", system.port(), true};
    };
    PrfOption both;
    both.self_proxy = true;
    both.with_proxy = true;
    both.user_agent = "tarnwick-test-agent/1";
    auto a = download(http.url("/sub"), both);
    ASSERT_TRUE(a) << a.error().chained();
    EXPECT_EQ(core.log().size(), 1u);
    EXPECT_EQ(a->option->user_agent, std::nullopt);  // request settings are not stored
    EXPECT_EQ(http.requests().back().header("user-agent"), "tarnwick-test-agent/1");

    PrfOption sys;
    sys.with_proxy = true;
    ASSERT_TRUE(download(http.url("/sub"), sys));
    EXPECT_EQ(system.log().size(), 1u);
    EXPECT_EQ(core.log().size(), 1u);
}

struct HeaderCase {
    std::string name;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<PrfExtra> extra;
    std::string item_name;
    std::optional<std::uint64_t> interval;
    std::optional<std::string> home;
};

std::vector<HeaderCase> response_header_cases() {
    return {
        {"no headers", "/dir/sub.yaml", {}, std::nullopt, "sub.yaml", std::nullopt, std::nullopt},
        {"one figure",
         "/s",
         {{"subscription-userinfo", "upload=10"}},
         PrfExtra{10, 0, 0, 0},
         "s",
         {},
         {}},
        {"prefixed name",
         "/s",
         {{"X-SUBSCRIPTION-USERINFO", "total=5"}},
         PrfExtra{0, 0, 5, 0},
         "s",
         {},
         {}},
        {"prefix without hyphen",
         "/s",
         {{"xsubscription-userinfo", "total=5"}},
         std::nullopt,
         "s",
         {},
         {}},
        {"first usage header wins",
         "/s",
         {{"subscription-userinfo", "upload=1"}, {"x-subscription-userinfo", "upload=2"}},
         PrfExtra{1, 0, 0, 0},
         "s",
         {},
         {}},
        {"overflowing figure",
         "/s",
         {{"subscription-userinfo", "upload=18446744073709551616; download=18446744073709551615"}},
         PrfExtra{0, 18446744073709551615u, 0, 0},
         "s",
         {},
         {}},
        {"malformed figures",
         "/s",
         {{"subscription-userinfo", "upload=abc; upload=+7; total=-1; expire=1e3"}},
         PrfExtra{7, 0, 0, 0},
         "s",
         {},
         {}},
        {"not text",
         "/s",
         {{"subscription-userinfo", "upload=1; download=2\x80"}},
         PrfExtra{0, 0, 0, 0},
         "s",
         {},
         {}},
        {"interval in hours", "/s", {{"profile-update-interval", "+12"}}, {}, "s", 720u, {}},
        {"interval with unit", "/s", {{"profile-update-interval", "24h"}}, {}, "s", {}, {}},
        {"overflowing interval",
         "/s",
         {{"profile-update-interval", "99999999999999999999"}},
         {},
         "s",
         {},
         {}},
        {"RFC 5987 name",
         "/s",
         {{"Content-Disposition", "attachment; filename*=utf-8''my%20sub%E2%9C%93.yaml"}},
         {},
         "my sub\xE2\x9C\x93.yaml",
         {},
         {}},
        {"quoted name",
         "/s",
         {{"Content-Disposition", "attachment; filename=\"my sub.yaml\""}},
         {},
         "my sub.yaml",
         {},
         {}},
        {"extended name wins",
         "/s",
         {{"Content-Disposition",
           "attachment; filename=\"plain.yaml\"; filename*=UTF-8''ext.yaml"}},
         {},
         "ext.yaml",
         {},
         {}},
        {"extended name not UTF-8",
         "/s",
         {{"Content-Disposition", "attachment; filename*=UTF-8''%FF.yaml"}},
         {},
         "",
         {},
         {}},
        {"disposition without name",
         "/s",
         {{"Content-Disposition", "attachment"}},
         {},
         "Remote File",
         {},
         {}},
        {"URL ending in a slash", "/dir/", {}, {}, "", {}, {}},
        // Names the server chooses are shown: no controls, no path parts, a bounded length.
        {"path parts and controls in a plain name",
         "/s",
         {{"Content-Disposition", "attachment; filename=\"../../tmp/evil\x1b[31m\x7f\tred.yaml\""}},
         {},
         "evil[31mred.yaml",
         {},
         {}},
        {"escaped separators, NUL, C1 and bidirectional controls",
         "/s",
         {{"Content-Disposition",
           "attachment; "
           "filename*=UTF-8''..%2F..%5Cetc%00%C2%9B%E2%80%AEpw%E2%81%A6%E2%80%A8.yaml"}},
         {},
         "etcpw.yaml",
         {},
         {}},
        {"a name that is only a path",
         "/s",
         {{"Content-Disposition", "attachment; filename=a/.."}},
         {},
         "",
         {},
         {}},
        {"long plain name",
         "/s",
         {{"Content-Disposition",
           "attachment; filename=\"../../tmp/evil\x1b[31m" + std::string(60000, 'A') + "\""}},
         {},
         "evil[31m" + std::string(247, 'A'),
         {},
         {}},
        {"long extended name cut between characters",
         "/s",
         {{"Content-Disposition", "attachment; filename*=UTF-8''a" +
                                      [] {
                                          std::string s;
                                          for (int i = 0; i < 6666; ++i) s += "%E8%AE%A2";
                                          return s;
                                      }()}},
         {},
         "a" +
             [] {
                 std::string s;
                 for (int i = 0; i < 84; ++i) s += "\xE8\xAE\xA2";
                 return s;
             }(),
         {},
         {}},
        {"URL piece with escaped separators and controls",
         "/dir/a%2Fb%1B%0A.yaml",
         {},
         {},
         "b.yaml",
         {},
         {}},
        {"ftp web page", "/s", {{"profile-web-page-url", "ftp://example.com/"}}, {}, "s", {}, {}},
        {"web page kept whole",
         "/s",
         {{"profile-web-page-url", "https://example.com/a b?q=1#f"}},
         {},
         "s",
         {},
         "https://example.com/a%20b?q=1#f"},
    };
}

TEST_F(Subscriptions, ResponseHeaderCases) {
    for (const auto& c : response_header_cases()) {
        http.route(c.path, sub(std::string(kBody), c.headers));
        auto r = download(http.url(c.path));
        ASSERT_TRUE(r) << c.name << ": " << r.error().chained();
        EXPECT_EQ(r->extra, c.extra) << c.name;
        EXPECT_EQ(r->name, c.item_name) << c.name;
        EXPECT_EQ(r->option->update_interval, c.interval) << c.name;
        EXPECT_EQ(r->home, c.home) << c.name;
    }
    // A stored interval is never replaced by the header.
    PrfOption thirty;
    thirty.update_interval = 30;
    http.route("/i", sub(std::string(kBody), {{"profile-update-interval", "24"}}));
    EXPECT_EQ(download(http.url("/i"), thirty)->option->update_interval, 30u);
}

TEST_F(Subscriptions, FailuresLeaveTheExistingItemAndFileUntouched) {
    http.route("/sub", sub(std::string(kBody), kFullHeaders));
    ASSERT_TRUE(import(http.url("/sub")));
    std::string uid = remote_uid();
    PrfItem item_before = find(uid);
    std::string list_before = list_file();
    std::string file_before = home.read("profiles/" + uid + ".yaml");

    tw_test::TestCa ca;
    tw_test::HttpServer untrusted{
        ca.issue()};  // neither the platform nor the built-in roots know this CA
    untrusted.route("/sub", sub(std::string(kBody)));

    Reply missing;
    missing.status = 404;
    missing.reason = "Not Found";
    Reply slow = sub(std::string(kBody));
    slow.mode = Reply::Mode::StallHeaders;
    Reply truncated = sub(std::string(4000, '#'));
    truncated.mode = Reply::Mode::Truncated;
    struct Case {
        std::string name;
        std::string url;
        std::string message;
        std::string in_chain;
    };
    auto route = [&](std::string path, Reply r) {
        http.route(path, std::move(r));
        return http.url(path);
    };
    const std::vector<Case> cases = {
        {"404", route("/404", missing), "failed to fetch remote profile with status 404 Not Found",
         ""},
        {"TLS failure", untrusted.url("/sub"), "failed to fetch remote profile",
         "static webpki roots fallback failed after platform TLS verifier failed"},
        {"time-out", route("/slow", slow), "failed to fetch remote profile", "Request failed"},
        {"truncated", route("/cut", truncated), "failed to fetch remote profile",
         "Failed to read response body"},
        {"oversize body", route("/big", sub(std::string(net::kResponseBodyCap + 1, '#'))),
         "failed to fetch remote profile", "Failed to read response body"},
        {"not YAML", route("/bad", sub("proxies: [\n")), "the remote profile data is invalid yaml",
         ""},
        {"empty body", route("/empty", sub("")), "the remote profile data is invalid yaml", ""},
        {"list root", route("/list", sub("- proxies\n")), "the remote profile data is invalid yaml",
         ""},
        {"two documents", route("/two", sub("proxies: []\n---\nproxies: []\n")),
         "the remote profile data is invalid yaml", ""},
        {"no proxies", route("/np", sub("rules: []\n")),
         "profile does not contain `proxies` or `proxy-providers`", ""},
    };
    for (const auto& c : cases) {
        // Only the stalled server needs a short limit; the others get room on a loaded machine.
        PrfOption quick;
        quick.timeout_seconds = c.name == "time-out" ? 3 : 100;  // 0.3 s or 10 s in test units
        auto direct = download(c.url, quick);
        ASSERT_FALSE(direct) << c.name;
        EXPECT_EQ(direct.error().message(), c.message)
            << c.name << ": " << direct.error().chained();
        EXPECT_NE(direct.error().chained().find(c.in_chain), std::string::npos)
            << c.name << ": " << direct.error().chained();

        ASSERT_TRUE(block_on(config::profiles::patch_item_safe(tw_test::own_config(), uid, [&] {
            PrfItem p;
            p.url = c.url;
            return p;
        }())));
        list_before = list_file();
        EXPECT_FALSE(refresh(uid, quick, false)) << c.name;
        PrfItem after = find(uid);
        EXPECT_EQ(after.extra, item_before.extra) << c.name;
        EXPECT_EQ(after.updated, item_before.updated) << c.name;
        EXPECT_EQ(list_file(), list_before) << c.name;
        EXPECT_EQ(home.read("profiles/" + uid + ".yaml"), file_before) << c.name;
    }
}

// Names in the profiles directory.
std::vector<std::string> profile_files(const std::filesystem::path& home) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(home / "profiles"))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Subscriptions, AnImportAddsItsItemAndItsFiveCompanionsOrNone) {
    http.route("/sub", sub(std::string(kBody)));
    ASSERT_TRUE(import(http.url("/sub")));
    const auto items_before = tw_test::uids(committed());
    const auto files_before = profile_files(home.path());
    const std::string list_before = list_file();
    ASSERT_EQ(items_before.size(), 6u);

    // The saves of one import: five companion files, then the profile's own.
    struct Case {
        std::string name;
        int failing_save;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the profile's own append", 6, "failed to write to file \"R"},
        {"the third companion", 3, "failed to write to file \"r"},
    };
    for (const auto& c : cases) {
        std::atomic<int> creates{0};
        tw_test::FailingSaves faults([&](utils::help::SaveStep s) {
            if (s == utils::help::SaveStep::Rename && ++creates == c.failing_save)
                return std::make_error_code(std::errc::io_error);
            return std::error_code{};
        });
        auto r = import(http.url("/sub"));
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().detail.find(c.message), std::string::npos)
            << c.name << ": " << r.error().detail;
        EXPECT_EQ(creates, c.failing_save) << c.name;
        EXPECT_EQ(tw_test::uids(committed()), items_before) << c.name;
        EXPECT_EQ(profile_files(home.path()), files_before) << c.name;
        EXPECT_EQ(list_file(), list_before) << c.name;
    }
    EXPECT_EQ(profile_events.events().size(), 1u);
}

TEST_F(Subscriptions, ImportFailuresAndUrlRules) {
    auto bad = import("ftp://example.com/sub");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "PROFILE_IMPORT_FAILED");
    EXPECT_TRUE(bad.error().detail.starts_with(
        "导入订阅失败: failed to parse subscription URL: unsupported scheme"))
        << bad.error().detail;
    auto list = committed();
    EXPECT_TRUE(!list.items || list.items->empty());
    EXPECT_TRUE(profile_events.events().empty());

    auto u = config::prfitem::parse_subscription_url("http://h/api/sub&token=ab c&flag&x=%41");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->to_string(), "http://h/api/sub?token=ab+c&flag=&x=A");
    auto kept = config::prfitem::parse_subscription_url("http://h/a&b?q=1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->to_string(), "http://h/a&b?q=1");
    auto unparsable = config::prfitem::parse_subscription_url(
        "http://exa mple.com:99999/a-very-long-secret-path-token");
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().message().find("a-very-long-secret-path-token"),
              std::string::npos);
}

TEST(SubscriptionText, LegacyTlsHint) {
    base::Error legacy = base::Error("tlsv1 alert protocol version")
                             .context("Request failed")
                             .context(
                                 "Subscription server uses legacy TLS; only TLS 1.2/1.3 is "
                                 "supported. TLS 1.0/1.1 is insecure")
                             .context("failed to fetch remote profile");
    EXPECT_EQ(cmd::profile::tls_legacy_hint(legacy),
              "Subscription server uses legacy TLS; only TLS 1.2/1.3 is supported. TLS 1.0/1.1 is "
              "insecure");
    base::Error plain = base::Error("boom").context("failed to fetch remote profile");
    EXPECT_EQ(cmd::profile::tls_legacy_hint(plain),
              "导入订阅失败: failed to fetch remote profile: boom");
}

TEST(SubscriptionText, HeaderParams) {
    using config::prfitem::header_param_number;
    using config::prfitem::header_param_text;
    EXPECT_EQ(header_param_text(" a=1 ;\xE3\x80\x80"
                                "b= 2 ",
                                "b"),
              " 2");
    EXPECT_EQ(header_param_text("A=1", "a"), std::nullopt);
    EXPECT_EQ(header_param_text("flag; a=", "a"), "");
    EXPECT_EQ(header_param_number("a=; a=x; a=+3", "a"), 3u);
    EXPECT_EQ(header_param_number("a=18446744073709551616", "a"), std::nullopt);
}

TEST_F(Subscriptions, ImportFromALegacyTlsServerShowsTheLegacyHint) {
    tw_test::TestCa ca;
    tw_test::HttpServer legacy{ca.issue(), true};
    legacy.route("/sub", sub(std::string(kBody)));
    net_env->platform = {ca.ca_file().string(), std::nullopt};
    auto r = import(legacy.url("/sub"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "PROFILE_IMPORT_FAILED");
    EXPECT_EQ(r.error().detail,
              "Subscription server uses legacy TLS; only TLS 1.2/1.3 is supported. TLS 1.0/1.1 is "
              "insecure");
    EXPECT_TRUE(profile_events.events().empty());
}
