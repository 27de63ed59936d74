#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "service_ipc/installer.hpp"

namespace {

using namespace tarnwick_service_ipc;
namespace fs = std::filesystem;

TEST(InstallerArguments, OrderAndOptionalFlags) {
    std::vector<InstallerCore> two{{"pelmar-mihomo", "/opt/a/pelmar-mihomo"},
                                   {"pelmar-mihomo-alpha", "/opt/a/alpha"}};
    EXPECT_EQ(installer_arguments(two, false, std::nullopt, "Allow?"),
              (std::vector<std::string>{"--prepare-install", "--prompt", "Allow?", "--core",
                                        "pelmar-mihomo", "/opt/a/pelmar-mihomo", "--core",
                                        "pelmar-mihomo-alpha", "/opt/a/alpha"}));
    EXPECT_EQ(
        installer_arguments({two[0]}, true, 0u, "p"),
        (std::vector<std::string>{"--prepare-install", "--core-only", "--gid", "0", "--prompt", "p",
                                  "--core", "pelmar-mihomo", "/opt/a/pelmar-mihomo"}));
}

const std::string kStatus =
    R"({"status": ["", ["2.7.7", [2, 6], 6], [["pelmar-mihomo", ["missing"]]], false]})";

TEST(InstallationReport, FirstUsableLineDecides) {
    std::string p(kInstallationReportPrefix);
    struct Case {
        std::string out;
        bool found;
    };
    for (
        const auto& c : {
            Case{p + kStatus + "\r\n", true},
            Case{"noise\n" + p + "{broken\n" + p + kStatus, true},
            Case{p + kStatus + " trailing", false},
            Case{" " + p + kStatus, false},
            Case{"tarnwick_installation_failure_v1=" + kStatus, false},
            Case{p, false},
            Case{p + R"({"other": 1})", false},
            Case{p + R"({"other": 1, "status": ["", ["2.7.7", [2, 6], 6], [], false, "x"]})",
                 false},
            Case{
                p + R"({"other": 1, "status": {"service_sha256": "", "protocol": ["2.7.7", [2, 6], 6], "cores": [], "core_busy": false, "new": 1}})",
                true},
        }) {
        EXPECT_EQ(find_installation_report(c.out).has_value(), c.found) << c.out;
    }
}

class Helper : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tw-inst-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string script(const std::string& body) {
        std::string path = dir_ + "/helper.sh";
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string dir_;
};

TEST_F(Helper, SuccessIgnoresReports) {
    auto r = launch_installer(
        script("echo '" + std::string(kInstallationReportPrefix) + kStatus + "'\nexit 0\n"), {},
        false, std::nullopt, "p");
    EXPECT_TRUE(r);
}

TEST_F(Helper, ReportedFailureIsTypedAndRecoverable) {
    auto r = launch_installer(
        script("echo '" + std::string(kInstallationReportPrefix) + kStatus + "'\nexit 3\n"),
        {{"pelmar-mihomo", "/x"}}, false, std::nullopt, "p");
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().verification);
    EXPECT_EQ(r.error().verification->status.cores.at(0).name, "pelmar-mihomo");
    EXPECT_EQ(r.error().error.message(),
              "installation finished without satisfying the requested service and cores; "
              "pelmar-mihomo: missing");
}

TEST_F(Helper, UnreportedFailureCarriesBothOutputs) {
    auto r = launch_installer(
        script("printf 'out\\n'\nprintf 'bad \\377 byte' >&2\necho '" +
               std::string(kInstallationReportPrefix) + kStatus + "' >&2\nexit 1\n"),
        {}, false, std::nullopt, "p");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().verification);
    EXPECT_TRUE(r.error().error.message().starts_with(
        "service installation failed: out\n bad \xEF\xBF\xBD byte"))
        << r.error().error.message();

    auto empty = launch_installer(script("echo err >&2\nexit 1\n"), {}, false, std::nullopt, "p");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().error.message(), "service installation failed:  err\n");
}

TEST_F(Helper, ArgumentsReachTheHelper) {
    std::string args_file = dir_ + "/args";
    auto r = launch_installer(
        script("for a in \"$@\"; do echo \"$a\"; done > " + args_file + "\nexit 0\n"),
        {{"pelmar-mihomo", "/opt/with space/core"}}, true, std::nullopt, "Allow the install?");
    ASSERT_TRUE(r);
    std::ifstream in(args_file);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all,
              "--prepare-install\n--core-only\n--prompt\nAllow the "
              "install?\n--core\npelmar-mihomo\n/opt/with space/core\n");
}

TEST_F(Helper, MissingHelperIsALaunchError) {
    auto r = launch_installer(dir_ + "/absent", {}, false, std::nullopt, "p");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error.message(), "failed to launch the service installer");
    EXPECT_NE(r.error().error.cause(), nullptr);
}

}  // namespace
