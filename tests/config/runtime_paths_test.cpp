#include <gtest/gtest.h>

#include <filesystem>

#include "generate/runtime_bundle.hpp"
#include "platform/sha256.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace rb = generate::runtime_bundle;
using base::YamlMapping;
using base::YamlValue;
using rb::ComponentKind;
using rb::PrefixKind;

YamlValue parse(std::string_view text) {
    auto v = base::yaml::parse(text);
    EXPECT_TRUE(v) << text;
    return *v;
}

std::string cache_name(std::string_view dir, std::string_view label, std::string_view url,
                       std::string_view ext) {
    std::string input(label);
    input.push_back('\0');
    input.append(url);
    return std::string(dir) + "qel-" + platform::sha256_hex(input) + std::string(ext);
}

TEST(ProviderPathClassifier, WindowsPathForms) {
    struct Case {
        const char* text;
        PrefixKind prefix;
        bool root;
        std::vector<std::string> components;  // ".." and "." shown as written
        bool abs_windows;
        bool abs_host;
    } cases[] = {
        {R"(C:\a\b.yaml)", PrefixKind::Disk, true, {"a", "b.yaml"}, true, true},
        {R"(c:/a/b.yaml)", PrefixKind::Disk, true, {"a", "b.yaml"}, true, true},
        {R"(C:x)", PrefixKind::Disk, false, {"x"}, false, false},
        {R"(\x)", PrefixKind::None, true, {"x"}, false, true},
        {R"(/srv/x)", PrefixKind::None, true, {"srv", "x"}, false, true},
        {R"(\\server\share\x)", PrefixKind::Unc, true, {"x"}, true, true},
        {R"(\\server\share)", PrefixKind::Unc, true, {}, true, true},
        {R"(\\?\C:\a\..\b)", PrefixKind::VerbatimDisk, true, {"a", "..", "b"}, true, true},
        {R"(\\?\UNC\srv\shr\x/y)", PrefixKind::VerbatimUnc, true, {"x/y"}, true, true},
        {R"(\\?\Volume{1}\x)", PrefixKind::Verbatim, true, {"x"}, true, true},
        {R"(\\.\COM1)", PrefixKind::DeviceNs, true, {}, true, true},
        {R"(rules\x.yaml)", PrefixKind::None, false, {"rules", "x.yaml"}, false, false},
        {R"(./a.yaml)", PrefixKind::None, false, {".", "a.yaml"}, false, false},
        {R"(a/./b//c\)", PrefixKind::None, false, {"a", "b", "c"}, false, false},
        {R"(..\x)", PrefixKind::None, false, {"..", "x"}, false, false},
        {R"(1:x)", PrefixKind::None, false, {"1:x"}, false, false},
        {"", PrefixKind::None, false, {}, false, false},
    };
    for (const auto& c : cases) {
        rb::WinPath w = rb::parse_path(c.text);
        EXPECT_EQ(w.prefix, c.prefix) << c.text;
        EXPECT_EQ(w.has_root, c.root) << c.text;
        std::vector<std::string> comps;
        for (const auto& p : w.components) comps.push_back(p.text);
        EXPECT_EQ(comps, c.components) << c.text;
        EXPECT_EQ(w.prefix != PrefixKind::None && w.has_root, c.abs_windows) << c.text;
        EXPECT_EQ(w.absolute_on_host(), c.abs_host) << c.text;
        EXPECT_EQ(w.has_parent_dir(), std::string_view(c.text).find("..") != std::string_view::npos)
            << c.text;
    }
}

TEST(ProviderPathDestinations, InsideTheRootOrAnError) {
    tw_test::TempAppHome home;
    const fs::path root = fs::canonical(home.path());
    fs::create_directories(home.root() / "elsewhere");
    const std::string traverse = "runtime provider destination traverses outside the runtime";
    const std::string local_traverse =
        "local runtime provider destination traverses outside the runtime";
    struct Case {
        std::string path;
        std::string result;  // the destination, or "!" + the error's message
    } cases[] = {
        {"./a.yaml", "a.yaml"},
        {"a.yaml", "a.yaml"},
        {R"(rules\x.yaml)", "rules/x.yaml"},
        {"rules//./x.yaml", "rules/x.yaml"},
        {".", "!local runtime provider destination is empty"},
        {"../x.yaml", "!" + traverse},
        {R"(C:\a\..\b.yaml)", "!" + traverse},
        {"sub/../../x", "!" + traverse},
        {R"(C:x.yaml)", "!" + local_traverse},
        {R"(\\server\share\x.yaml)",
         R"(!runtime provider path has no existing ancestor: \\server\share\x.yaml)"},
        {(root / "not/yet/there.yaml").string(), "not/yet/there.yaml"},
        {(home.path() / "x.yaml").string(), "x.yaml"},
        {(home.root() / "elsewhere/x.yaml").string(),
         "!runtime provider path is outside the config root: " +
             (fs::canonical(home.root()) / "elsewhere/x.yaml").string()},
    };
    for (const auto& c : cases) {
        auto d = rb::check_destination_inside(root, c.path);
        std::string got = d ? *d : "!" + d.error().message();
        EXPECT_EQ(got, c.result) << c.path;
    }
    EXPECT_EQ(*rb::local_destination(R"(a\b\c.yaml)"), "a/b/c.yaml");
    EXPECT_EQ(rb::local_destination("/abs").error().message(), local_traverse);
}

