// Provider paths of a core configuration mapped inside the configuration root, separate
// cache files for remote providers that would share one, and the bundle that hands a
// runtime configuration and its local files to the service.
//
// Paths are read the way the core on Windows reads them (drive letters, UNC shares,
// verbatim and device prefixes, both separators); on this host a rooted path without a
// prefix is the host's own absolute path.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/yaml.hpp"

namespace generate::runtime_bundle {

namespace fs = std::filesystem;

// ---- path classification ----

enum class PrefixKind { None, Disk, Unc, Verbatim, VerbatimUnc, VerbatimDisk, DeviceNs };

enum class ComponentKind { Normal, CurDir, ParentDir };

struct PathComponent {
    ComponentKind kind = ComponentKind::Normal;
    std::string text;
    bool operator==(const PathComponent&) const = default;
};

struct WinPath {
    PrefixKind prefix = PrefixKind::None;
    std::string prefix_text;  // as written, e.g. "C:", "\\server\share", "\\?\C:"
    bool has_root = false;    // implied by share, verbatim and device prefixes
    std::vector<PathComponent> components;

    // Absolute here: rooted, with a prefix (as the core on Windows reads it) or without one
    // (this host's own form); a prefix without a root ("C:x") is not.
    bool absolute_on_host() const { return has_root; }
    bool has_parent_dir() const;
};

WinPath parse_path(std::string_view text);

// ---- destinations ----

base::Result<std::string> local_destination(std::string_view relative);
base::Result<std::string> check_destination_inside(const fs::path& root, std::string_view path);
base::Result<fs::path> copy_local_provider(const fs::path& root, std::string_view path);
std::string unique_cache_name(std::string_view label, std::string_view source,
                              std::set<std::string>& claimed);

// Gives remote providers that share a cache path under different URLs their own cache
// files. Fails only when the root cannot be canonicalised.
base::Status relocate_provider_paths(base::YamlMapping& config, const fs::path& root);

// A provider key as the warnings show it: String("a"), Number(1), Bool(true), Null.
std::string debug_notation(const base::YamlValue& value);

// ---- service bundle ----

struct BundleAsset {
    std::string source;
    std::string destination;
    bool operator==(const BundleAsset&) const = default;
};

struct RemoteProvider {
    std::string name;
    std::string destination;
    std::string url;
    std::string section;
    bool operator==(const RemoteProvider&) const = default;
};

struct ServiceBundle {
    std::vector<BundleAsset> assets;
    std::vector<RemoteProvider> remote_providers;
    base::YamlValue config;
};

base::Result<ServiceBundle> build_service_bundle(base::YamlValue config, const fs::path& root);

base::Status collect_providers(base::YamlValue& config, std::string_view section,
                               const fs::path& canonical_root, std::set<std::string>& claimed,
                               std::vector<BundleAsset>& assets,
                               std::vector<RemoteProvider>& remotes);

}  // namespace generate::runtime_bundle
