// Servers that try to take more than a backup needs: the password over plain HTTP before it
// is asked for, a redirect to another server, silence, and a body past the download limit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "cmd/webdav.hpp"
#include "core/webdav.hpp"
#include "feat/backup.hpp"
#include "support/async.hpp"
#include "support/client_env.hpp"
#include "support/effects.hpp"
#include "support/http_servers.hpp"
#include "support/neighbours.hpp"
#include "support/own_components.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHostileUser = "alice";
constexpr std::string_view kHostilePassword = "pw-Never-In-Clear";
const std::string kEmptyListing = "<d:multistatus xmlns:d=\"DAV:\"/>";

class HostileDav : public ::testing::Test {
  protected:
    void SetUp() override {
        tw_test::renew_config();
        core::backup::reset_client_cache();
        home_.write("config.yaml", "mode: rule\n");
        home_.write("profiles.yaml", "items: []\n");
    }
    void TearDown() override { core::backup::reset_client_cache(); }

    void configure(const std::string& url) {
        auto saved = tw_test::block_on(
            cmd::webdav::save_webdav_config({tw_test::own_config()}, url, std::string(kHostileUser),
                                            std::string(kHostilePassword)));
        ASSERT_TRUE(saved.has_value()) << saved.error().detail;
    }
    static std::string basic() {
        return "Basic " +
               base::text::base64_encode(fmt::format("{}:{}", kHostileUser, kHostilePassword));
    }
    static int with_credentials(const tw_test::HttpServer& server) {
        int n = 0;
        for (const auto& r : server.requests()) n += r.header("Authorization").has_value();
        return n;
    }

    tw_test::TempAppHome home_;
    tw_test::TestManager manager_;
    tw_test::TestEffects effects_;
    tw_test::OwnClientEnv net_env;
};

TEST_F(HostileDav, OverHttpThePasswordGoesOnlyInAnswerToAChallenge) {
    // A server that never asks gets no credentials at all.
    tw_test::HttpServer open;
    open.route("/dav/tarnwick-backup", {405, "Method Not Allowed", {}, ""});
    open.route("/dav/tarnwick-backup/", {207, "Multi-Status", {}, kEmptyListing});
    configure(open.url("/dav"));
    ASSERT_TRUE(
        tw_test::block_on(feat::backup::list_webdav_backup(tw_test::own_config())).has_value());
    EXPECT_EQ(open.requests().size(), 2u);
    EXPECT_EQ(with_credentials(open), 0);

    // One that challenges: the first request goes without, the answer to the challenge with.
    tw_test::HttpServer asking;
    asking.route("/dav/tarnwick-backup",
                 {401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"dav\""}}, ""});
    configure(asking.url("/dav"));
    auto refused = tw_test::block_on(feat::backup::list_webdav_backup(tw_test::own_config()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("401"), std::string::npos)
        << refused.error().message();
    const auto seen = asking.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(seen[1].header("Authorization"), basic());
    EXPECT_EQ(refused.error().chained().find(kHostilePassword), std::string::npos);

    // A challenge of another scheme is not answered with Basic credentials.
    tw_test::HttpServer digest;
    digest.route(
        "/dav/tarnwick-backup",
        {401, "Unauthorized", {{"WWW-Authenticate", "Digest realm=\"dav\", nonce=\"1\""}}, ""});
    configure(digest.url("/dav"));
    ASSERT_FALSE(
        tw_test::block_on(feat::backup::list_webdav_backup(tw_test::own_config())).has_value());
    EXPECT_EQ(digest.requests().size(), 1u);
    EXPECT_EQ(with_credentials(digest), 0);
}

TEST_F(HostileDav, OverHttpsThePasswordGoesFromTheFirstRequest) {
    tw_test::TestCa ca;
    tw_test::HttpServer server(ca.issue());
    server.route("/dav/tarnwick-backup", {405, "Method Not Allowed", {}, ""});
    server.route("/dav/tarnwick-backup/", {207, "Multi-Status", {}, kEmptyListing});
    net_env->platform = {ca.ca_file().string(), std::nullopt};
    configure(server.url("/dav"));
    ASSERT_TRUE(
        tw_test::block_on(feat::backup::list_webdav_backup(tw_test::own_config())).has_value());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) EXPECT_EQ(r.header("Authorization"), basic()) << r.method;
}

