#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "shell/asset_build.hpp"
#include "shell/asset_handler.hpp"
#include "shell/assets.hpp"

namespace {

using namespace shell::assets;

const std::string kIndex =
    "<!doctype html>\r\n<html lang=\"en\"><body><div id=\"root\"></div></body></html>\r\n";
const std::string kEntry = "export const entry = 1;\n";
const std::string kTtf = std::string("\0\1\0\0", 4) + "glyphs";
const std::string kIco = std::string("\0\0\1\0", 4) + "images";

std::vector<SourceFile> fixture_files() {
    return {
        {"/index.html", kIndex},
        {"/assets/index-DcWE5VZf.js", kEntry},
        {"/assets/worker-Ab_c-9Zz.js", "self.onmessage = () => {};"},
        {"/assets/index-DqUKtJPb.css", "body{margin:0}"},
        {"/assets/emoji-x1Y2z3W4.ttf", kTtf},
        {"/assets/logo-yCaNqQic.ico", kIco},
        {"/about.html", "<!doctype html><p>about</p>"},
        {"/docs/index.html", "<!doctype html><p>docs</p>"},
    };
}

class AssetTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto built = build_table(fixture_files(), 5);
        ASSERT_TRUE(built) << built.error().message();
        built_ = std::move(*built);
        table_ = built_.view();
    }
    BuiltTable built_;
    AssetTable table_;
    const std::string origin_ = "http://127.0.0.1:4000";
};

TEST_F(AssetTableTest, EveryFileComesBackAndNearMissesAreAbsent) {
    for (const auto& f : fixture_files()) {
        auto got = table_.get(f.key);
        ASSERT_TRUE(got) << f.key;
        EXPECT_EQ(*got, f.bytes) << f.key;
    }
    for (std::string_view miss :
         {"/INDEX.html", "/index.htm", "/assets/index-dcWE5VZf.js", "index.html", ""}) {
        EXPECT_FALSE(table_.get(miss)) << miss;
    }
    std::set<std::string_view> listed;
    for (const AssetEntry& e : table_.entries()) listed.insert(e.key_view());
    EXPECT_EQ(listed.size(), fixture_files().size());
    EXPECT_EQ(table_.displacements().size(), 2u);  // one pair per five keys
}

TEST(AssetTableBuild, PlacesManyKeysWithoutCollisionAndRefusesDuplicates) {
    std::mt19937 rng(7);
    std::vector<SourceFile> files;
    for (int i = 0; i < 300; ++i)
        files.push_back({"/assets/m" + std::to_string(rng()) + ".js", std::to_string(i)});
    auto built = build_table(files, 0);
    ASSERT_TRUE(built);
    const AssetTable t = built->view();
    for (const auto& f : files) EXPECT_EQ(t.get(f.key), f.bytes);

    files.push_back(files.front());
    EXPECT_FALSE(build_table(files, 0));
    auto empty = build_table({}, 0);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->view().get("/index.html"));
}

TEST_F(AssetTableTest, DamagedOrTruncatedStreamsAreAbsent) {
    std::vector<AssetEntry> entries = built_.entries;
    std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00};
    for (AssetEntry& e : entries) {
        if (e.key_view() == "/assets/index-DcWE5VZf.js") e.data_len = e.data_len / 2;
        if (e.key_view() == "/about.html") {
            e.data = garbage.data();
            e.data_len = garbage.size();
        }
    }
    const AssetTable damaged(built_.seed, built_.disps, entries);
    EXPECT_FALSE(damaged.get("/assets/index-DcWE5VZf.js"));
    EXPECT_FALSE(damaged.get("/about.html"));
    // A damaged page falls back along the chain to the index page.
    EXPECT_EQ(handle_request(damaged, origin_ + "/about", origin_).key, "/index.html");
}

