#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/notify/announce.hpp"
#include "lib/resolve/scheme.hpp"
#include "support/http_servers.hpp"
#include "support/log_capture.hpp"
#include "support/profiles_home.hpp"
#include "support/save_faults.hpp"

namespace {

namespace scheme = app_lib::resolve::scheme;
using core::validate::ValidationOutcome;
using scheme::ImportRequest;

// The subscriptions in a list (an import also adds the item's companion entries).
std::vector<std::string> uids(const config::profiles::IProfiles& p) {
    std::vector<std::string> out;
    if (p.items)
        for (const auto& i : *p.items)
            if (i.type == "remote") out.push_back(i.uid.value_or("<none>"));
    return out;
}
const config::prfitem::PrfItem& remote(const config::profiles::IProfiles& p, std::size_t n) {
    for (const auto& i : *p.items)
        if (i.type == "remote" && n-- == 0) return i;
    throw std::out_of_range("no such remote item");
}

std::optional<ImportRequest> parse(const std::string& link) {
    auto url = utils::url::parse(link);
    if (!url) return std::nullopt;
    return scheme::parse_url_param(*url, scheme::raw_query_of(link));
}

std::string encode_once(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == ':')
            out += "%3A";
        else if (c == '/')
            out += "%2F";
        else if (c == '%')
            out += "%25";
        else
            out += c;
    }
    return out;
}

TEST(DeepLinkParameters, AddressAndNameFromTheQuery) {
    const std::string S = "https://sub.example.test/path/list.yaml";
    const std::string E = encode_once(S);
    const std::string E2 = encode_once(E);
    struct Case {
        std::string link;
        std::optional<ImportRequest> expected;
    };
    const std::vector<Case> cases = {
        {"ruruv://x?url=" + E, ImportRequest{S, std::nullopt}},
        {"ruruv://x?url=" + E2, ImportRequest{S, std::nullopt}},
        {"RURUV://x?url=" + S, ImportRequest{S, std::nullopt}},
        {"tarnwick://x?url=" + S, ImportRequest{S, std::nullopt}},
        {"https://x?url=" + S, std::nullopt},
        // The address runs to the end of the query, its own parameters unescaped...
        {"ruruv://x?name=Home&url=" + S + "?token=1&flag=on",
         ImportRequest{S + "?token=1&flag=on", "Home"}},
        {"ruruv://x?url=" + S + "?name=a&b=c", ImportRequest{S + "?name=a&b=c", std::nullopt}},
        {"ruruv://x?url=" + S + "?token=1&name=Home&flag=on",
         ImportRequest{S + "?token=1&name=Home&flag=on", "Home"}},
        // ...but not into the link's own name: after an address without a query of its own,
        // or as the last parameter.
        {"ruruv://x?url=" + S + "&name=Home", ImportRequest{S, "Home"}},
        {"ruruv://x?url=" + E + "&name=Home", ImportRequest{S, "Home"}},
        {"ruruv://x?url=" + E + "&name=Home&flag=on", ImportRequest{S, "Home"}},
        {"ruruv://x?url=" + S + "?token=1&name=Home", ImportRequest{S + "?token=1", "Home"}},
        {"ruruv://x?url=" + S + "?token=1&name=A&name=B",
         ImportRequest{S + "?token=1&name=A", "A"}},
        {"ruruv://x?url=abc", ImportRequest{"abc", std::nullopt}},
        {"ruruv://x?myurl=" + S, ImportRequest{S, std::nullopt}},
        {"ruruv://x?url=", ImportRequest{"", std::nullopt}},
        {"ruruv://x?name=Home", std::nullopt},
        {"ruruv://x", std::nullopt},
        {"ruruv://x?name=My+List%21&url=" + S + "#frag", ImportRequest{S, "My List!"}},
        {"ruruv://x?name=&url=  " + S + "  ", ImportRequest{S, ""}},
    };
    for (const auto& c : cases) {
        auto got = parse(c.link);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.link;
        if (got) {
            EXPECT_EQ(got->url, c.expected->url) << c.link;
            EXPECT_EQ(got->name, c.expected->name) << c.link;
        }
    }
}

// What the handling told the interface and the core.
struct Record {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> notices;
    std::vector<std::string> events;  // refreshes and "profile-changed:<uid>"
    std::vector<bool> updates;
    base::Result<ValidationOutcome> outcome = ValidationOutcome::valid();
    // The subscription server of these tests is on loopback.
    bool allow_local = true;
};

