// Deep links reaching the real application, given at launch and handed over by a second
// instance (the subscription comes from a local HTTP server), and leaving it.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/app_process.hpp"
#include "support/http_servers.hpp"
#include "support/scratch_dir.hpp"

#include "startup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::read_file;
using tw_test::AppProcess;

using startup_test::kAppId;
using startup_test::kStartTime;
// A path segment long enough to count as a secret in logs.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

class DeepLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tw_test::Reply reply;
        reply.body = "proxies:\n  - {name: a, type: direct}\n";
        server_.route(std::string("/sub/").append(kToken), reply);
        // Debug records show the received link; they must show it masked.
        fs::create_directories(home());
        std::ofstream(home() / "pelmar.yaml") << "app_log_level: debug\n";
    }
    fs::path home() const { return data_.path() / kAppId; }
    std::string sub_url() const { return server_.url(std::string("/sub/").append(kToken)); }
    std::string link() const { return "ruruv://install-config?name=Home&url=" + sub_url(); }

    // The link reaches the import, which refuses the local subscription server without a
    // request (a web page's link must not reach local services); the import itself is
    // tested with its mediator's allowance in tests/lib.
    void expect_refused_as_local(AppProcess& app) {
        ASSERT_TRUE(app.wait_for_output("refused deep link import from ", 20s))
            << app.output() << app.errors();
        EXPECT_TRUE(server_.requests().empty());
        const std::string profiles = read_file(home() / "profiles.yaml");
        EXPECT_EQ(profiles.find("name: Home"), std::string::npos) << profiles;
        EXPECT_NE(app.output().find("received deep link: ruruv://install-config?name=***&url=***"),
                  std::string::npos)
            << app.output();
        EXPECT_EQ(app.output().find(kToken), std::string::npos) << "the token reached the log";
    }

    testsupport::ScratchDir data_;
    tw_test::HttpServer server_;
};

TEST_F(DeepLinkTest, ALinkGivenAtLaunchReachesTheImport) {
    AppProcess app(data_.path(), {link()});
    ASSERT_TRUE(app.wait_for_output("bridge ", kStartTime)) << app.errors();
    expect_refused_as_local(app);
}

TEST_F(DeepLinkTest, ALinkHandedOverBySecondInstanceReachesTheRunningOnesImport) {
    AppProcess first(data_.path());
    ASSERT_TRUE(first.wait_for_output("bridge ", kStartTime)) << first.errors();
    AppProcess second(data_.path(), {link()});
    EXPECT_EQ(second.wait_exit(kStartTime), 0) << second.errors();
    expect_refused_as_local(first);
}

// Leaving the real application: an interrupt asks the application to exit (a quit), a
// termination ends the loop without asking (the session end).
using LeavingTest = DeepLinkTest;

TEST_F(LeavingTest, InterruptQuitsCleanlyWithExitCodeZero) {
    AppProcess app(data_.path());
    ASSERT_TRUE(app.wait_for_output("应用就绪", kStartTime)) << app.output() << app.errors();
    app.signal(SIGINT);
    EXPECT_EQ(app.wait_exit(kStartTime), 0) << app.errors();
    const std::string out = app.output();
    const auto cleanup =
        out.find("Interactive cleanup complete - core stopped: true, all cleanup successful: true");
    const auto exited = out.find("Application exited");
    ASSERT_NE(cleanup, std::string::npos) << out;
    ASSERT_NE(exited, std::string::npos) << out;
    EXPECT_LT(cleanup, exited);
    // The quit ran before the loop ended: no session-end clean-up.
    EXPECT_EQ(out.find("session-ending"), std::string::npos) << out;
}

TEST_F(LeavingTest, TerminationRunsTheBoundedSessionEndCleanUp) {
    AppProcess app(data_.path());
    ASSERT_TRUE(app.wait_for_output("应用就绪", kStartTime)) << app.output() << app.errors();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(kStartTime), 0) << app.errors();
    const std::string out = app.output();
    EXPECT_NE(out.find("Unpreventable session-ending best-effort cleanup returned - core stopped: "
                       "true, all cleanup "
                       "successful: true"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Application exited"), std::string::npos) << out;
}

}  // namespace
