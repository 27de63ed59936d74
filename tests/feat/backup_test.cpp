#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/backup.hpp"
#include "feat/backup.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"
#include "support/zip_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using core::backup::ZipMember;
using tw_test::zip::Member;

fs::path stored_zip(const fs::path& dir, const std::vector<ZipMember>& members,
                    const char* name = "a.zip") {
    const fs::path p = dir / name;
    auto done = core::backup::write_stored_zip(p, members, std::chrono::system_clock::now());
    EXPECT_TRUE(done.has_value());
    return p;
}

class Extract : public ::testing::Test {
  protected:
    fs::path dest() const { return scratch_.path() / "dest"; }
    base::Status extract(const fs::path& archive, const feat::backup::ExtractLimits& limits = {}) {
        return feat::backup::extract_archive(archive, dest(), limits);
    }
    tw_test::ScratchDir scratch_;
};

TEST_F(Extract, RefusedNamesWriteNothingOutside) {
    struct Case {
        std::string name;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"../outside.yaml", "Path escapes the destination directory - component is '..'"},
        {"profiles/../../outside.yaml",
         "Path escapes the destination directory - component is '..'"},
        {"..\\outside.yaml", "Path escapes the destination directory - component is '..'"},
        {"/tmp/outside.yaml",
         "Path escapes the destination directory - component is not a plain name"},
        {"C:/outside.yaml",
         "Path escapes the destination directory - component is not a plain name"},
        {"profiles/./a.yaml",
         "Path escapes the destination directory - component is not a plain name"},
        {"profiles/CON.yaml", "Path component is invalid or reserved on Windows: CON.yaml"},
        {"profiles/a?.yaml", "Path component is invalid or reserved on Windows: a?.yaml"},
        {"profiles/a.yaml ", "Path component is invalid or reserved on Windows: a.yaml "},
        {"tarnwick.yaml", "Unexpected entry in backup archive: tarnwick.yaml"},
        {".encryption_key", "Unexpected entry in backup archive: .encryption_key"},
        {"profiles/sub/a.yaml", "Unexpected entry in backup archive: profiles/sub/a.yaml"},
        {"logs/latest.log", "Unexpected entry in backup archive: logs/latest.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto archive = stored_zip(scratch_.path(), {{c.name, "evil\n", false}});
        auto done = extract(archive);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().message(), c.message);
        EXPECT_FALSE(fs::exists(scratch_.path() / "outside.yaml"));
        EXPECT_FALSE(fs::exists("/tmp/outside.yaml"));
        EXPECT_TRUE(tw_test::zip::tree(dest()).empty()) << "refused before anything is written";
    }
}

TEST_F(Extract, LinksAndEncryptionAreRefused) {
    const fs::path outside = scratch_.path() / "outside";
    fs::create_directories(outside);
    struct Case {
        std::vector<Member> members;
        tw_test::zip::WriteOptions options;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"profiles/", "", Member::Kind::Dir},
          {"profiles/ln", outside.string(), Member::Kind::Symlink},
          {"profiles/ln/evil.yaml", "x", Member::Kind::File}},
         {},
         "Link entries are not accepted in a backup archive: profiles/ln"},
        {{{"config.yaml", "../../etc/passwd", Member::Kind::Symlink}},
         {},
         "Link entries are not accepted in a backup archive: config.yaml"},
        {{{"config.yaml", "mode: rule\n", Member::Kind::File}},
         {.encrypt = true},
         "Password required to decrypt file: config.yaml"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const fs::path archive = scratch_.path() / "l.zip";
        tw_test::zip::write_libarchive(archive, cases[i].members, cases[i].options);
        auto done = extract(archive);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().message(), cases[i].message);
        EXPECT_TRUE(fs::is_empty(outside));
        for (const auto& [name, what] : tw_test::zip::tree(dest()))
            EXPECT_EQ(what.substr(0, 2), "d") << name;
    }
}