class DeepLinkImport : public tw_test::ProfilesHome {
  protected:
    void SetUp() override {
        ProfilesHome::SetUp();
        tw_test::Reply reply;
        reply.body = "proxies:\n  - {name: a, type: direct}\n";
        server.route(std::string("/sub/") + kToken, reply);
    }

    void resolve(std::string param) {
        tw_test::block_on(scheme::resolve_scheme(std::move(param), recorder));
    }
    std::string sub_url() const { return server.url(std::string("/sub/") + kToken); }
    std::vector<std::pair<std::string, std::string>> notices() {
        std::lock_guard lock(record->mutex);
        return record->notices;
    }

    static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
    // Records what the handling reports and answers the configuration update.
    struct Recorder final : scheme::Mediator {
        explicit Recorder(std::shared_ptr<Record> r) : r(std::move(r)) {}
        void notice(std::string_view status, std::string message) override {
            std::lock_guard lock(r->mutex);
            r->notices.emplace_back(std::string(status), std::move(message));
        }
        void refresh(config::announce::RefreshKind kind) override {
            std::lock_guard lock(r->mutex);
            r->events.emplace_back(core::notify::announce::event_name(kind));
        }
        void send_event(std::string event, std::string payload) override {
            std::lock_guard lock(r->mutex);
            r->events.push_back(event + ":" + payload);
        }
        boost::asio::awaitable<void> refresh_timer() override { co_return; }
        boost::asio::awaitable<base::Result<ValidationOutcome>> update_config(bool force) override {
            std::lock_guard lock(r->mutex);
            r->updates.push_back(force);
            co_return r->outcome;
        }
        bool local_hosts_allowed() const override { return r->allow_local; }
        config::config::Config& configuration() override { return tw_test::own_config(); }
        std::shared_ptr<Record> r;
    };

    tw_test::HttpServer server;
    std::shared_ptr<Record> record = std::make_shared<Record>();
    Recorder recorder{record};
};

TEST_F(DeepLinkImport, TheFirstImportBecomesCurrentAndIsAppliedTheNextOnlyJoins) {
    tw_test::LogCapture log;
    // A JSON array holding the link, its address encoded once.
    resolve("[\"ruruv://install-config?name=Home&url=" + encode_once(sub_url()) + "\"]");
    auto first = committed();
    ASSERT_EQ(uids(first).size(), 1u);
    const std::string uid = uids(first).front();
    EXPECT_EQ(first.current, uid);
    EXPECT_EQ(remote(first, 0).name, "Home");
    EXPECT_EQ(remote(first, 0).url, sub_url());
    EXPECT_NE(list_file().find(uid), std::string::npos) << "saved";
    EXPECT_EQ(notices(),
              (std::vector<std::pair<std::string, std::string>>{{"import_sub_url::ok", ""}}));
    EXPECT_EQ(record->updates, std::vector<bool>{true});
    EXPECT_EQ(record->events,
              (std::vector<std::string>{"pelmar://refresh-pelmar-config", "profile-changed:" + uid,
                                        "pelmar://refresh-ruruv-config"}));
    EXPECT_TRUE(log.contains("Deep link import set current profile; refreshing core config"));

    // A current profile exists now: the second import is stored but the core is left alone.
    resolve("tarnwick://x?url=" + sub_url());
    auto second = committed();
    ASSERT_EQ(uids(second).size(), 2u);
    EXPECT_EQ(second.current, uid);
    EXPECT_EQ(record->updates.size(), 1u);
    EXPECT_EQ(record->events.back(), "profile-changed:" + uids(second).back());
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(log.contains(kToken)) << log.text();
}

TEST_F(DeepLinkImport, AReapplyThatIsNotCarriedOutOrFailsIsReportedAndTheProfileStays) {
    struct Case {
        base::Result<ValidationOutcome> outcome;
        std::pair<std::string, std::string> notice;
        std::string log;
    };
    const std::vector<Case> cases = {
        {ValidationOutcome::busy(),
         {"config_validate::error", "Configuration validation is already running"},
         "[Config] Apply config failed: Configuration validation is already running"},
        {base::fail(base::Error("apply failed", base::Error("core gone"))),
         {"update_failed", "apply failed"},
         "[Config] Apply config error: apply failed: core gone"},
    };
    for (const auto& c : cases) {
        install(config::profiles::IProfiles{});
        record->outcome = c.outcome;
        record->notices.clear();
        tw_test::LogCapture log;
        resolve("ruruv://x?url=" + sub_url());
        auto list = committed();
        ASSERT_EQ(uids(list).size(), 1u);
        EXPECT_EQ(list.current, uids(list).front());
        EXPECT_EQ(notices(), (std::vector<std::pair<std::string, std::string>>{
                                 {"import_sub_url::ok", ""}, c.notice}));
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        EXPECT_NE(record->events.back(), "pelmar://refresh-ruruv-config");
    }
}

