#include <sys/capability.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/runstate/state.hpp"
#include "feat/proxy.hpp"
#include "feat/tun.hpp"
#include "platform/capabilities.hpp"
#include "support/scratch_dir.hpp"

namespace {

using feat::proxy::env_text;

TEST(EnvironmentText, EachShellKindAndTheUnknownOnes) {
    const std::string h = "http://127.0.0.1:7897";
    struct Case {
        std::string kind;
        std::string text;
    };
    const Case cases[] = {
        {"bash",
         "export https_proxy=" + h + " http_proxy=" + h + " all_proxy=socks5://127.0.0.1:7897"},
        {"cmd", "set http_proxy=" + h + "\r\nset https_proxy=" + h},
        {"powershell", "$env:HTTP_PROXY=\"" + h + "\"; $env:HTTPS_PROXY=\"" + h + "\""},
        {"nushell", "load-env { http_proxy: \"" + h + "\", https_proxy: \"" + h + "\" }"},
        {"fish", "set -x http_proxy " + h + "; set -x https_proxy " + h},
    };
    for (const auto& c : cases) {
        auto text = env_text(c.kind, "127.0.0.1", 7897);
        ASSERT_TRUE(text) << c.kind;
        EXPECT_EQ(*text, c.text) << c.kind;
        EXPECT_FALSE(text->ends_with('\n')) << c.kind;
    }
    EXPECT_EQ(env_text("powershell", "127.0.0.1", 7897)->size(), 81u);
    for (std::string kind : {"PowerShell", " bash", "bash ", "", "zsh"}) {
        auto refused = env_text(kind, "127.0.0.1", 7897);
        ASSERT_FALSE(refused) << kind;
        EXPECT_EQ(refused.error().message(), "Invalid environment variable format: " + kind);
    }
}

TEST(EnvironmentText, OnlyHostNamesAndAddressLiteralsGoIntoTheShellText) {
    for (const char* ok : {"", "127.0.0.1", "localhost", "gw.lan", "gw.lan.", "a-b.example.com",
                           "::1", "[::1]", "fe80::1"}) {
        EXPECT_TRUE(feat::proxy::safe_env_host(ok)) << ok;
    }
    for (const char* bad :
         {"x;rm -rf ~", "$(id)", "`id`", "a b", "a\nb", "\"q\"", "-lead", "trail-.x", "a..b",
          "[gw.lan]", "[::1", "fe80::1%eth0", "a/b", "a:80", "h\\x"}) {
        EXPECT_FALSE(feat::proxy::safe_env_host(bad)) << bad;
    }
    // A label holds at most 63 characters.
    EXPECT_TRUE(feat::proxy::safe_env_host(std::string(63, 'a').append(".b")));
    EXPECT_FALSE(feat::proxy::safe_env_host(std::string(64, 'a').append(".b")));
}

TEST(TunCheck, TurnsOffOnlyWhereNothingCanHostTun) {
    using K = core::runstate::ServiceHealthKind;
    using S = core::runstate::RunStateSnapshot;
    struct Case {
        std::string name;
        S s;
        bool off;
    };
    auto with = [](K kind, auto edit) {
        S s;
        s.mode = core::runstate::RunningMode::Sidecar;
        s.service.kind = kind;
        edit(s);
        return s;
    };
    auto plain = [](S&) {};
    const Case cases[] = {
        {"no service", with(K::NotInstalled, plain), true},
        {"no service, elevated", with(K::NotInstalled, [](S& s) { s.is_admin = true; }), false},
        {"no service, capable core", with(K::NotInstalled, [](S& s) { s.core_net_admin = true; }),
         false},
        {"no service, operation in flight",
         with(K::NotInstalled, [](S& s) { s.op_in_flight = true; }), false},
        {"no service, action pending",
         with(K::NotInstalled,
              [](S& s) { s.pending_action = core::runstate::PendingAction::Install; }),
         false},
        {"unknown", with(K::Unknown, plain), false},
        {"ready", with(K::Ready, plain), false},
        {"mismatch, sidecar allowed",
         with(K::VersionMismatch, [](S& s) { s.sidecar_allowed = true; }), true},
        {"unavailable, sidecar allowed",
         with(K::Unavailable, [](S& s) { s.sidecar_allowed = true; }), true},
        {"mismatch, sidecar not allowed", with(K::VersionMismatch, plain), false},
        {"unavailable, sidecar not allowed", with(K::Unavailable, plain), false},
    };
    for (const auto& c : cases) EXPECT_EQ(feat::tun::tun_unsupported(c.s), c.off) << c.name;

    // What the tray and the interface show as able to run TUN.
    EXPECT_FALSE(core::runstate::tun_capable(with(K::NotInstalled, plain)));
    EXPECT_TRUE(core::runstate::tun_capable(with(K::Ready, plain)));
    EXPECT_FALSE(core::runstate::tun_capable(with(K::Ready, [](S& s) { s.op_in_flight = true; })));
    EXPECT_TRUE(
        core::runstate::tun_capable(with(K::Unavailable, [](S& s) { s.core_net_admin = true; })));
    EXPECT_TRUE(core::runstate::tun_capable(with(K::Unknown, [](S& s) { s.is_admin = true; })));
    EXPECT_EQ(core::runstate::to_view(
                  with(K::NotInstalled, [](S& s) { s.core_net_admin = true; }))["tunCapable"],
              true);
}

TEST(TunCheck, TheCoresReasonIsItsLatestTunErrorLineWhereverItsOutputWasCut) {
    const std::string line =
        "time=\"t\" level=error msg=\"Start TUN listening error: open /dev/net/tun: "
        "\\\"denied\\\"\"\n";
    const std::size_t cut = line.find("TUN lis") + 3;
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"none",
         {"time=\"t\" level=info msg=\"Start initial configuration in progress\"\n"},
         std::nullopt},
        {"a whole line among others",
         {"time=\"t\" level=info msg=\"a\"\n" + line + "time=\"t\" level=info msg=\"b\"\n"},
         "Start TUN listening error: open /dev/net/tun: \"denied\""},
        {"cut inside the line and its mark",
         {"time=\"t\" level=info msg=\"a\"\n" + line.substr(0, cut), line.substr(cut)},
         "Start TUN listening error: open /dev/net/tun: \"denied\""},
        {"the latest of two",
         {line, "time=\"t\" level=error msg=\"Start TUN listening error: busy\"\n"},
         "Start TUN listening error: busy"},
        {"not a log line",
         {"Start TUN listening error: plain"},
         "Start TUN listening error: plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(feat::tun::tun_refusal(c.chunks), c.reason) << c.name;
}

// Gives the file exactly these permitted (and effective) capabilities; false when this
// process may not set file capabilities.
bool set_caps(const std::filesystem::path& file, std::vector<cap_value_t> values) {
    cap_t caps = cap_init();
    if (!values.empty()) {
        cap_set_flag(caps, CAP_PERMITTED, static_cast<int>(values.size()), values.data(), CAP_SET);
        cap_set_flag(caps, CAP_EFFECTIVE, static_cast<int>(values.size()), values.data(), CAP_SET);
    }
    const bool ok = cap_set_file(file.c_str(), caps) == 0;
    cap_free(caps);
    return ok;
}

TEST(TunCheck, TheCoreExecutablesPermittedCapabilitiesAreRead) {
    tw_test::ScratchDir dir;
    const auto core = dir.path() / "pelmar-mihomo";
    std::ofstream(core) << "#!/bin/sh\n";
    auto plain = platform::capabilities::permits_net_admin(core);
    ASSERT_TRUE(plain) << plain.error().chained();
    EXPECT_FALSE(*plain) << "a file without capabilities";

    if (!set_caps(core, {CAP_NET_RAW})) GTEST_SKIP() << "this process may not set capabilities";
    EXPECT_EQ(platform::capabilities::permits_net_admin(core), false);
    ASSERT_TRUE(set_caps(core, {CAP_NET_RAW, CAP_NET_ADMIN}));
    EXPECT_EQ(platform::capabilities::permits_net_admin(core), true);

    auto missing = platform::capabilities::permits_net_admin(dir.path() / "gone");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("gone"), std::string::npos);
}

}  // namespace
