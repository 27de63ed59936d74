#include "shell/permissions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dravlin/plugin.hpp"

namespace shell::permissions {

namespace {

bool glob_at(std::string_view p, std::string_view t, bool any_char_star) {
    while (!p.empty()) {
        if (p.starts_with("**") || (any_char_star && p.front() == '*')) {
            const std::size_t stars = p.starts_with("**") ? 2 : 1;
            std::string_view rest = p.substr(stars);
            // "a/**/b" also matches "a/b".
            if (stars == 2 && rest.starts_with('/') && glob_at(rest.substr(1), t, any_char_star))
                return true;
            for (std::size_t i = 0; i <= t.size(); ++i) {
                if (glob_at(rest, t.substr(i), any_char_star)) return true;
            }
            return false;
        }
        if (p.front() == '*') {
            std::string_view rest = p.substr(1);
            for (std::size_t i = 0; i <= t.size(); ++i) {
                if (glob_at(rest, t.substr(i), any_char_star)) return true;
                if (i < t.size() && t[i] == '/') break;
            }
            return false;
        }
        if (t.empty()) return false;
        if (p.front() != '?' && p.front() != t.front()) return false;
        if (p.front() == '?' && t.front() == '/' && !any_char_star) return false;
        p.remove_prefix(1);
        t.remove_prefix(1);
    }
    return t.empty();
}

std::string expand(std::string_view pattern, const PathVars& vars) {
    const std::pair<std::string_view, const std::string*> table[] = {
        {"$APPCONFIG", &vars.app_config}, {"$APPLOCALDATA", &vars.app_local_data},
        {"$APPDATA", &vars.app_data},     {"$APPCACHE", &vars.app_cache},
        {"$APPLOG", &vars.app_log},       {"$RESOURCE", &vars.resource},
    };
    for (const auto& [name, value] : table) {
        if (pattern.starts_with(name) &&
            (pattern.size() == name.size() || pattern[name.size()] == '/')) {
            return *value + std::string(pattern.substr(name.size()));
        }
    }
    return std::string(pattern);
}

template <class Match>
bool scopes_admit(const std::vector<Scope>& scopes, ScopeEntry::Kind kind, Match match) {
    bool allowed = false;
    for (const Scope& s : scopes) {
        for (const ScopeEntry& e : s.deny) {
            if (e.kind == kind && match(e.pattern)) return false;
        }
        for (const ScopeEntry& e : s.allow) {
            if (e.kind == kind && match(e.pattern)) allowed = true;
        }
    }
    return allowed;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, bool any_char_star) {
    return glob_at(pattern, text, any_char_star);
}

bool url_allowed(const std::vector<Scope>& scopes, std::string_view url) {
    return scopes_admit(scopes, ScopeEntry::Kind::Url,
                        [&](const std::string& p) { return glob_match(p, url, true); });
}

bool path_allowed(const std::vector<Scope>& scopes, std::string_view path, const PathVars& vars) {
    return scopes_admit(scopes, ScopeEntry::Kind::Path,
                        [&](const std::string& p) { return glob_match(expand(p, vars), path); });
}

std::optional<std::string> check_url(const std::vector<Scope>& scopes, std::string_view url) {
    if (url_allowed(scopes, url)) return std::nullopt;
    return fmt::format("url not allowed on the configured scope: {}", url);
}

Decision Policy::check(std::string_view command, std::string_view window, std::string_view webview,
                       PageKind page) const {
    if (!command.starts_with("plugin:")) return Allowed{};
    if (std::find(denied.begin(), denied.end(), command) != denied.end()) {
        return Refused{fmt::format("{} denied on window {}", command, window)};
    }
    Allowed out;
    bool any = false;
    if (auto it = grants.find(command); it != grants.end()) {
        for (const Grant& g : it->second) {
            if (g.page != page) continue;
            const auto matches = [](const std::vector<std::string>& pats, std::string_view label) {
                return std::any_of(pats.begin(), pats.end(),
                                   [&](const std::string& p) { return glob_match(p, label); });
            };
            if (!matches(g.windows, window) && !matches(g.webviews, webview)) continue;
            any = true;
            if (g.scope) {
                if (auto s = command_scopes.find(*g.scope); s != command_scopes.end())
                    out.scopes.push_back(s->second);
            }
        }
    }
    if (!any) return Refused{fmt::format("{} not allowed on window {}", command, window)};
    const std::string_view plugin = command.substr(7, command.find('|') - 7);
    if (auto it = global_scopes.find(plugin); it != global_scopes.end())
        out.scopes.push_back(it->second);
    return out;
}

std::span<const std::string_view> core_api_commands() {
    return dravlin::command_names();
}

Manifest core_api_manifest() {
    Manifest m;
    PermissionSet def{"default", {}};
    for (std::string_view c : core_api_commands()) {
        std::string dashed(c);
        std::replace(dashed.begin(), dashed.end(), '_', '-');
        m.permissions.push_back({"allow-" + dashed, {std::string(c)}, {}});
        m.permissions.push_back({"deny-" + dashed, {}, {std::string(c)}});
        def.members.push_back("allow-" + dashed);
    }
    m.sets.push_back(std::move(def));
    return m;
}

namespace {

struct PluginOps {
    std::string_view plugin;
    std::vector<std::string_view> commands;
};

// What the window "main" may call, by plugin.
const std::vector<PluginOps>& main_window_operations() {
    static const std::vector<PluginOps> ops = {
        {"app",
         {"name", "version", "shell_version", "identifier", "bundle_type",
          "supports_multiple_windows", "register_listener", "remove_listener"}},
        {"autostart", {"enable", "disable", "is_enabled"}},
        {"clipboard-manager", {"read_text", "write_text"}},
        {"deep-link", {"get_current"}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"fs",
         {"exists", "stat", "lstat", "fstat", "open", "read", "write", "seek", "read_file",
          "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "read_dir",
          "write_file", "watch", "unwatch"}},
        {"global-shortcut",
         {"register", "register_all", "unregister", "unregister_all", "is_registered"}},
        {"http", {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu",
         {"new",
          "create_default",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "is_checked",
          "set_checked",
          "set_accelerator",
          "set_icon",
          "popup",
          "set_as_app_menu",
          "set_as_window_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_windows_menu_for_nsapp"}},
        {"notification",
         {"notify", "show", "batch", "is_permission_granted", "permission_state",
          "check_permissions", "request_permission", "get_pending", "get_active", "cancel",
          "remove_active", "create_channel", "delete_channel", "list_channels",
          "register_action_types", "register_listener", "remove_listener"}},
        {"opener", {"open_url"}},
        {"path",
         {"resolve_directory", "resolve", "join", "normalize", "dirname", "basename", "extname",
          "is_absolute"}},
        {"resources", {"close"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_show_menu_on_left_click", "set_icon_as_template",
          "set_icon_with_as_template", "set_temp_dir_path"}},
        {"updater", {"check", "download", "install", "download_and_install"}},
        {"webview",
         {"create_webview", "create_webview_window", "get_all_webviews", "webview_position",
          "webview_size", "print", "internal_toggle_devtools"}},
        {"window",
         {"create",
          "get_all_windows",
          "title",
          "theme",
          "scale_factor",
          "inner_position",
          "inner_size",
          "outer_position",
          "outer_size",
          "is_maximized",
          "is_minimized",
          "is_fullscreen",
          "is_focused",
          "is_decorated",
          "is_resizable",
          "is_maximizable",
          "is_minimizable",
          "is_closable",
          "is_visible",
          "is_enabled",
          "is_always_on_top",
          "current_monitor",
          "primary_monitor",
          "available_monitors",
          "monitor_from_point",
          "cursor_position",
          "activity_name",
          "scene_identifier",
          "center",
          "show",
          "hide",
          "close",
          "maximize",
          "unmaximize",
          "minimize",
          "unminimize",
          "toggle_maximize",
          "internal_toggle_maximize",
          "set_focus",
          "set_title",
          "set_theme",
          "set_icon",
          "set_size",
          "set_min_size",
          "set_max_size",
          "set_position",
          "set_resizable",
          "set_maximizable",
          "set_minimizable",
          "set_closable",
          "set_decorations",
          "set_always_on_top",
          "set_fullscreen",
          "set_skip_taskbar",
          "set_content_protected",
          "set_cursor_grab",
          "set_cursor_icon",
          "set_cursor_visible",
          "set_cursor_position",
          "set_ignore_cursor_events",
          "request_user_attention",
          "start_dragging",
          "start_resize_dragging"}},
    };
    return ops;
}

enum ScopeId : int {
    kHttpFetch = 1,
    kHttpSend,
    kHttpReadBody,
    kHttpCancel,
    kHttpCancelBody,
    kOpenUrl
};

Scope url_scope(std::vector<std::string_view> allow) {
    Scope s;
    for (std::string_view u : allow) s.allow.push_back({ScopeEntry::Kind::Url, std::string(u)});
    return s;
}

}  // namespace

std::shared_ptr<const Policy> build_policy() {
    auto p = std::make_shared<Policy>();
    for (const PluginOps& ops : main_window_operations()) {
        for (std::string_view c : ops.commands) {
            p->grants[fmt::format("plugin:{}|{}", ops.plugin, c)].push_back(
                Grant{{"main"}, {}, PageKind::Local, {}});
        }
    }
    for (std::string_view c : core_api_commands()) {
        p->grants[fmt::format("plugin:mihomo|{}", c)].push_back(
            Grant{{"main"}, {"main"}, PageKind::Local, {}});
    }
    const std::pair<std::string_view, int> http_ops[] = {{"fetch", kHttpFetch},
                                                         {"fetch_send", kHttpSend},
                                                         {"fetch_read_body", kHttpReadBody},
                                                         {"fetch_cancel", kHttpCancel},
                                                         {"fetch_cancel_body", kHttpCancelBody}};
    for (const auto& [op, id] : http_ops) {
        p->command_scopes[id] = url_scope({"https://*/*", "http://*/*"});
        p->grants[fmt::format("plugin:http|{}", op)].front().scope = id;
    }
    p->command_scopes[kOpenUrl] = url_scope({"http://*", "https://*"});
    p->grants["plugin:opener|open_url"].front().scope = kOpenUrl;

    Scope fs;
    for (int i = 0; i < 2; ++i) {
        for (std::string_view path : {"$APPDATA/**", "$RESOURCE/../**", "**"}) {
            fs.allow.push_back({ScopeEntry::Kind::Path, std::string(path)});
        }
    }
    for (std::string_view path :
         {"$APPCONFIG",       "$APPCONFIG/*",  "$APPDATA",     "$APPDATA/*",   "$APPLOCALDATA",
          "$APPLOCALDATA/*",  "$APPCACHE",     "$APPCACHE/*",  "$APPLOG",      "$APPLOG/*",
          "$APPCONFIG",       "$APPCONFIG/**", "$APPDATA",     "$APPDATA/**",  "$APPLOCALDATA",
          "$APPLOCALDATA/**", "$APPCACHE",     "$APPCACHE/**", "$APPLOG",      "$APPLOG/**",
          "$APPCACHE",        "$APPCACHE/*",   "$APPCACHE",    "$APPCACHE/**", "$APPCONFIG",
          "$APPCONFIG/*",     "$APPCONFIG",    "$APPCONFIG/**"}) {
        fs.allow.push_back({ScopeEntry::Kind::Path, std::string(path)});
    }
    p->global_scopes["fs"] = std::move(fs);
    p->manifests["mihomo"] = core_api_manifest();
    return p;
}

}  // namespace shell::permissions
