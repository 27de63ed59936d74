// Deep links reaching the real application, given at launch and handed over by a second
// instance (the subscription comes from a local HTTP server), and leaving it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/app_process.hpp"
#include "support/http_servers.hpp"
#include "support/scratch_dir.hpp"
#include "utils/help_scheme.hpp"

#include "startup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tw_test::AppProcess;
using tw_test::read_file;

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
    void expect_refused_as_local(AppProcess& app, const std::string& scheme = "ruruv") {
        ASSERT_TRUE(app.wait_for_output("refused deep link import from ", 20s))
            << app.output() << app.errors();
        EXPECT_TRUE(server_.requests().empty());
        const std::string profiles = read_file(home() / "profiles.yaml");
        EXPECT_EQ(profiles.find("name: Home"), std::string::npos) << profiles;
        EXPECT_NE(app.output().find("received deep link: " + scheme +
                                    "://install-config?name=***&url=***"),
                  std::string::npos)
            << app.output();
        EXPECT_EQ(app.output().find(kToken), std::string::npos) << "the token reached the log";
    }

    tw_test::ScratchDir data_;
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

// Runs a program (looked up in PATH) with exactly `env`; its exit status, -1 when it did not
// start or end normally.
int run_with(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = args;
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The desktop's own way to a running instance: the handler's entry registered with xdg-mime
// in the test's own places, and xdg-open, with no desktop environment to hand the link to,
// falling back to the entry's Exec line, which starts a second instance that hands the link
// over.
TEST_F(DeepLinkTest, XdgOpenOfATarnwickLinkReachesTheRunningInstance) {
    if (run_with({"sh", "-c", "command -v xdg-open && command -v xdg-mime"},
                 {{"PATH", "/usr/bin:/bin"}}) != 0)
        GTEST_SKIP() << "xdg-utils is not installed (scripts/deps installs it)";
    AppProcess first(data_.path());
    ASSERT_TRUE(first.wait_for_output("bridge ", kStartTime)) << first.errors();

    const fs::path share = data_.path() / "handler-share";
    const fs::path config = data_.path() / "handler-config";
    fs::create_directories(share / "applications");
    fs::create_directories(config);
    const fs::path entry = share / "applications" / std::string(utils::help::kSchemeDesktopFile);
    std::ofstream(entry) << utils::help::scheme_desktop_entry(tw_test::tarnwick_executable());
    // xdg-open's generic fallback needs only a display's name, never the display itself; no
    // desktop environment may take the link instead.
    auto env = tw_test::app_environment(
        data_.path(), {{"XDG_CONFIG_HOME", config.string()},
                       {"XDG_DATA_DIRS", share.string() + ":/usr/local/share:/usr/share"},
                       {"DISPLAY", ":tarnwick-test-none"}});
    for (const char* k : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                          "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
        env.erase(k);
    if (run_with({"sh", "-c", "command -v desktop-file-validate"}, env) == 0) {
        EXPECT_EQ(run_with({"desktop-file-validate", entry.string()}, env), 0);
    }
    ASSERT_EQ(run_with({"xdg-mime", "default", std::string(utils::help::kSchemeDesktopFile),
                        "x-scheme-handler/tarnwick"},
                       env),
              0);

    const std::string link = "tarnwick://install-config?name=Home&url=" + sub_url();
    EXPECT_EQ(run_with({"xdg-open", link}, env), 0);
    expect_refused_as_local(first, "tarnwick");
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
