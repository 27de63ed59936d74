// Two real application processes sharing one app home.
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/app_process.hpp"
#include "support/bridge_client.hpp"
#include "support/scratch_dir.hpp"

#include "startup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tw_test::AppProcess;
using tw_test::read_file;

using startup_test::kAppId;
using startup_test::kStartTime;

class StartupTest : public ::testing::Test {
  protected:
    fs::path home() const { return data_.path() / kAppId; }
    // The first instance, once it serves (its address line follows setup).
    std::unique_ptr<AppProcess> start_first() {
        auto p = std::make_unique<AppProcess>(data_.path());
        EXPECT_TRUE(p->wait_for_output("bridge ", kStartTime)) << p->output() << p->errors();
        return p;
    }
    tw_test::ScratchDir data_;
};

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST_F(StartupTest, FreshAppHomeGetsItsDirectoriesFilesAndInstanceRecord) {
    auto first = start_first();
    for (const char* dir : {"profiles", "logs", "logs/service"})
        EXPECT_TRUE(fs::is_directory(home() / dir)) << dir;
    for (const char* file : {"config.yaml", "pelmar.yaml", "profiles.yaml"}) {
        const std::string text = read_file(home() / file);
        // The start-up sequence may already have saved the list again with its global items.
        const bool resaved = std::string_view(file) == "profiles.yaml" &&
                             text.starts_with("# Profiles Config for Tarnwick\n\n");
        EXPECT_TRUE(text.starts_with("# Tarnwick\n\n") || resaved)
            << file << ": " << text.substr(0, 40);
    }
    const std::string record = read_file(home() / "singleton-instance.json");
    EXPECT_TRUE(std::regex_match(record, std::regex(R"(\{"port":[0-9]+,"token":"[0-9a-f]{64}"\})")))
        << record;
    EXPECT_EQ(mode_of(home() / "singleton-instance.json"), 0600u);
    EXPECT_EQ(mode_of(home() / "singleton-instance.lock"), 0600u);
    EXPECT_FALSE(fs::exists(home() / "logs" / "startup.log"));
}

TEST_F(StartupTest, SecondInstanceAsksTheFirstToShowItsWindowAndExitsZero) {
    auto first = start_first();
    // An argument of another scheme, or our scheme in capitals, is no deep link.
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"RURUV://install-config"}, {"/tmp/file.yaml"}}) {
        AppProcess second(data_.path(), args);
        EXPECT_EQ(second.wait_exit(kStartTime), 0) << second.errors();
    }
    ASSERT_TRUE(
        first->wait_for_output("Restoring the application window from a secondary instance", 10s))
        << first->output();
    EXPECT_EQ(first->output().find("deep link"), std::string::npos);
    EXPECT_FALSE(fs::exists(home() / "logs" / "startup.log"));
}

TEST_F(StartupTest, SecondInstanceHandsItsDeepLinkOverForBothSchemes) {
    auto first = start_first();
    // Both links reach the import, whose download then fails (no such host, no address).
    for (const auto& [link, seen] : std::vector<std::pair<std::string, std::string>>{
             {"ruruv://install-config?url=https%3A%2F%2Fexample.test%2Fsub&name=a b",
              "example.test"},
             {"tarnwick://install-config?url=x", "input: x"}}) {
        AppProcess second(data_.path(), {link});
        EXPECT_EQ(second.wait_exit(kStartTime), 0) << second.errors();
        EXPECT_TRUE(first->wait_for_output(seen, 10s)) << first->output();
    }
    EXPECT_EQ(first->output().find("Restoring the application window"), std::string::npos);
}