TEST(ProviderPathDestinations, LocalProviderMustExistBelowTheRoot) {
    tw_test::TempAppHome home;
    const fs::path root = fs::canonical(home.path());
    home.write("rules/a.yaml", "payload: []\n");
    tw_test::write_file(home.root() / "outside.yaml", "x");
    EXPECT_EQ(*rb::copy_local_provider(root, "./rules/a.yaml"), root / "rules/a.yaml");
    EXPECT_EQ(*rb::copy_local_provider(root, (root / "rules/a.yaml").string()),
              root / "rules/a.yaml");
    auto missing = rb::copy_local_provider(root, "rules/none.yaml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "local runtime provider is unavailable: " + (root / "rules/none.yaml").string());
    EXPECT_NE(missing.error().cause(), nullptr);
    auto outside = rb::copy_local_provider(root, "../outside.yaml");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(),
              "local runtime provider is outside the config root: " +
                  (fs::canonical(home.root()) / "outside.yaml").string());
}

TEST(ProviderPathDestinations, UniqueCacheNames) {
    std::set<std::string> claimed;
    const std::string first = rb::unique_cache_name("ssh-private-key", "/k", claimed);
    EXPECT_EQ(first, cache_name("", "ssh-private-key", "/k", ""));
    EXPECT_EQ(rb::unique_cache_name("ssh-private-key", "/k", claimed), first + "-1");
    EXPECT_EQ(rb::unique_cache_name("ssh-private-key", "/k", claimed), first + "-2");
    EXPECT_EQ(rb::unique_cache_name(R"(dir\sub\file.tar.gz)", "u", claimed),
              cache_name("dir/sub/", R"(dir\sub\file.tar.gz)", "u", ".gz"));
    EXPECT_EQ(rb::unique_cache_name("dir/.hidden", "u", claimed),
              cache_name("dir/", "dir/.hidden", "u", ""));
    EXPECT_EQ(claimed.size(), 5u);
}

class RelocationTest : public ::testing::Test {
  protected:
    YamlMapping relocate(std::string_view yaml) {
        YamlValue v = parse(yaml);
        YamlMapping m = *v.as_mapping();
        EXPECT_TRUE(rb::relocate_provider_paths(m, home.path()));
        return m;
    }
    static std::string path_of(const YamlMapping& m, const char* section, const char* name) {
        return std::string(*m.get(section)->get(name)->get("path")->as_str());
    }
    tw_test::TempAppHome home;
};

TEST_F(RelocationTest, SharedCacheUnderDifferentUrlsGetsOwnFiles) {
    auto m = relocate(
        "proxy-providers:\n"
        "  p1: {type: http, url: U1, path: ./a.yaml}\n"
        "  p2: {type: http, url: U2, path: a.yaml}\n"
        "  p3: {type: http, url: U2, path: ./a.yaml}\n"
        "rule-providers:\n"
        "  r1: {type: http, url: R1, path: 'rules\\x.yaml'}\n"
        "  r2: {type: http, url: R2, path: rules/x.yaml}\n");
    EXPECT_EQ(path_of(m, "proxy-providers", "p1"), cache_name("", "a.yaml", "U1", ".yaml"));
    EXPECT_EQ(path_of(m, "proxy-providers", "p2"), cache_name("", "a.yaml", "U2", ".yaml"));
    EXPECT_EQ(path_of(m, "proxy-providers", "p3"), path_of(m, "proxy-providers", "p2"));
    EXPECT_EQ(path_of(m, "rule-providers", "r1"),
              cache_name("rules/", "rules/x.yaml", "R1", ".yaml"));
    EXPECT_EQ(path_of(m, "rule-providers", "r2"),
              cache_name("rules/", "rules/x.yaml", "R2", ".yaml"));
}