TEST_F(AssetTableTest, RequestsResolveAlongTheFallbackChain) {
    struct Case {
        std::string url;
        int status;
        std::string key;
        std::string type;
    };
    const std::string js = "/assets/index-DcWE5VZf.js";
    const std::vector<Case> cases = {
        {origin_, 200, "/index.html", "text/html"},
        {origin_ + "/", 200, "/index.html", "text/html"},
        {origin_ + "/proxies", 200, "/index.html", "text/html"},
        {origin_ + "/settings/", 200, "/index.html", "text/html"},
        {origin_ + "/Proxies?x=1", 200, "/index.html", "text/html"},
        {origin_ + js, 200, js, "text/javascript"},
        {origin_ + js + "?v=3", 200, js, "text/javascript"},
        {origin_ + js + "#top", 200, js, "text/javascript"},
        {origin_ + js + "/", 200, js, "text/javascript"},
        {origin_ + "/assets/index%2DDcWE5VZf.js", 200, js, "text/javascript"},
        {origin_ + "/./assets//index-DcWE5VZf.js", 200, js, "text/javascript"},
        {origin_ + "/assets\\index-DcWE5VZf.js", 200, js, "text/javascript"},
        {origin_ + "/assets/index-DqUKtJPb.css", 200, "/assets/index-DqUKtJPb.css", "text/css"},
        {origin_ + "/assets/emoji-x1Y2z3W4.ttf", 200, "/assets/emoji-x1Y2z3W4.ttf",
         "application/font-sfnt"},
        {origin_ + "/assets/logo-yCaNqQic.ico", 200, "/assets/logo-yCaNqQic.ico",
         "image/vnd.microsoft.icon"},
        {origin_ + "/about", 200, "/about.html", "text/html"},
        {origin_ + "/docs", 200, "/docs/index.html", "text/html"},
        // Another origin yields the empty path, which is the index page.
        {"http://127.0.0.1:4001/assets/index-DcWE5VZf.js", 200, "/index.html", "text/html"},
        {"http://127.0.0.1:40001/assets/index-DcWE5VZf.js", 200, "/index.html", "text/html"},
        // Missing or differently-cased files fail instead of arriving as the index page.
        {origin_ + "/assets/INDEX-DcWE5VZf.js", 404, "", "text/plain"},
        {origin_ + "/assets/missing-00000000.js", 404, "", "text/plain"},
        {origin_ + "/assets/../index.html", 404, "", "text/plain"},
    };
    for (const Case& c : cases) {
        const AssetResponse r = handle_request(table_, c.url, origin_);
        EXPECT_EQ(r.status, c.status) << c.url;
        EXPECT_EQ(r.key, c.key) << c.url;
        EXPECT_EQ(r.content_type, c.type) << c.url;
    }
    EXPECT_EQ(*handle_request(table_, origin_ + "/settings", origin_).body, kIndex);
    EXPECT_EQ(*handle_request(table_, origin_ + "/assets/missing-00000000.js", origin_).body,
              "asset not found: assets/missing-00000000.js");
}

TEST(BrotliDecode, WholeStreamsOfAnySizeComeBackAndDamagedOnesDoNot) {
    // Far past the first guess of the output size, and nothing at all.
    const std::string repeated(3u << 20, 'a');
    std::string mixed;
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) mixed += static_cast<char>('a' + rng() % 3);
    for (const std::string& bytes : {repeated, mixed, std::string()}) {
        auto built = build_table({{"/f", bytes}}, 5);
        ASSERT_TRUE(built);
        const AssetEntry& e = built->entries.front();
        const std::span<const std::uint8_t> stream(e.data, e.data_len);
        EXPECT_EQ(brotli_decode(stream), bytes) << bytes.size();
        // Cut short, or followed by anything, it is refused.
        EXPECT_FALSE(brotli_decode(stream.first(stream.size() - 1))) << bytes.size();
        std::vector<std::uint8_t> trailing(stream.begin(), stream.end());
        trailing.push_back(0);
        EXPECT_FALSE(brotli_decode(trailing)) << bytes.size();
    }
}

TEST(AcceptEncoding, BrotliIsTakenWhenNamedWithoutAZeroWeight) {
    struct Case {
        std::string_view header;
        bool takes;
    };
    const Case cases[] = {
        {"gzip, deflate, br, zstd", true},
        {"br", true},
        {" BR ;q=0.5", true},
        {"gzip;q=1.0, br;q=0.001", true},
        {"br;level=1", true},
        {"gzip, deflate", false},
        {"", false},
        {"*", false},
        {"brotli, xbr, br-x", false},
        {"br;q=0", false},
        {"gzip, br; q=0.000", false},
        {"br;Q=0.", false},
    };
    for (const Case& c : cases) EXPECT_EQ(accepts_brotli(c.header), c.takes) << c.header;
}

