// The updater's pure decisions and its signature check.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/updater.hpp"
#include "fixture.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace up = core::updater;

up::Version v(std::string_view text) {
    auto parsed = up::parse_version(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : up::Version{};
}

TEST(UpdaterVersions, ReleaseIsOfferedOnlyWhenNewerOrThePlainReleaseOfABuild) {
    struct Case {
        const char* running;
        const char* release;
        bool offered;
    };
    for (const Case& c : std::vector<Case>{
             {"1.2.3", "1.2.4", true},
             {"1.2.3", "1.2.3", false},
             {"1.2.4", "1.2.3", false},
             {"1.2.3", "1.10.0", true},
             {"1.2.3-beta.2", "1.2.3", true},
             {"1.2.3", "1.2.3-rc.1", false},
             {"1.2.3-alpha.10", "1.2.3-alpha.9", false},
             {"1.2.3-alpha", "1.2.3-alpha.1", true},
             {"1.2.3-1", "1.2.3-alpha", true},
             {"1.2.3+build.5", "1.2.3", true},
             {"1.2.3-rc.1+build.7", "1.2.3-rc.1", false},
             {"1.2.3", "1.2.3+build.7", true},
             {"1.2.3+b", "1.2.3+b", false},
             {"1.2.3+build.10", "1.2.3+build.9", false},
             {"1.2.3+build.9", "1.2.3+build.10", true},
             {"1.2.3+build.01", "1.2.3+build.1", false},
             {"1.2.3+build.1", "1.2.3+build.01", true},
         }) {
        EXPECT_EQ(up::should_update(v(c.running), v(c.release)), c.offered)
            << c.running << " -> " << c.release;
    }
}

TEST(UpdaterVersions, TextRuleAcceptsOnlyAPlainReleaseBesideItsBuild) {
    struct Case {
        const char* installed;
        const char* candidate;
        bool newer;
    };
    for (const Case& c : std::vector<Case>{{"1.2.3+x", "1.2.3", true},
                                           {"v1.2.3+x", "1.2.3", true},
                                           {"1.2.3+x", "vv1.2.3", true},
                                           {"V1.2.3+x", "1.2.3", false},
                                           {"1.2.3+", "1.2.3", false},
                                           {"1.2.3+x+y", "1.2.3", true},
                                           {"1.2.3", "1.2.3", false},
                                           {"1.2.3-rc+x", "1.2.3-rc", false}}) {
        EXPECT_EQ(up::compare_version_text(c.installed, c.candidate), c.newer)
            << c.installed << " " << c.candidate;
    }
    // The start-up test adds the plain numeric comparison.
    EXPECT_TRUE(up::cached_is_newer("2.6.0", "v2.6.1"));
    EXPECT_FALSE(up::cached_is_newer("2.6.0", "2.6.0"));
    EXPECT_FALSE(up::cached_is_newer("2.6.0", "2.6.0-beta"));
    EXPECT_TRUE(up::cached_is_newer("2.6.0+abc", "2.6.0"));
}

TEST(UpdaterVersions, NotAVersionIsRefused) {
    for (const char* text : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "a.b.c"})
        EXPECT_FALSE(up::parse_version(text)) << text;
}

TEST(UpdaterSources, MirrorsFollowTheAnnouncedUrlAndNeverRepeat) {
    const std::string d = "https://github.com/tarnwick/tarnwick/releases/download/v2.6.1/p.tar.gz";
    const std::string m1 = std::string(up::kMirrorPrefixes[0]) + d;
    const std::string m2 = std::string(up::kMirrorPrefixes[1]) + d;
    using L = std::vector<std::string>;
    EXPECT_EQ(up::download_sources(d), (L{d, m1, m2}));
    EXPECT_EQ(up::download_sources(m1), (L{m1, m2, d}));
    EXPECT_EQ(up::download_sources(m2), (L{m2, m1, d}));
    const std::string plain = "http://github.com/tarnwick/tarnwick/p.tar.gz";
    EXPECT_EQ(up::download_sources(plain), L{plain});
    EXPECT_EQ(up::download_sources("https://example.org/p.tar.gz"),
              L{"https://example.org/p.tar.gz"});
    // Only one prefix is removed: what is left is no code-host URL.
    const std::string both = std::string(up::kMirrorPrefixes[0]) + m2;
    EXPECT_EQ(up::download_sources(both), L{both});
}