TEST_F(Extract, ExistingLinkOnTheWayIsRefused) {
    const fs::path outside = scratch_.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(dest());
    fs::create_directory_symlink(outside, dest() / "profiles");
    const auto archive = stored_zip(scratch_.path(), {{"profiles/a.yaml", "x", false}});
    auto done = extract(archive);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(),
              "Path escapes the destination directory through an existing link: profiles/a.yaml");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Extract, BadChecksumKeepsEarlierEntriesAndLeavesNoFileForTheBrokenOne) {
    const auto archive = stored_zip(scratch_.path(), {{"profiles/", "", true},
                                                      {"config.yaml", "mode: rule\n", false},
                                                      {"profiles.yaml", "items: []\n", false}});
    // Flip one data byte of the third entry.
    std::string bytes = tw_test::read_file(archive);
    const auto at = bytes.find("items: []");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'J';
    tw_test::write_file(archive, bytes);
    auto done = extract(archive);
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().message().find("Invalid checksum"), std::string::npos)
        << done.error().message();
    EXPECT_EQ(tw_test::read_file(dest() / "config.yaml"), "mode: rule\n");
    EXPECT_FALSE(fs::exists(dest() / "profiles.yaml"));
}

TEST_F(Extract, DuplicateEntriesAreRefused) {
    const std::vector<std::vector<ZipMember>> cases = {
        {{"config.yaml", "mode: rule\n", false}, {"config.yaml", "mode: global\n", false}},
        {{"profiles/", "", true}, {"profiles/a.yaml", "a\n", false}, {"profiles/", "", true}},
        {{"profiles/a.yaml", "old\n", false},
         {"profiles.yaml", "items: []\n", false},
         {"profiles/a.yaml", "new\n", false}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        fs::remove_all(dest());
        auto done = extract(stored_zip(scratch_.path(), cases[i]));
        ASSERT_FALSE(done.has_value());
        EXPECT_NE(done.error().message().find("more than once"), std::string::npos)
            << done.error().message();
    }
}

TEST_F(Extract, NotAZipOrTruncatedFailsBeforeWriting) {
    const auto good = stored_zip(scratch_.path(), {{"config.yaml", "mode: rule\n", false}});
    const std::string bytes = tw_test::read_file(good);
    const std::vector<std::string> bad = {"just text\n", bytes.substr(0, bytes.size() - 10),
                                          bytes.substr(0, bytes.size() / 2), ""};
    for (const auto& b : bad) {
        tw_test::write_file(scratch_.path() / "bad.zip", b);
        auto done = extract(scratch_.path() / "bad.zip");
        ASSERT_FALSE(done.has_value()) << b.size();
        EXPECT_TRUE(done.error().message().starts_with("Invalid backup archive: "))
            << done.error().message();
        EXPECT_TRUE(tw_test::zip::tree(dest()).empty());
    }
}

TEST_F(Extract, BoundsOnEntriesSizesAndRatio) {
    const fs::path archive = scratch_.path() / "b.zip";
    // Zeros deflate about a thousandfold.
    tw_test::zip::write_libarchive(archive, {{"profiles.yaml", std::string(8u << 20, '\0')}},
                                   {.deflate = true});
    ASSERT_LT(fs::file_size(archive), 100'000u);
    auto bomb = extract(archive);
    ASSERT_FALSE(bomb.has_value());
    EXPECT_TRUE(bomb.error().message().starts_with("Backup archive unpacks to more than"))
        << bomb.error().message();
    EXPECT_FALSE(fs::exists(dest() / "profiles.yaml")) << "the partial file is removed";

    std::vector<ZipMember> many;
    for (int i = 0; i < 6; ++i)
        many.push_back({"profiles/" + std::to_string(i) + ".yaml", "a: 1\n", false});
    auto count = extract(stored_zip(scratch_.path(), many), {.max_entries = 5});
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error().message(), "Backup archive holds more than 5 entries");

    auto big =
        extract(stored_zip(scratch_.path(), {{"config.yaml", std::string(2000, 'x'), false}}),
                {.max_entry_bytes = 1000});
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().message(), "Backup archive entry config.yaml is larger than 1000 bytes");

    // Within every bound, a compressed archive unpacks.
    tw_test::zip::write_libarchive(archive,
                                   {{"profiles/", "", Member::Kind::Dir},
                                    {"profiles/R1.yaml", std::string(5000, 'p')},
                                    {"config.yaml", "mode: rule\n"}},
                                   {.deflate = true});
    auto fine = extract(archive);
    ASSERT_TRUE(fine.has_value()) << fine.error().message();
    EXPECT_EQ(tw_test::read_file(dest() / "profiles/R1.yaml"), std::string(5000, 'p'));
}