TEST_F(StartupTest, SecondInstanceGivesUpOnAHungFirstWithTheStartupFailureReport) {
    auto first = start_first();
    first->signal(SIGSTOP);
    AppProcess second(data_.path(), {}, {{"TARNWICK_HANDOVER_DEADLINE_MS", "1000"}});
    EXPECT_EQ(second.wait_exit(kStartTime), 1);
    first->signal(SIGCONT);
    EXPECT_NE(second.errors().find("[tarnwick] startup failed: another app instance is starting\n"),
              std::string::npos)
        << second.errors();
    const std::string log = read_file(home() / "logs" / "startup.log");
    EXPECT_TRUE(std::regex_match(
        log,
        std::regex(
            R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] ERROR \[Startup\] another app instance is starting\n)")))
        << log;
}

TEST_F(StartupTest, WaitingSecondTakesOverWhenTheFirstEnds) {
    auto first = start_first();
    first->signal(SIGSTOP);
    AppProcess second(data_.path(), {}, {{"TARNWICK_HANDOVER_DEADLINE_MS", "60000"}});
    first.reset();  // killed while the second waits
    EXPECT_TRUE(second.wait_for_output("bridge ", kStartTime))
        << second.output() << second.errors();
    EXPECT_FALSE(second.wait_exit(0ms).has_value());
}

std::string first_of_command_line(pid_t pid) {
    const std::string all = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    return all.substr(0, all.find('\0'));
}

// Desktops match the window and the launcher entry by the process's name and argv[0].
TEST_F(StartupTest, ARestartKeepsTheProgramNameAndTheCommandLine) {
    const fs::path url_file = data_.path() / "url";
    AppProcess app(data_.path(), {}, {{"TARNWICK_BRIDGE_URL_FILE", url_file.string()}});
    ASSERT_TRUE(app.wait_for_output("bridge ", kStartTime)) << app.output() << app.errors();
    const std::string comm = "/proc/" + std::to_string(app.pid()) + "/comm";
    ASSERT_EQ(read_file(comm), "tarnwick\n");
    const std::string argv0 = first_of_command_line(app.pid());

    std::string url = read_file(url_file);
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.pop_back();
    const auto port_at = url.find(':', url.find("//")) + 1;
    tw_test::WsClient page(static_cast<unsigned short>(std::stoi(url.substr(port_at))),
                           url.substr(url.find("token=") + 6),
                           url.substr(0, url.find('/', port_at)));
    fs::remove(url_file);
    // The process is replaced before any reply could be awaited.
    page.send(
        {{"t", "invoke"}, {"id", 1}, {"cmd", "restart_app"}, {"args", tw_test::Json::object()}});
    // The new run writes its address, then prints its own bridge line. The file alone does not
    // tell: the old run may write it again as it makes its window, just before it is replaced.
    ASSERT_TRUE(app.wait_for_count("bridge http://", 2, kStartTime))
        << app.output() << app.errors();
    ASSERT_TRUE(fs::exists(url_file)) << app.output() << app.errors();
    EXPECT_EQ(read_file(comm), "tarnwick\n");
    EXPECT_EQ(first_of_command_line(app.pid()), argv0);
    EXPECT_FALSE(app.wait_exit(0ms).has_value()) << app.errors();
}

TEST_F(StartupTest, ForcedEarlyFailureAppendsToStartupLogAndExitsOne) {
    fs::create_directories(home());
    // A lock that is a link to some file is refused before anything is built.
    fs::path target = data_.path() / "elsewhere";
    { std::ofstream(target) << ""; }
    fs::create_symlink(target, home() / "singleton-instance.lock");
    for (int run = 1; run <= 2; ++run) {
        AppProcess app(data_.path());
        EXPECT_EQ(app.wait_exit(kStartTime), 1);
        EXPECT_NE(
            app.errors().find(
                "[tarnwick] startup failed: failed to initialize singleton lock: current-user lock "
                "is not an ordinary, single-link file\n"),
            std::string::npos)
            << app.errors();
    }
    const std::string log = read_file(home() / "logs" / "startup.log");
    const std::string line =
        R"(\[[-0-9 :.]{23}\] ERROR \[Startup\] failed to initialize singleton lock: current-user lock is not an )"
        R"(ordinary, single-link file\n)";
    EXPECT_TRUE(std::regex_match(log, std::regex("(" + line + "){2}"))) << log;
    EXPECT_FALSE(fs::exists(home() / "config.yaml")) << "nothing is built after a failed gate";
}

}  // namespace