TEST(UpdaterLanguage, SettingThenSystemLanguageThenChinese) {
    struct Case {
        std::optional<std::string> setting, system;
        const char* id;
    };
    for (const Case& c : std::vector<Case>{{"ru", std::nullopt, "1049"},
                                           {"zhtw", std::nullopt, "2052"},
                                           {"en", "ru_RU.UTF-8", "1033"},
                                           {"jp", std::nullopt, "1033"},
                                           {"de", std::nullopt, "1033"},
                                           {std::nullopt, "ru-RU", "1049"},
                                           {"", "ru-RU", "1049"},
                                           {"xx", "ru-RU", "1049"},
                                           {std::nullopt, std::nullopt, "2052"},
                                           {"xx", "yy", "2052"}}) {
        EXPECT_EQ(up::installer_language_id(c.setting, c.system), c.id)
            << c.setting.value_or("-") << " " << c.system.value_or("-");
    }
}

TEST(UpdaterSignature, OnlyTheSignedBytesUnderTheConfiguredKeyPass) {
    tw_test::updater::Signer signer, other, impostor;
    impostor.borrow_id(signer);
    const std::string bytes = "package bytes";
    for (bool prehashed : {true, false}) {
        const std::string sig = signer.sign(bytes, prehashed);
        EXPECT_TRUE(up::verified_trusted_comment(bytes, sig, signer.pubkey())) << prehashed;
        std::string tampered = bytes;
        tampered[3] ^= 1;
        EXPECT_FALSE(up::verified_trusted_comment(tampered, sig, signer.pubkey()));
    }
    auto wrong_key = up::verified_trusted_comment(bytes, other.sign(bytes), signer.pubkey());
    ASSERT_FALSE(wrong_key);
    EXPECT_NE(wrong_key.error().message().find("another key"), std::string::npos);
    // Same key id, different key: the signature itself fails.
    EXPECT_FALSE(up::verified_trusted_comment(bytes, impostor.sign(bytes), signer.pubkey()));
    EXPECT_FALSE(up::verified_trusted_comment(bytes, "", signer.pubkey()));
    EXPECT_FALSE(up::verified_trusted_comment(bytes, "not base64 !", signer.pubkey()));
    EXPECT_FALSE(up::verified_trusted_comment("", signer.sign(bytes), signer.pubkey()));
}

