// The core upgrade's pure rules and its file side: version texts, release addresses, the
// checksum list, the package's unpacking, the staging file and the publish.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "feat/core_upgrade.hpp"
#include "platform/process_sidecar.hpp"
#include "platform/sha256.hpp"
#include "support/async.hpp"
#include "support/gzip.hpp"
#include "support/scratch_dir.hpp"
#include "utils/help.hpp"

namespace {

namespace upgrade = feat::core_upgrade;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, std::string_view text, bool exec = false) {
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    if (exec) fs::permissions(p, fs::perms::owner_all);
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A shell script standing in for a core whose "-v" prints `output`.
std::string script_printing(std::string_view output) {
    return fmt::format("#!/bin/sh\nprintf '%s' '{}'\n", output);
}

TEST(CoreUpgradeVersion, ThirdWordOfTheOutputAsPrinted) {
    const fs::path exe = "/opt/cores/pelmar-mihomo";
    struct Case {
        std::string output;
        std::string version;
    };
    for (const Case& c : {Case{"Core Build 1.2.3 amd64", "1.2.3"},
                          Case{"Mihomo Meta v1.19.0 linux amd64", "v1.19.0"},
                          Case{"Core Build\n1.2.3\namd64\n", "1.2.3"},
                          Case{"  \tCore\t\tBuild   1.2.3  amd64", "1.2.3"},
                          Case{"Core\u00a0Build\u30001.2.3", "1.2.3"}}) {
        SCOPED_TRACE(c.output);
        auto v = upgrade::version_from_output(exe, c.output);
        ASSERT_TRUE(v.has_value()) << v.error().chained();
        EXPECT_EQ(*v, c.version);
    }
    auto two = upgrade::version_from_output(exe, "Core Build\n");
    ASSERT_FALSE(two.has_value());
    EXPECT_EQ(two.error().chained(),
              "unexpected version output from /opt/cores/pelmar-mihomo: Core Build\n");
}

TEST(CoreUpgradeVersion, UsableVersionTexts) {
    for (std::string_view ok : {"1.19.0", "v1.19.0", "alpha-0f3c2e1", "a_b", "9"})
        EXPECT_TRUE(upgrade::is_usable_version(ok)) << ok;
    EXPECT_TRUE(upgrade::is_usable_version(std::string(64, 'a')));
    for (std::string_view bad : {"", ".1", "-1", "_1", "1.0 beta", "1.0\n", "1/0", "v1.0+x", "ü1"})
        EXPECT_FALSE(upgrade::is_usable_version(bad)) << bad;
    EXPECT_FALSE(upgrade::is_usable_version(std::string(65, 'a')));
}

TEST(CoreUpgradeRelease, AddressesOfBothChannels) {
    upgrade::ReleaseSettings s;
    s.base = "https://code.example/owner/core";
    EXPECT_EQ(upgrade::version_file_url(s, false),
              "https://code.example/owner/core/releases/latest/download/version.txt");
    EXPECT_EQ(upgrade::version_file_url(s, true),
              "https://code.example/owner/core/releases/download/Prerelease-Alpha/version.txt");
    EXPECT_EQ(upgrade::core_package_url(s, false, "v1.19.0"),
              "https://code.example/owner/core/releases/download/v1.19.0/"
              "mihomo-linux-amd64-v2-v1.19.0.gz");
    EXPECT_EQ(upgrade::core_package_url(s, true, "alpha-1a2b"),
              "https://code.example/owner/core/releases/download/Prerelease-Alpha/"
              "mihomo-linux-amd64-v2-alpha-1a2b.gz");
    EXPECT_EQ(upgrade::checksum_list_url(s, false, "v1.19.0"),
              "https://code.example/owner/core/releases/download/v1.19.0/checksums.txt");
    EXPECT_EQ(upgrade::version_file_url(upgrade::ReleaseSettings{}, false),
              "https://github.com/MetaCubeX/mihomo/releases/latest/download/version.txt");
}

TEST(CoreUpgradeRelease, ChecksumListEntries) {
    const std::string package = "package bytes";
    const std::string sum = platform::sha256_hex(package);
    std::string upper = sum;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string asset = "mihomo-linux-amd64-v2-1.0.gz";
    for (const std::string& list :
         {sum + "  " + asset + "\n", "deadbeef  other.zip\n" + sum + " *" + asset + "\r\n",
          upper + "\t" + asset}) {
        SCOPED_TRACE(list);
        auto ok = upgrade::check_sha256_entry(list, asset, package);
        EXPECT_TRUE(ok.has_value()) << ok.error().chained();
    }
    auto wrong = upgrade::check_sha256_entry(sum + "  " + asset, asset, "other bytes");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().chained(), "the SHA-256 of " + asset + " is " +
                                           platform::sha256_hex("other bytes") +
                                           ", the release lists " + sum);
    // A longer name that merely ends with the asset's is another asset.
    auto missing = upgrade::check_sha256_entry(sum + "  x-" + asset + "\n", asset, package);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().chained(), "the release's checksum list has no entry for " + asset);
}

class CoreUpgradeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_.path() / "cores";
        fs::create_directories(dir_);
        managed_ = dir_ / "pelmar-mihomo";
    }

    std::string extract(std::string_view package, const upgrade::ReleaseSettings& release = {}) {
        const fs::path out = scratch_.path() / "extracted";
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        auto r = upgrade::extract_core(release, package, fd);
        ::close(fd);
        if (!r) return "error: " + r.error().chained();
        return read_file(out);
    }

    tw_test::ScratchDir scratch_;
    fs::path dir_;
    fs::path managed_;
};

TEST_F(CoreUpgradeFiles, ManagedCoreAndItsCompanionPaths) {
    auto p = upgrade::core_exe_path(dir_, "pelmar-mihomo-alpha");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, dir_ / "pelmar-mihomo-alpha");
    for (std::string_view bad : {"", "..", "../pelmar-mihomo", "a/b"})
        EXPECT_FALSE(upgrade::core_exe_path(dir_, bad).has_value()) << bad;
    EXPECT_EQ(upgrade::moved_aside_path(managed_), dir_ / "pelmar-mihomo.old");
    EXPECT_EQ(upgrade::rollback_path(managed_), dir_ / ".pelmar-mihomo.rollback");
}

TEST_F(CoreUpgradeFiles, ProbeRunsTheExecutableWithDashV) {
    write_file(managed_, "#!/bin/sh\n[ \"$1\" = -v ] && echo \"Mihomo Meta v1.2.3 linux\"\n", true);
    auto v = tw_test::block_on(upgrade::probe_core_version(managed_));
    ASSERT_TRUE(v.has_value()) << v.error().chained();
    EXPECT_EQ(*v, "v1.2.3");

    write_file(managed_, "#!/bin/sh\necho Mihomo Meta v1.2.3\nexit 3\n", true);
    auto failed = tw_test::block_on(upgrade::probe_core_version(managed_));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().chained(), managed_.string() + " -v exited with exit status: 3");

    auto missing = tw_test::block_on(upgrade::probe_core_version(dir_ / "nothing"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "failed to run " + (dir_ / "nothing").string() + " -v");
}

TEST_F(CoreUpgradeFiles, PackageUnpacksToItsOneFile) {
    const std::string core = script_printing("Core Build 1.0");
    EXPECT_EQ(extract(tw_test::gzip(core)), core);
    const std::string gz = tw_test::gzip(core);
    struct Case {
        std::string name;
        std::string package;
        std::string error;
    };
    for (const Case& c :
         {Case{"zip", "PK\x03\x04 not gzip", "error: invalid core archive: not a gzip stream"},
          Case{"empty file", tw_test::gzip(""), "error: the core archive is empty"},
          Case{"cut short", gz.substr(0, gz.size() - 4),
               "error: failed to extract the core: the gzip stream is cut short"},
          Case{"bad length", gz.substr(0, gz.size() - 1) + "\x7f",
               "error: failed to extract the core: corrupt gzip stream: incorrect length check"},
          Case{"trailing data", gz + "more",
               "error: failed to extract the core: data follows the end of the gzip stream"}}) {
        EXPECT_EQ(extract(c.package), c.error) << c.name;
    }
    upgrade::ReleaseSettings s;
    s.executable_limit = core.size() - 1;
    EXPECT_EQ(extract(gz, s), fmt::format("error: failed to extract the core: the unpacked file "
                                          "exceeds {} bytes",
                                          core.size() - 1));
}

TEST_F(CoreUpgradeFiles, StagedCoreIsProbedAndRemovedWhenRefused) {
    write_file(managed_, "old");
    auto staged = tw_test::block_on(upgrade::unpack_core_package(
        upgrade::ReleaseSettings{}, managed_,
        tw_test::gzip(script_printing("Core Build 1.2.3 amd64")), "1.2.3"));
    ASSERT_TRUE(staged.has_value()) << staged.error().chained();
    const fs::path path = staged->path();
    EXPECT_EQ(path.parent_path(), dir_);
    EXPECT_TRUE(
        path.filename().string().starts_with(fmt::format(".pelmar-mihomo.{}.", ::getpid())));
    EXPECT_TRUE(path.filename().string().ends_with(".tmp"));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    { upgrade::StagedCore released = std::move(*staged); }
    EXPECT_FALSE(fs::exists(path));

    struct Case {
        std::string name;
        std::string package;
        std::string error;
    };
    for (const Case& c :
         {Case{"other version", tw_test::gzip(script_printing("Core Build 1.2.4")),
               "the staged core reports 1.2.4, expected 1.2.3"},
          Case{"text, not a program", tw_test::gzip("release notes\n"),
               "the staged core is not runnable: failed to run "},
          Case{"corrupt", "\x1f\x8b broken",
               "failed to unpack the core package for 1.2.3: failed to extract the core: "}}) {
        SCOPED_TRACE(c.name);
        auto refused = tw_test::block_on(
            upgrade::unpack_core_package(upgrade::ReleaseSettings{}, managed_, c.package, "1.2.3"));
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().chained().starts_with(c.error)) << refused.error().chained();
        EXPECT_EQ(entries(dir_), std::vector<std::string>{"pelmar-mihomo"});
    }
}