TEST_F(Extract, NamesWithoutTheUtf8FlagAreCodePage437) {
    // 0x81 is "ü" in code page 437; the flag the writer set for it is taken off again.
    const auto archive = stored_zip(scratch_.path(), {{"profiles/\x81.yaml", "a: 1\n", false}});
    std::string bytes = tw_test::read_file(archive);
    const auto central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    for (std::size_t flags : {std::size_t{6}, central + 8}) {
        ASSERT_EQ(bytes[flags + 1], '\x08');
        bytes[flags + 1] = '\0';
    }
    tw_test::write_file(archive, bytes);
    auto done = extract(archive);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(tw_test::read_file(dest() / "profiles/\xc3\xbc.yaml"), "a: 1\n");
}

// The temporary directory on another file system: the move falls back to copy and delete.
TEST(LocalBackup, CreateAcrossFileSystemsLeavesNothingInTheTemporaryDirectory) {
    tw_test::TempAppHome home;
    std::error_code ec;
    const fs::path other = fs::path("/dev/shm") / fs::path(home.root()).filename();
    fs::create_directories(other, ec);
    struct stat a {
    }, b{};
    if (ec || ::stat(other.c_str(), &a) != 0 || ::stat(home.path().c_str(), &b) != 0 ||
        a.st_dev == b.st_dev) {
        fs::remove_all(other, ec);
        GTEST_SKIP() << "no second file system for the temporary directory";
    }
    home.write("config.yaml", "mode: rule\n");
    home.write("pelmar.yaml", "theme_mode: dark\n");
    home.write("profiles.yaml", "items: []\n");
    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    tw_test::LogCapture log;
    ::setenv("TMPDIR", other.c_str(), 1);
    auto auto_name = [](const std::string& name) {
        return name.substr(0, name.size() - 4) + "-auto-test.zip";
    };
    auto stored = tw_test::block_on(feat::backup::create_local_backup_named(auto_name));
    if (saved)
        ::setenv("TMPDIR", saved->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    const bool temp_empty = fs::is_empty(other);
    fs::remove_all(other, ec);

    ASSERT_TRUE(stored.has_value()) << stored.error().chained();
    EXPECT_TRUE(stored->ends_with("-auto-test.zip")) << *stored;
    EXPECT_TRUE(fs::is_regular_file(home.path() / "tarnwick-backup" / *stored));
    EXPECT_TRUE(temp_empty);
    EXPECT_EQ(log.count("Failed to rename backup file directly, fallback to copy/remove: "), 1u);
}

TEST(BackupNames, PlainNamesAndTimes) {
    for (const char* bad : {"", ".", "..", "..\\x.zip", "a/b.zip", "C:x.zip", "/abs.zip"})
        EXPECT_FALSE(feat::backup::is_plain_backup_name(bad)) << bad;
    for (const char* good : {"a.zip", "..zip", "linux-backup-2025-03-01_14-05-09.zip", "notes"})
        EXPECT_TRUE(feat::backup::is_plain_backup_name(good)) << good;

    const std::int64_t t = 1'740'809'109;  // 2025-03-01T06:05:09Z
    EXPECT_EQ(feat::backup::rfc3339_utc(t, 0), "2025-03-01T06:05:09+00:00");
    EXPECT_EQ(feat::backup::rfc3339_utc(t, 120'000'000), "2025-03-01T06:05:09.120+00:00");
    EXPECT_EQ(feat::backup::rfc3339_utc(t, 123'456'000), "2025-03-01T06:05:09.123456+00:00");
    EXPECT_EQ(feat::backup::rfc3339_utc(t, 123'456'700), "2025-03-01T06:05:09.123456700+00:00");
}

}  // namespace