TEST(UpdaterSignature, AnAlteredTrustedCommentFails) {
    tw_test::updater::Signer signer;
    const std::string sig = signer.sign("x", true, "timestamp:1");
    auto file = base::text::base64_decode(sig);
    ASSERT_TRUE(file);
    std::string text(file->begin(), file->end());
    text.replace(text.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_FALSE(
        up::verified_trusted_comment("x", base::text::base64_encode(text), signer.pubkey()));
}

TEST(UpdaterSignature, TheTrustedCommentMustNameTheAnnouncedFileAndVersion) {
    struct Case {
        std::string comment, file, version, error;  // error empty: accepted
    };
    const std::vector<Case> cases = {
        {"timestamp:1\tfile:tarnwick-2.6.1.tar.gz\thashed", "tarnwick-2.6.1.tar.gz", "2.6.1", ""},
        {"timestamp:1\tfile:tarnwick-2.6.1.tar.gz", "tarnwick-2.6.1.tar.gz", "v2.6.1", ""},
        {"timestamp:1\tfile:tarnwick_v2.7.0-rc.1.tgz\thashed", "tarnwick_v2.7.0-rc.1.tgz",
         "2.7.0-rc.1", ""},
        {"timestamp:1\tfile:tarnwick-x86_64-2.6.1.tar.gz", "tarnwick-x86_64-2.6.1.tar.gz", "2.6.1",
         ""},
        {"timestamp:1\tfile:pkg.tar.gz\tversion:2.6.1", "pkg.tar.gz", "2.6.1", ""},
        {"timestamp:1\tfile:tarnwick-2.5.0.tar.gz\thashed", "tarnwick-2.5.0.tar.gz", "2.6.1",
         "the signature is for version 2.5.0, not for the announced 2.6.1"},
        {"timestamp:1\tfile:tarnwick-2.6.1.tar.gz\thashed", "tarnwick-2.6.10.tar.gz", "2.6.10",
         "the signature is for tarnwick-2.6.1.tar.gz, not for the announced package "
         "tarnwick-2.6.10.tar.gz"},
        {"timestamp:1\tfile:tarnwick-2.6.1-rc.1.tar.gz", "tarnwick-2.6.1-rc.1.tar.gz", "2.6.1",
         "the signature is for version 2.6.1-rc.1"},
        {"timestamp:1\tfile:tarnwick-2.6.1.tar.gz\tversion:2.5.0", "tarnwick-2.6.1.tar.gz", "2.6.1",
         "the signature is for version 2.5.0"},
        {"timestamp:1\tfile:pkg.tar.gz", "pkg.tar.gz", "2.6.1",
         "the signature's trusted comment names no version for pkg.tar.gz"},
        {"timestamp:1 file:tarnwick-2.6.1.tar.gz", "tarnwick-2.6.1.tar.gz", "2.6.1",
         "names no package file"},
        {"", "tarnwick-2.6.1.tar.gz", "2.6.1", "names no package file"},
    };
    for (const auto& c : cases) {
        auto got = up::check_trusted_comment(c.comment, c.file, c.version);
        if (c.error.empty()) {
            EXPECT_TRUE(got) << c.comment << ": " << got.error().message();
        } else {
            ASSERT_FALSE(got) << c.comment;
            EXPECT_NE(got.error().message().find(c.error), std::string::npos)
                << c.comment << ": " << got.error().message();
        }
    }
}

// Releases are signed with Debian's minisign: its files verify here unchanged.
TEST(UpdaterSignature, FilesOfTheMinisignToolVerify) {
    tw_test::ScratchDir dir;
    const auto pub = dir.path() / "k.pub", sec = dir.path() / "k.key",
               pkg = dir.path() / "p.tar.gz";
    std::ofstream(pkg) << "release bytes";
    const std::string gen = fmt::format("minisign -G -W -f -p '{}' -s '{}' >/dev/null 2>&1",
                                        pub.string(), sec.string());
    ASSERT_EQ(std::system(gen.c_str()), 0) << "minisign is missing (scripts/deps/updater.txt)";
    const std::string sign =
        fmt::format("minisign -S -s '{}' -m '{}' >/dev/null 2>&1", sec.string(), pkg.string());
    ASSERT_EQ(std::system(sign.c_str()), 0);
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string key = base::text::base64_encode(slurp(pub));
    const std::string sig = base::text::base64_encode(slurp(dir.path() / "p.tar.gz.minisig"));
    EXPECT_TRUE(up::verified_trusted_comment("release bytes", sig, key));
    EXPECT_FALSE(up::verified_trusted_comment("release byteS", sig, key));

    // What the tool writes into the trusted comment names the package as it is announced.
    const auto named = dir.path() / "tarnwick-2.6.1.tar.gz";
    std::ofstream(named) << "release bytes";
    const std::string sign_named =
        fmt::format("minisign -S -s '{}' -m '{}' >/dev/null 2>&1", sec.string(), named.string());
    ASSERT_EQ(std::system(sign_named.c_str()), 0);
    const std::string named_sig =
        base::text::base64_encode(slurp(dir.path() / "tarnwick-2.6.1.tar.gz.minisig"));
    auto comment = up::verified_trusted_comment("release bytes", named_sig, key);
    ASSERT_TRUE(comment) << comment.error().message();
    EXPECT_TRUE(up::check_trusted_comment(*comment, "tarnwick-2.6.1.tar.gz", "2.6.1")) << *comment;
    EXPECT_FALSE(up::check_trusted_comment(*comment, "tarnwick-2.6.1.tar.gz", "2.7.0"));
    EXPECT_FALSE(up::check_trusted_comment(*comment, "tarnwick-2.7.0.tar.gz", "2.7.0"));
}

}  // namespace
