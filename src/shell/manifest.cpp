#include "shell/manifest.hpp"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "base/version.hpp"
#include "logging/log.hpp"

namespace shell::manifest {

namespace {

// The project's minisign public key (base64 of its key file); releases are signed with
// the matching secret key, which never enters the repository.
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkVEQjEzNkFGMTRGNDMzRQpSV1ErUTAveGFoUG"
    "J2dDVOdVhhRnJRbUtGY0UwOVduZ0VUT0xTL21LU2E0blhaRDM5cHkxN1hPUwo=";
constexpr std::string_view kReleaseFolder =
    "https://github.com/tarnwick/tarnwick/releases/download/updater/";

bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s.front() == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool valid_ident_list(std::string_view s) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view part =
            s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        if (part.empty()) return false;
        for (char c : part) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

const PluginSetting* AppConfig::plugin(std::string_view name) const {
    for (const PluginSetting& p : plugins) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

base::Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != core.npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_ident_list(v.build)) return base::failf("invalid semantic version {}", text);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != core.npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_ident_list(v.pre)) return base::failf("invalid semantic version {}", text);
        core = core.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = core.find('.');
        if ((i < 2) == (dot == core.npos)) return base::failf("invalid semantic version {}", text);
        if (!parse_number(core.substr(0, dot), *parts[i]))
            return base::failf("invalid semantic version {}", text);
        core = dot == core.npos ? std::string_view{} : core.substr(dot + 1);
    }
    return v;
}

AppConfig app_config() {
    AppConfig c;
    c.product_name = std::string(kProductName);
    c.version = std::string(base::kVersion);
    c.identifier = std::string(kIdentifier);
    c.security.capabilities = {"desktop-capability", "desktop-windows-capability", "migrated"};
    c.security.asset_protocol = AssetProtocolScope{{"**"}, {}, false, false};
    c.build.frontend_dist = "../dist";
    c.build.dev_url = "http://127.0.0.1:3000/";
    c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico",    "icons/Assets.car"};
    c.bundle.external_bin = {"sidecar/pelmar-mihomo", "sidecar/pelmar-mihomo-alpha"};
    c.bundle.webview_install_mode = "embedBootstrapper";
    c.bundle.ios_minimum_system_version = "15.0";
    c.plugins.push_back({"deep-link", R"({"desktop":{"schemes":["ruruv","tarnwick"]}})"});
    c.plugins.push_back(
        {"updater",
         fmt::format(
             R"({{"endpoints":["{0}update.json","{1}{0}update-proxy.json","{2}{0}update-proxy.json"],)"
             R"("pubkey":"{3}","windows":{{"installMode":"passive"}}}})",
             kReleaseFolder, kUpdaterMirrorPrefixes[0], kUpdaterMirrorPrefixes[1],
             kUpdaterPubkey)});
    return c;
}

base::Result<Icon> load_app_icon_resource() {
    // The executable carries no icon resource on this platform; the window icon is set by
    // the windows that need one.
    return base::fail("the executable has no application icon resource");
}

base::Result<Context> build_context(const assets::AssetTable& assets, AppConfig config,
                                    IconLoader icon_loader) {
    Context ctx;
    ctx.assets = &assets;
    if (auto icon = icon_loader()) {
        ctx.default_window_icon = std::move(*icon);
    } else {
        TLOG_WARN(Setup,
                  "failed to load the default window icon from the application icon resource: {}",
                  icon.error());
    }
    auto version = parse_semver(config.version);
    if (!version) return base::fail(version.error());
    ctx.package = PackageInfo{config.product_name, *version, "quillmoss:brannock:tevyra:oskelund",
                              "tarnwick", "tarnwick"};
    ctx.config = std::move(config);
    ctx.policy = permissions::build_policy();
    return ctx;
}

Context build_context_or_exit(const assets::AssetTable& assets, AppConfig config) {
    struct Job {
        const assets::AssetTable* assets;
        AppConfig config;
        base::Result<Context> result = base::fail("not built");
    } job{&assets, std::move(config)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            j->result = build_context(*j->assets, std::move(j->config));
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "the application context failed during creation: %s\n",
                     job.result.error().chained().c_str());
        std::exit(101);
    }
    return std::move(*job.result);
}

}  // namespace shell::manifest