TEST_F(HostileDav, RedirectsAreFollowedOnlyOnTheConfiguredServer) {
    tw_test::HttpServer dav;
    tw_test::HttpServer elsewhere;
    elsewhere.route("/dav/tarnwick-backup/", {207, "Multi-Status", {}, kEmptyListing});
    elsewhere.route("/dav/tarnwick-backup/a.zip", {200, "OK", {}, "PK"});
    dav.route("/dav/tarnwick-backup", {405, "Method Not Allowed", {}, ""});
    dav.route("/dav/tarnwick-backup/",
              {301, "Moved", {{"Location", elsewhere.url("/dav/tarnwick-backup/")}}, ""});
    dav.route("/dav/tarnwick-backup/a.zip",
              {302, "Found", {{"Location", elsewhere.url("/dav/tarnwick-backup/a.zip")}}, ""});
    configure(dav.url("/dav"));

    auto listed = tw_test::block_on(feat::backup::list_webdav_backup(tw_test::own_config()));
    ASSERT_FALSE(listed.has_value());
    EXPECT_NE(listed.error().message().find("refused a redirect to another server"),
              std::string::npos)
        << listed.error().message();
    auto restored = tw_test::block_on(
        feat::backup::restore_webdav_backup(effects_.over(manager_.manager), "a.zip"));
    ASSERT_FALSE(restored.has_value());
    EXPECT_NE(restored.error().message().find("refused a redirect to another server"),
              std::string::npos)
        << restored.error().message();
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_FALSE(fs::exists(home_.path() / "a.zip"));

    // On the same server, with the method kept.
    dav.route("/dav/tarnwick-backup/", {307, "Temporary Redirect", {{"Location", "/moved/"}}, ""});
    dav.route("/moved/", {207, "Multi-Status", {}, kEmptyListing});
    auto moved = tw_test::block_on(feat::backup::list_webdav_backup(tw_test::own_config()));
    ASSERT_TRUE(moved.has_value()) << moved.error().chained();
    EXPECT_EQ(dav.requests().back().method, "PROPFIND");
    EXPECT_EQ(dav.requests().back().target, "/moved/");
}

TEST_F(HostileDav, ASilentServerEndsTheWholeOperationAtItsDeadline) {
    net_env->timeout_unit = std::chrono::milliseconds(2);  // 300 "seconds": 0.6 s
    tw_test::HttpServer dav;
    dav.route("/dav/tarnwick-backup", {405, "Method Not Allowed", {}, ""});
    tw_test::Reply stall{200, "OK", {}, std::string(4096, 'x')};
    stall.mode = tw_test::Reply::Mode::StallBody;
    dav.route("/dav/tarnwick-backup/slow.zip", stall);
    // A redirect on the way does not start the time again.
    dav.route("/dav/tarnwick-backup/hop.zip",
              {302, "Found", {{"Location", "/dav/tarnwick-backup/slow.zip"}}, ""});
    configure(dav.url("/dav"));
    for (const char* name : {"slow.zip", "hop.zip"}) {
        SCOPED_TRACE(name);
        const fs::path target = home_.path() / name;
        auto got = tw_test::block_on(core::backup::download(tw_test::own_config(), name, target));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), "deadline has elapsed");
        EXPECT_FALSE(fs::exists(target)) << "a cut download is not left behind";
    }
}

// A server in a child process that sends 1.2 GB, announced or not.
class BigBodyServer {
  public:
    BigBodyServer() {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execlp("python3", "python3", "-c", kScript, static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(out[1]);
        FILE* f = ::fdopen(out[0], "r");
        if (f != nullptr && std::fscanf(f, "%hu", &port_) != 1) port_ = 0;
        if (f != nullptr) std::fclose(f);
    }
    ~BigBodyServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string url(std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}{}", port_, path);
    }
    std::uint16_t port() const { return port_; }

  private:
    static constexpr const char* kScript = R"(
import http.server, socketserver, sys
TOTAL = 1200 * 1000 * 1000
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *a): pass
    def do_MKCOL(self):
        self.send_response(405); self.send_header("Content-Length", "0"); self.end_headers()
    def do_GET(self):
        self.send_response(200)
        if self.path.endswith("/announced.zip"):
            self.send_header("Content-Length", str(TOTAL)); self.end_headers()
        else:
            self.end_headers()
        chunk = b"\0" * (1 << 20)
        try:
            for _ in range(TOTAL // len(chunk)): self.wfile.write(chunk)
        except Exception:
            pass
class S(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

std::uint64_t status_kib(std::string_view key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
    return 0;
}

TEST_F(HostileDav, ABodyPastTheLimitIsRefusedAsItArrivesWithTheLimitsOwnMessage) {
    BigBodyServer server;
    ASSERT_NE(server.port(), 0) << "python3 did not start";
    configure(server.url("/dav"));
    // The announced length meets the real limit before a byte is written; the streamed body
    // is written as it arrives, so a smaller limit keeps the test off a full disk.
    struct Case {
        const char* name;
        std::uint64_t limit;
        const char* message;
    };
    for (const Case& c : {
             Case{"announced.zip", core::backup::kMaxDownloadBytes,
                  "the server's reply is larger than the 1 GiB limit"},
             Case{"streamed.zip", 64ull << 20,
                  "the server's reply is larger than the 64 MiB limit"},
         }) {
        SCOPED_TRACE(c.name);
        const std::uint64_t rss_before = status_kib("VmRSS:");
        // The peak is counted from here.
        std::ofstream("/proc/self/clear_refs") << "5";
        const fs::path target = home_.path() / c.name;
        auto got = tw_test::block_on(
            core::backup::download(tw_test::own_config(), c.name, target, c.limit));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), c.message) << got.error().chained();
        EXPECT_FALSE(fs::exists(target));
        const std::uint64_t peak = status_kib("VmHWM:");
        EXPECT_LT(peak, rss_before + std::min<std::uint64_t>(c.limit, 64ull << 20) / 1024 / 2)
            << "the body was held in memory";
    }
}

}  // namespace