TEST_F(RelocationTest, ProvidersThatNeedNoSeparationKeepTheirPaths) {
    home.write("local.yaml", "payload: []\n");
    const std::string yaml =
        "proxy-providers:\n"
        "  same1: {type: http, url: U, path: s.yaml}\n"
        "  same2: {type: http, url: U, path: ./s.yaml}\n"
        "  remote: {type: http, url: U1, path: local.yaml}\n"
        "  remote2: {type: http, url: U2, path: local.yaml}\n"
        "  file: {type: file, path: ./local.yaml}\n"
        "  escape1: {type: http, url: E1, path: ../x.yaml}\n"
        "  escape2: {type: http, url: E2, path: ../x.yaml}\n"
        "  nourl1: {type: http, path: n.yaml}\n"
        "  nourl2: {type: http, url: N, path: n.yaml}\n"
        "  nourl3: {type: http, url: M, path: n.yaml}\n"
        "  nopath: {type: http, url: U9}\n"
        "  scalar: just-text\n"
        "rule-providers: [not, a, mapping]\n";
    auto m = relocate(yaml);
    EXPECT_TRUE(m.ordered_equal(*parse(yaml).as_mapping()));
}

TEST_F(RelocationTest, RootThatCannotBeCanonicalisedFailsAndChangesNothing) {
    YamlMapping m = *parse(
                         "proxy-providers:\n  a: {type: http, url: U1, path: a.yaml}\n  b: {type: "
                         "http, url: U2, path: a.yaml}\n")
                         .as_mapping();
    YamlMapping before = m;
    EXPECT_FALSE(rb::relocate_provider_paths(m, home.path() / "missing"));
    EXPECT_TRUE(m.ordered_equal(before));
}

TEST(DebugNotation, KeysAsTheWarningsShowThem) {
    EXPECT_EQ(rb::debug_notation(YamlValue("a")), "String(\"a\")");
    EXPECT_EQ(rb::debug_notation(YamlValue("q\"b\\")), "String(\"q\\\"b\\\\\")");
    EXPECT_EQ(rb::debug_notation(YamlValue(7)), "Number(7)");
    EXPECT_EQ(rb::debug_notation(YamlValue(-7)), "Number(-7)");
    EXPECT_EQ(rb::debug_notation(YamlValue(true)), "Bool(true)");
    EXPECT_EQ(rb::debug_notation(YamlValue()), "Null");
}

class BundleTest : public ::testing::Test {
  protected:
    base::Result<rb::ServiceBundle> build(std::string_view yaml) {
        return rb::build_service_bundle(parse(yaml), home.path());
    }
    fs::path canon(std::string_view rel) const { return fs::canonical(home.path() / rel); }
    tw_test::TempAppHome home;
};

TEST_F(BundleTest, LocalProvidersBecomeAssetsAndPathsDestinations) {
    home.write("rules/a.yaml", "payload: []\n");
    auto b = build(
        "rule-providers:\n"
        "  r1: {type: file, path: ./rules/a.yaml}\n"
        "  r2: {type: file, path: 'rules\\a.yaml'}\n"
        "  gone: {type: file, path: ./rules/none.yaml}\n");
    ASSERT_TRUE(b) << b.error().chained();
    EXPECT_EQ(b->assets,
              (std::vector<rb::BundleAsset>{{canon("rules/a.yaml").string(), "rules/a.yaml"}}));
    EXPECT_TRUE(b->remote_providers.empty());
    EXPECT_EQ(*b->config.get("rule-providers")->get("r1")->get("path"), YamlValue("rules/a.yaml"));
    EXPECT_EQ(*b->config.get("rule-providers")->get("r2")->get("path"), YamlValue("rules/a.yaml"));
    EXPECT_EQ(*b->config.get("rule-providers")->get("gone")->get("path"),
              YamlValue("./rules/none.yaml"));
}