TEST_F(DeepLinkImport, AFailedDownloadAddsNothingAndTellsTheUser) {
    tw_test::LogCapture log;
    resolve("ruruv://x?url=" + server.url(std::string("/missing/") + kToken));
    EXPECT_TRUE(uids(committed()).empty());
    auto n = notices();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].first, "import_sub_url::error");
    EXPECT_TRUE(log.contains("[Config] failed to parse profile from url: ")) << log.text();
    EXPECT_FALSE(log.contains(kToken)) << log.text();
    EXPECT_TRUE(record->updates.empty());
}

TEST_F(DeepLinkImport, AnImportWhoseOwnAppendFailsTakesBackItsCompanions) {
    // The sixth save is the profile's own file, after its five companions.
    std::atomic<int> saves{0};
    tw_test::FailingSaves faults([&](utils::help::SaveStep s) {
        if (s == utils::help::SaveStep::Rename && ++saves == 6)
            return std::make_error_code(std::errc::io_error);
        return std::error_code{};
    });
    resolve("ruruv://x?url=" + sub_url());
    EXPECT_EQ(saves, 6);
    EXPECT_TRUE(tw_test::uids(committed()).empty());
    std::vector<std::string> left;
    if (exists("profiles"))
        for (const auto& e : std::filesystem::directory_iterator(home.path() / "profiles"))
            left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
    auto n = notices();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].first, "import_sub_url::error");
    EXPECT_TRUE(record->updates.empty());
}

TEST_F(DeepLinkImport, UnusableLinksOnlyReachTheLog) {
    struct Case {
        std::string param;
        std::string log;
    };
    const std::vector<Case> cases = {
        // Too short to be unwrapped, and no URL.
        {"[ab]", "[Setup] [[Setup]] failed to parse deep link: "},
        // The cut after "[" and the first byte would split "é".
        {"[\xC3\xA9ruruv://x?url=a\"]", "[Setup] [[Setup]] Invalid string slice boundaries"},
        {"https://x?url=" + sub_url(),
         "[Config] missing url parameter in deep link: https://x?url=***"},
        {"ruruv://x?name=Home", "[Config] missing url parameter in deep link: ruruv://x?name=***"},
    };
    for (const auto& c : cases) {
        tw_test::LogCapture log;
        resolve(c.param);
        EXPECT_TRUE(log.contains(c.log)) << c.param << "\n" << log.text();
    }
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(uids(committed()).empty());
}

}  // namespace

namespace {

TEST(DeepLinkLocalHosts, LoopbackAndLinkLocalAreLocal) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"localhost", true},
        {"LOCALHOST.", true},
        {"api.localhost", true},
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"127.1", true},
        {"2130706433", true},
        {"0x7f000001", true},
        {"0.0.0.0", true},
        {"169.254.169.254", true},
        {"[::1]", true},
        {"[::]", true},
        {"[fe80::1%25eth0]", true},
        {"[febf::1]", true},
        {"[::ffff:127.0.0.1]", true},
        {"[::ffff:169.254.1.1]", true},
        {"notlocalhost", false},
        {"localhost.example", false},
        {"128.0.0.1", false},
        {"169.255.0.1", false},
        {"10.0.0.1", false},
        {"[fec0::1]", false},
        {"[2001:db8::1]", false},
        {"sub.example.test", false},
        {"[::ffff:8.8.8.8]", false},
    };
    for (const auto& [host, local] : cases) EXPECT_EQ(scheme::is_local_host(host), local) << host;
}

}  // namespace

// Without the tests' allowance: a link to a loopback service is refused before any request.
TEST_F(DeepLinkImport, ALinkToThisMachineIsRefusedWithoutARequest) {
    record->allow_local = false;
    const std::string port = std::to_string(server.port());
    for (const std::string& address : {sub_url(), "http://localhost:" + port + "/sub/" + kToken,
                                       "http://[::1]:" + port + "/sub/" + kToken}) {
        SCOPED_TRACE(address);
        record->notices.clear();
        resolve("ruruv://install-config?url=" + encode_once(address));
        auto n = notices();
        ASSERT_EQ(n.size(), 1u);
        EXPECT_EQ(n[0].first, "import_sub_url::error");
        EXPECT_NE(n[0].second.find("may not import from this machine"), std::string::npos)
            << n[0].second;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(uids(committed()).empty());
}
