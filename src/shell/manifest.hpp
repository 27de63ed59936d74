// The application configuration record fixed at build time, and the application context
// that start-up builds from it and hands to the shell.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/updater.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"
#include "utils/dirs.hpp"

namespace shell::manifest {

inline constexpr std::string_view kProductName = "Tillworth";
// The app home is named after it, so both must be one value.
inline constexpr std::string_view kIdentifier = utils::dirs::kAppIdentifier;
inline constexpr std::string_view kMainWindowLabel = "main";

// The two download mirrors the updater strips from download URLs; the endpoints use them.
inline constexpr auto& kUpdaterMirrorPrefixes = core::updater::kMirrorPrefixes;

struct AssetProtocolScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    bool require_literal_leading_dot = true;
    bool enabled = false;
};

struct SecurityConfig {
    std::vector<std::string> capabilities;
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool isolation = false;
    bool freeze_prototype = false;
    AssetProtocolScope asset_protocol;
};

struct BuildConfig {
    std::string frontend_dist;
    std::string dev_url;
};

struct BundleConfig {
    bool active = true;
    std::vector<std::string> icons;
    std::vector<std::string> external_bin;
    std::string webview_install_mode;  // "embedBootstrapper", run silently when missing
    std::string ios_minimum_system_version;
};

// One plugin's settings as JSON text, kept in declaration order.
struct PluginSetting {
    std::string name;
    std::string json;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    bool with_global_api = false;
    SecurityConfig security;
    BuildConfig build;
    BundleConfig bundle;
    std::vector<PluginSetting> plugins;

    const PluginSetting* plugin(std::string_view name) const;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

base::Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct Context {
    AppConfig config;
    PackageInfo package;
    std::optional<Icon> default_window_icon;
    std::shared_ptr<const permissions::Policy> policy;
    const assets::AssetTable* assets = nullptr;
};

AppConfig app_config();

// Where the default window icon comes from; a test seam for the failure path.
using IconLoader = base::Result<Icon> (*)();
base::Result<Icon> load_app_icon_resource();

// Builds the context from the record; fails when the version is no semantic version.
base::Result<Context> build_context(const assets::AssetTable& assets,
                                    AppConfig config = app_config(),
                                    IconLoader icon_loader = load_app_icon_resource);

// Builds the context on a thread with an 8 MiB stack and waits; on failure prints the reason
// to standard error and ends the process with exit code 101.
Context build_context_or_exit(const assets::AssetTable& assets, AppConfig config = app_config());

}  // namespace shell::manifest
