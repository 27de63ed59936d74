// The page's route to the application's icon folders: which paths it answers and as what.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/local_files.hpp"

namespace {

namespace fs = std::filesystem;
using shell::local_files::address_of;
using shell::local_files::file_type;
using shell::local_files::LocalFiles;
using shell::local_files::Refusal;
using shell::local_files::resolve;

constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n-rest-of-a-png";

class LocalFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::path(::testing::TempDir()) / ("local-files-" + std::to_string(::getpid()));
        fs::remove_all(base_);
        root_ = base_ / "home" / "icons";
        fs::create_directories(root_ / "cache");
        fs::create_directories(base_ / "outside");
        fs::create_directories(base_ / "home" / "icons-other");
        write(base_ / "home" / "icons-other" / "x.png", kPng);
        write(root_ / "cache" / "Group-hk.png", kPng);
        write(root_ / "cache" / "name with space+%.svg",
              "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        write(base_ / "outside" / "secret.txt", "not for the page");
        write(base_ / "home" / "pelmar.yaml", "secret: 1\n");
        fs::create_symlink(base_ / "outside" / "secret.txt", root_ / "cache" / "link-out.png");
        fs::create_symlink(base_ / "outside", root_ / "cache" / "dir-out");
        fs::create_symlink(root_ / "cache" / "Group-hk.png", root_ / "cache" / "link-in.png");
    }
    void TearDown() override { fs::remove_all(base_); }

    static void write(const fs::path& p, std::string_view bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // The route's address of a path given as text, encoded as the page encodes it.
    std::string at(const fs::path& p) const { return address_of(p); }

    fs::path base_, root_;
};

TEST_F(LocalFilesTest, OnlyPlainPathsToFilesInsideTheRootsResolve) {
    const std::vector<fs::path> roots{root_};
    const std::string r = root_.native();
    struct Case {
        std::string what;
        std::string encoded;  // the path after the route, as a request carries it
        std::optional<Refusal> refusal;
    };
    const Case cases[] = {
        {"a cached icon", r + "/cache/Group-hk.png", std::nullopt},
        {"a link that stays inside", r + "/cache/link-in.png", std::nullopt},
        {"encoded letters of a plain name", r + "/cache/Group%2Dhk.png", std::nullopt},
        {"a step up", r + "/cache/../../pelmar.yaml", Refusal::NotPlain},
        {"a step up, encoded", r + "/cache/%2e%2e/%2E%2E/pelmar.yaml", Refusal::NotPlain},
        {"a step up behind an encoded slash", r + "/cache%2F..%2F..%2Fpelmar.yaml",
         Refusal::NotPlain},
        {"a dot segment", r + "/./cache/Group-hk.png", Refusal::NotPlain},
        {"an empty segment", r + "//cache/Group-hk.png", Refusal::NotPlain},
        {"a relative path", "cache/Group-hk.png", Refusal::NotPlain},
        {"a NUL", r + "/cache/Group-hk.png%00.txt", Refusal::NotPlain},
        {"an absolute path elsewhere", "/etc/passwd", Refusal::Outside},
        {"a sibling of the root", (base_ / "home" / "pelmar.yaml").native(), Refusal::Outside},
        {"a root's name as a prefix", r + "-other/x.png", Refusal::Outside},
        {"a link out", r + "/cache/link-out.png", Refusal::Outside},
        {"through a linked folder", r + "/cache/dir-out/secret.txt", Refusal::Outside},
        {"a missing file", r + "/cache/none.png", Refusal::Missing},
        {"the root itself", r, Refusal::Outside},
        {"a folder", r + "/cache", Refusal::NotFile},
    };
    for (const Case& c : cases) {
        auto got = resolve(c.encoded, roots);
        if (!c.refusal) {
            ASSERT_TRUE(got) << c.what;
            EXPECT_TRUE(got->native().starts_with(fs::canonical(root_).native())) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), *c.refusal) << c.what;
        }
    }
    // Without roots nothing is served.
    EXPECT_EQ(resolve(r + "/cache/Group-hk.png", {}).error(), Refusal::Outside);
}

TEST_F(LocalFilesTest, TheRouteAnswersWithTheTypeTheBytesShow) {
    LocalFiles files([this] { return std::vector<fs::path>{root_}; });
    auto png = files.serve(at(root_ / "cache" / "Group-hk.png") + "?v=1");
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.content_type, "image/png");
    EXPECT_EQ(png.body, kPng);
    // Spaces, "+" and "%" in a name survive the page's encoding.
    auto svg = files.serve(at(root_ / "cache" / "name with space+%.svg"));
    EXPECT_EQ(svg.status, 200);
    EXPECT_EQ(svg.content_type, "image/svg+xml");
    EXPECT_EQ(files.serve(at(root_ / "cache" / "link-out.png")).status, 404);
    EXPECT_EQ(
        files.serve(std::string(shell::local_files::kRoute) + root_.native() + "/cache/%2e%2e/../x")
            .status,
        403);
    EXPECT_EQ(files.serve(at(root_ / "cache" / "none.png")).status, 404);
    EXPECT_FALSE(LocalFiles::handles("/local-filex/a"));
    EXPECT_FALSE(LocalFiles::handles("/local-file"));
    EXPECT_TRUE(LocalFiles::handles("/local-file/a?x"));
}

TEST(LocalFileType, FromTheBytesNeverFromAClaim) {
    struct Case {
        std::string bytes;
        std::string path;
        std::string type;
    };
    const Case cases[] = {
        {std::string(kPng), "/a.ico", "image/png"},
        {std::string("\0\0\1\0\1\0", 6), "/a.png", "image/vnd.microsoft.icon"},
        {"GIF89a...", "/a", "image/gif"},
        {"\xFF\xD8\xFF\xE0", "/a", "image/jpeg"},
        {"BM\x36\x00", "/a.png", "image/bmp"},
        {"RIFF\x10\x01\x02\x03WEBPVP8 ", "/a", "image/webp"},
        {"\xEF\xBB\xBF  <svg viewBox='0 0 1 1'/>", "/a.png", "image/svg+xml"},
        {"<?xml version=\"1.0\"?>\n<svg/>", "/a", "image/svg+xml"},
        // Anything else is bytes, whatever its name says: a page never runs from here.
        {"<!doctype html><script>1</script>", "/a.svg", "application/octet-stream"},
        {"<html><svg/></html>", "/a.html", "application/octet-stream"},
        {"plain text", "/a.png", "application/octet-stream"},
        {"", "/a.png", "image/png"},
        {"", "/a.html", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_type(c.bytes, c.path), c.type) << c.path;
}

}  // namespace