TEST_F(AssetTableTest, ABrotliClientGetsTheStreamOfEveryFileButThePages) {
    ServedFiles files(table_);
    struct Case {
        std::string path;
        std::string key;
        std::string type;
        bool encoded;
    };
    const Case cases[] = {
        {"/assets/index-DcWE5VZf.js", "/assets/index-DcWE5VZf.js", "text/javascript", true},
        {"/assets/emoji-x1Y2z3W4.ttf", "/assets/emoji-x1Y2z3W4.ttf", "application/font-sfnt", true},
        // The type its bytes tell wins over the name, as for a decoded file.
        {"/assets/logo-yCaNqQic.ico", "/assets/logo-yCaNqQic.ico", "image/vnd.microsoft.icon",
         true},
        {"/", "/index.html", "text/html", false},
        {"/proxies", "/index.html", "text/html", false},
        {"/about", "/about.html", "text/html", false},
    };
    // Twice: the second serve takes the type found on the first.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            const AssetResponse r = handle_request(files, origin_ + c.path, origin_, true);
            EXPECT_EQ(r.status, 200) << c.path;
            EXPECT_EQ(r.key, c.key) << c.path;
            EXPECT_EQ(r.content_type, c.type) << c.path;
            EXPECT_EQ(r.body == nullptr, c.encoded) << c.path;
            if (c.encoded) {
                const AssetEntry* e = table_.find(c.key);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(r.brotli.data(), e->data) << c.path;
                EXPECT_EQ(r.brotli.size(), e->data_len) << c.path;
            } else {
                EXPECT_TRUE(r.brotli.empty()) << c.path;
            }
        }
    }
    EXPECT_EQ(handle_request(files, origin_ + "/assets/missing-00000000.js", origin_, true).status,
              404);

    // A damaged stream is not sent: a module is missing, a page falls back along the chain.
    std::vector<AssetEntry> entries = built_.entries;
    for (AssetEntry& e : entries) {
        if (e.key_view() == "/assets/index-DcWE5VZf.js") e.data_len = e.data_len / 2;
    }
    const AssetTable damaged(built_.seed, built_.disps, entries);
    ServedFiles damaged_files(damaged);
    EXPECT_EQ(
        handle_request(damaged_files, origin_ + "/assets/index-DcWE5VZf.js", origin_, true).status,
        404);
}

TEST(ServedFiles, KeepsFilesWithinTheBudgetAndDecodesTheRestEachTime) {
    const std::string big(1000, 'b');
    auto built = build_table({{"/index.html", "<!doctype html>\xff"},
                              {"/assets/small.js", "export {};"},
                              {"/assets/big.js", big}},
                             5);
    ASSERT_TRUE(built);
    const AssetTable table = built->view();
    ServedFiles files(table, 100);

    const auto small = files.get("/assets/small.js");
    ASSERT_TRUE(small);
    EXPECT_EQ(*small, "export {};");
    // Kept: the next serve hands out the same bytes without decoding them.
    EXPECT_EQ(files.get("/assets/small.js"), small);
    // A page goes out as valid UTF-8, kept as such.
    const auto page = files.get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, "<!doctype html>\xEF\xBF\xBD");
    EXPECT_EQ(files.get("/index.html"), page);
    EXPECT_EQ(files.kept(), small->size() + page->size());

    // Past the budget: whole each time, never kept.
    const auto first = files.get("/assets/big.js");
    const auto second = files.get("/assets/big.js");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, big);
    EXPECT_EQ(*second, big);
    EXPECT_NE(first, second);
    EXPECT_EQ(files.kept(), small->size() + page->size());

    EXPECT_FALSE(files.get("/assets/missing.js"));
    const AssetResponse r =
        handle_request(files, "http://127.0.0.1:1/proxies", "http://127.0.0.1:1");
    EXPECT_EQ(r.key, "/index.html");
    EXPECT_EQ(r.body, page);
}

TEST(AssetKey, SegmentsAreNormalisedButDotDotStays) {
    EXPECT_EQ(asset_key("index.html"), "/index.html");
    EXPECT_EQ(asset_key("a//b/./c"), "/a/b/c");
    EXPECT_EQ(asset_key("a\\b"), "/a/b");
    EXPECT_EQ(asset_key("a/../b"), "/a/../b");
}

TEST(ContentType, SignaturesBeatSuffixes) {
    EXPECT_EQ(content_type("<!DOCTYPE html><html>", "proxies"), "text/html");
    EXPECT_EQ(content_type("\xEF\xBB\xBF  <!doctype html>", "x.js"), "text/html");
    EXPECT_EQ(content_type("console.log(1)", "a.js"), "text/javascript");
    EXPECT_EQ(content_type("x", "a.unknown"), "application/octet-stream");
}

TEST_F(AssetTableTest, EachScriptHashesToExactlyOneRecord) {
    const auto hashes = table_.page_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 2u);  // the two .js files only
    EXPECT_LT(std::string_view(hashes[0].text), std::string_view(hashes[1].text));
    const std::string want = sha256_source(kEntry);
    int matches = 0;
    for (const auto& h : hashes) matches += (want == h.text);
    EXPECT_EQ(matches, 1);
    EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The executable carries exactly the files the interface build produced.
TEST(EmbeddedAssets, HoldTheBuiltInterface) {
    const char* src = std::getenv("TARNWICK_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const std::filesystem::path dist = std::filesystem::path(src) / "ui" / "dist";
    const AssetTable& t = embedded();
    std::size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        ++files;
        const std::string key = "/" + std::filesystem::relative(e.path(), dist).generic_string();
        auto got = t.get(key);
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(*got, read_file(e.path())) << key;
    }
    EXPECT_EQ(t.entries().size(), files);
    ASSERT_TRUE(t.get("/index.html"));
    EXPECT_NE(t.get("/index.html")->find("initial-loading-overlay"), std::string::npos);
}

}  // namespace