TEST_F(BundleTest, ClaimsAndRemoteConflicts) {
    home.write("p.yaml", "payload: []\n");
    struct Case {
        const char* yaml;
        const char* error;  // nullptr: builds
    } cases[] = {
        {"proxy-providers:\n  l: {type: file, path: p.yaml}\n  r: {type: http, url: U, path: "
         "./p.yaml}\n",
         "runtime provider destination p.yaml is claimed more than once"},
        {"proxy-providers:\n  r: {type: http, url: U, path: ./p.yaml}\n  l: {type: file, path: "
         "p.yaml}\n",
         nullptr},
        {"proxy-providers:\n  a: {type: http, url: U, path: c.yaml}\n  b: {type: http, url: U2, "
         "path: ./c.yaml}\n",
         "runtime provider destination c.yaml is declared for two different sources"},
        {"proxy-providers:\n  a: {type: http, url: U, path: ../c.yaml}\n",
         "runtime provider destination traverses outside the runtime"},
    };
    for (const auto& c : cases) {
        auto b = build(c.yaml);
        if (c.error) {
            ASSERT_FALSE(b) << c.yaml;
            EXPECT_EQ(b.error().message(), c.error);
        } else {
            ASSERT_TRUE(b) << c.yaml << b.error().chained();
            EXPECT_TRUE(b->assets.empty());
            EXPECT_EQ(b->remote_providers,
                      (std::vector<rb::RemoteProvider>{{"r", "p.yaml", "U", "proxy-providers"}}));
            EXPECT_EQ(*b->config.get("proxy-providers")->get("l")->get("path"),
                      YamlValue("p.yaml"));
        }
    }
    auto same = build(
        "rule-providers:\n  a: {type: http, url: U, path: c.yaml}\n  b: {type: http, url: U, path: "
        "./c.yaml}\n");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->remote_providers,
              (std::vector<rb::RemoteProvider>{{"a", "c.yaml", "U", "rule-providers"}}));
    EXPECT_EQ(*same->config.get("rule-providers")->get("b")->get("path"), YamlValue("c.yaml"));

    fs::create_directories(home.root() / "out");
    auto outside = build(fmt::format("proxy-providers:\n  a: {{type: http, url: U, path: '{}'}}\n",
                                     (home.root() / "out/c.yaml").string()));
    ASSERT_FALSE(outside);
    EXPECT_TRUE(outside.error().message().starts_with(
        "runtime provider path is outside the config root: "));
}

TEST_F(BundleTest, SshKeysAndGeodata) {
    home.write("keys/id", "key");
    home.write("geoip.dat", "geo");
    home.write("Country.mmdb", "mmdb");
    tw_test::write_file(home.root() / "outside-key", "k");
    auto b = build(fmt::format(
        "proxies:\n"
        "- {{name: inline, type: ssh, private-key: \"-----BEGIN OPENSSH PRIVATE "
        "KEY-----\\nabc\"}}\n"
        "- {{name: far, type: ssh, private-key: '{}'}}\n"
        "- {{name: k1, type: ssh, private-key: ./keys/id}}\n"
        "- {{name: share, type: ssh, private-key: '\\\\srv\\share\\id'}}\n"
        "proxy-providers:\n"
        "  g: {{type: http, url: U, path: geoip.dat}}\n"
        "  inline: {{type: inline, payload: [{{name: k2, type: ssh, private-key: keys/id}}]}}\n",
        (home.root() / "outside-key").string()));
    ASSERT_TRUE(b) << b.error().chained();
    const std::string key = canon("keys/id").string();
    const std::string n1 = cache_name("", "ssh-private-key", key, "");
    ASSERT_EQ(b->assets.size(), 3u);
    EXPECT_EQ(b->assets[0], (rb::BundleAsset{key, n1}));
    EXPECT_EQ(b->assets[1], (rb::BundleAsset{key, n1 + "-1"}));
    EXPECT_EQ(b->assets[2], (rb::BundleAsset{canon("Country.mmdb").string(), "Country.mmdb"}));
    const YamlValue& proxies = *b->config.get("proxies");
    EXPECT_TRUE(proxies.get(0)->get("private-key")->as_str()->starts_with("-----BEGIN"));
    EXPECT_EQ(*proxies.get(1)->get("private-key"),
              YamlValue((home.root() / "outside-key").string()));
    EXPECT_EQ(*proxies.get(2)->get("private-key"), YamlValue(n1));
    EXPECT_EQ(*proxies.get(3)->get("private-key"), YamlValue("\\\\srv\\share\\id"));
    EXPECT_EQ(*b->config.get("proxy-providers")
                   ->get("inline")
                   ->get("payload")
                   ->get(0)
                   ->get("private-key"),
              YamlValue(n1 + "-1"));
}

TEST_F(BundleTest, NonMappingConfigStillListsGeodata) {
    home.write("GeoSite.dat", "g");
    auto b = rb::build_service_bundle(YamlValue("text"), home.path());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->assets,
              (std::vector<rb::BundleAsset>{{canon("GeoSite.dat").string(), "GeoSite.dat"}}));
    EXPECT_EQ(b->config, YamlValue("text"));
}

}  // namespace