TEST_F(CoreUpgradeFiles, StagingNameTakenByAnEarlierProcessMovesOnToTheNext) {
    // The counter value the next attempt takes: one past the name a probe was given.
    auto probe = utils::help::create_unique_staging_file(dir_, "probe");
    ASSERT_TRUE(probe.has_value()) << probe.error().error.chained();
    ::close(probe->fd);
    const std::string probe_prefix = fmt::format(".probe.{}.", ::getpid());
    const std::string probe_name = probe->path.filename().string();
    ASSERT_TRUE(probe_name.starts_with(probe_prefix) && probe_name.ends_with(".tmp")) << probe_name;
    const auto n = std::stoull(probe_name.substr(probe_prefix.size())) + 1;
    fs::remove(probe->path);
    const std::string taken = fmt::format(".pelmar-mihomo.{}.{}.tmp", ::getpid(), n);
    write_file(dir_ / taken, "left over");
    auto first = utils::help::create_unique_staging_file(dir_, "pelmar-mihomo");
    ASSERT_FALSE(first.has_value());
    EXPECT_TRUE(first.error().retryable);
    EXPECT_EQ(first.error().error.chained(),
              "failed to create a unique staging file in " + dir_.string());
    auto second = utils::help::create_unique_staging_file(dir_, "pelmar-mihomo");
    ASSERT_TRUE(second.has_value()) << second.error().error.chained();
    ::close(second->fd);
    EXPECT_EQ(second->path, dir_ / fmt::format(".pelmar-mihomo.{}.{}.tmp", ::getpid(), n + 1));
    EXPECT_EQ(read_file(dir_ / taken), "left over");

    // No directory to write in: not a collision, no retry.
    auto none = utils::help::create_unique_staging_file(dir_ / "missing", "pelmar-mihomo");
    ASSERT_FALSE(none.has_value());
    EXPECT_FALSE(none.error().retryable);
    EXPECT_TRUE(none.error().error.message().starts_with("failed to create " + dir_.string() +
                                                         "/missing/.pelmar-mihomo."));
    auto refused = tw_test::block_on(upgrade::unpack_core_package(
        upgrade::ReleaseSettings{}, dir_ / "missing" / "pelmar-mihomo", tw_test::gzip("x"), "1.0"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with("failed to create "));
}

TEST_F(CoreUpgradeFiles, PublishReplacesTheCoreOrMovesItAsideFirst) {
    write_file(managed_, "old");
    auto stage = [&](std::string_view content) {
        auto f = utils::help::create_unique_staging_file(dir_, "pelmar-mihomo");
        EXPECT_TRUE(f.has_value());
        EXPECT_EQ(::write(f->fd, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(f->fd);
        return upgrade::StagedCore(f->path);
    };
    ASSERT_TRUE(upgrade::publish_staged_core(stage("new"), managed_).has_value());
    EXPECT_EQ(read_file(managed_), "new");
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"pelmar-mihomo"});

    // A path that cannot be replaced directly (a directory in the way) but can be moved:
    // it ends up aside, and stays there while it cannot be deleted.
    fs::remove(managed_);
    fs::create_directories(managed_ / "busy");
    ASSERT_TRUE(upgrade::publish_staged_core(stage("newer"), managed_).has_value());
    EXPECT_EQ(read_file(managed_), "newer");
    EXPECT_TRUE(fs::is_directory(dir_ / "pelmar-mihomo.old" / "busy"));
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"pelmar-mihomo", "pelmar-mihomo.old"}));

    // Nothing to move aside either: the staging file goes, the error names the core.
    auto gone = upgrade::publish_staged_core(stage("lost"), dir_ / "no-dir" / "pelmar-mihomo");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message(), "failed to move the running core aside from " +
                                          (dir_ / "no-dir" / "pelmar-mihomo").string());
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"pelmar-mihomo", "pelmar-mihomo.old"}));
}

}  // namespace
