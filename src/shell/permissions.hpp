// Which shell-plugin commands a page may send, and with which URL and path scopes. The
// tables are fixed when the program is built and never change at run time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ipc/invocation.hpp"

namespace shell::permissions {

// The scopes a grant hands to the command (URL or path patterns to allow and deny).
using ScopeEntry = ipc::ScopeEntry;
using Scope = ipc::Scope;

enum class PageKind { Local, Remote };

struct Grant {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    PageKind page = PageKind::Local;
    std::optional<int> scope;
};

struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
};

struct PermissionSet {
    std::string identifier;
    std::vector<std::string> members;
};

struct Manifest {
    std::vector<Permission> permissions;
    std::vector<PermissionSet> sets;
};

// The folders the path variables stand for.
struct PathVars {
    std::string app_config, app_data, app_local_data, app_cache, app_log, resource;
};

struct Allowed {
    std::vector<Scope> scopes;  // those of the matching grants, then the plugin's global one
};

struct Refused {
    std::string message;
};

using Decision = std::variant<Allowed, Refused>;

// Whether the scopes admit a URL or a path: some allow entry matches and no deny entry.
bool url_allowed(const std::vector<Scope>& scopes, std::string_view url);
bool path_allowed(const std::vector<Scope>& scopes, std::string_view path, const PathVars& vars);
// "url not allowed on the configured scope: <url>" when refused.
std::optional<std::string> check_url(const std::vector<Scope>& scopes, std::string_view url);

// Glob match: "*" stays inside one path segment, "**" crosses segments; with `any_char_star`
// every "*" crosses "/" (URL patterns). A leading dot needs no literal match.
bool glob_match(std::string_view pattern, std::string_view text, bool any_char_star = false);

class Policy {
  public:
    // "plugin:<name>|<command>" decides through the grants; any other command is an
    // application command and is accepted without a check.
    Decision check(std::string_view command, std::string_view window, std::string_view webview,
                   PageKind page = PageKind::Local) const;

    std::map<std::string, std::vector<Grant>, std::less<>> grants;
    std::vector<std::string> denied;
    std::map<int, Scope> command_scopes;
    std::map<std::string, Scope, std::less<>> global_scopes;
    std::map<std::string, Manifest, std::less<>> manifests;
};

// The commands of the core-API plugin, in the order of its permission set "default".
std::span<const std::string_view> core_api_commands();
// The core-API plugin's own manifest: allow-/deny- permissions per command and "default".
Manifest core_api_manifest();

// The resolved tables of the interface window "main".
std::shared_ptr<const Policy> build_policy();

}  // namespace shell::permissions
