#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "shell/asset_build.hpp"
#include "shell/manifest.hpp"

namespace {

using namespace shell::manifest;

std::string base64_decode(const std::string& in) {
    std::string out(in.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int>(in.size()));
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '\0') out.pop_back();  // padding
    return out;
}

TEST(AppConfig, IdentityAndPluginSettings) {
    const AppConfig c = app_config();
    EXPECT_EQ(c.product_name, "Tillworth");
    EXPECT_EQ(c.version, "2.6.0");
    ASSERT_EQ(c.identifier.size(), 41u);
    EXPECT_EQ(std::count(c.identifier.begin(), c.identifier.end(), '.'), 3);
    for (char ch : c.identifier)
        EXPECT_TRUE(ch == '.' || std::islower(static_cast<unsigned char>(ch))) << ch;
    EXPECT_FALSE(c.security.csp);
    EXPECT_EQ(
        c.security.capabilities,
        (std::vector<std::string>{"desktop-capability", "desktop-windows-capability", "migrated"}));
    EXPECT_EQ(c.bundle.external_bin,
              (std::vector<std::string>{"sidecar/pelmar-mihomo", "sidecar/pelmar-mihomo-alpha"}));

    ASSERT_EQ(c.plugins.size(), 2u);
    EXPECT_EQ(c.plugins[0].name, "deep-link");
    EXPECT_EQ(c.plugins[1].name, "updater");
    EXPECT_EQ(c.plugin("http"), nullptr);
    const nlohmann::json deep = nlohmann::json::parse(c.plugin("deep-link")->json);
    EXPECT_EQ(deep["desktop"]["schemes"], nlohmann::json::array({"ruruv", "tarnwick"}));
}

TEST(AppConfig, UpdaterEndpointsKeepTheirOrderAndTheKeyIsAMinisignPublicKey) {
    const nlohmann::json u = nlohmann::json::parse(app_config().plugin("updater")->json);
    const auto& ep = u["endpoints"];
    ASSERT_EQ(ep.size(), 3u);
    const std::string direct = ep[0];
    EXPECT_TRUE(direct.starts_with("https://"));
    EXPECT_TRUE(direct.ends_with("/tarnwick/tarnwick/releases/download/updater/update.json"));
    const std::string folder = direct.substr(0, direct.size() - std::string("update.json").size());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ep[i + 1].get<std::string>(),
                  std::string(kUpdaterMirrorPrefixes[i]) + folder + "update-proxy.json");
    }
    EXPECT_EQ(u["windows"]["installMode"], "passive");
    const std::string key = u["pubkey"];
    ASSERT_EQ(key.size(), 152u);
    const std::string text = base64_decode(key);
    EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
    const std::string key_line = text.substr(text.find('\n') + 1, 56);
    EXPECT_TRUE(base64_decode(key_line).starts_with("Ed"));
}

TEST(AppConfig, AssetProtocolScopeAdmitsDotFiles) {
    const auto& scope = app_config().security.asset_protocol;
    EXPECT_FALSE(scope.enabled);
    EXPECT_FALSE(scope.require_literal_leading_dot);
    ASSERT_EQ(scope.allow, std::vector<std::string>{"**"});
    EXPECT_TRUE(shell::permissions::glob_match(scope.allow[0], "/home/u/.cache/icons/.x.png"));
}

TEST(SemVer, ParsesOnlyValidVersions) {
    auto v = parse_semver("2.6.0");
    ASSERT_TRUE(v);
    EXPECT_EQ((SemVer{2, 6, 0, "", ""}), *v);
    auto pre = parse_semver("1.0.0-beta.1+build-7");
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->pre, "beta.1");
    EXPECT_EQ(pre->build, "build-7");
    for (std::string_view bad :
         {"2.6", "2.6.0.1", "02.6.0", "2.6.x", "", "2..0", "1.0.0-", "1.0.0-a..b", "v2.6.0"}) {
        EXPECT_FALSE(parse_semver(bad)) << bad;
    }
}

shell::assets::AssetTable empty_table;

TEST(Context, BuildsFromTheRecord) {
    auto ctx = build_context(empty_table, app_config(), [] -> base::Result<Icon> {
        return Icon{32, 32, {}};
    });
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->package.name, "Tillworth");
    EXPECT_EQ(ctx->package.version, (SemVer{2, 6, 0, "", ""}));
    EXPECT_EQ(ctx->package.description, "tarnwick");
    EXPECT_EQ(std::count(ctx->package.authors.begin(), ctx->package.authors.end(), ':'), 3);
    ASSERT_TRUE(ctx->default_window_icon);
    ASSERT_TRUE(ctx->policy);
    EXPECT_EQ(ctx->assets, &empty_table);
}

TEST(Context, MissingIconIsOnlyAWarningButABadVersionFails) {
    auto no_icon = build_context(empty_table, app_config(),
                                 [] -> base::Result<Icon> { return base::fail("gone"); });
    ASSERT_TRUE(no_icon);
    EXPECT_FALSE(no_icon->default_window_icon);

    AppConfig bad = app_config();
    bad.version = "two";
    EXPECT_FALSE(build_context(empty_table, bad));
}

TEST(ContextDeathTest, ABadRecordEndsTheProcessWith101) {
    // The test program's runtime threads run from its start: the child starts afresh
    // instead of forking them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AppConfig bad = app_config();
    bad.version = "2.6";
    EXPECT_EXIT(build_context_or_exit(empty_table, bad), ::testing::ExitedWithCode(101),
                "context failed during creation: invalid semantic version 2.6");
    EXPECT_EQ(build_context_or_exit(empty_table).package.version.minor, 6u);
}

}  // namespace
