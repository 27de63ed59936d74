#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/opener.hpp"
#include "shell/app.hpp"
#include "shell/permissions.hpp"
#include "shell/plugins/opener.hpp"
#include "support/async.hpp"
#include "support/recording_opener.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace shell::permissions;

bool allowed(const Policy& p, std::string_view cmd, std::string_view window) {
    return std::holds_alternative<Allowed>(p.check(cmd, window, window));
}

std::vector<Scope> scopes_of(const Policy& p, std::string_view cmd) {
    auto d = p.check(cmd, "main", "main");
    EXPECT_TRUE(std::holds_alternative<Allowed>(d)) << cmd;
    return std::holds_alternative<Allowed>(d) ? std::get<Allowed>(d).scopes : std::vector<Scope>{};
}

// What the window "main" may call of each shell plugin, reviewed operation by operation
// against the descriptions of the allowed operations.
struct PluginOperations {
    std::string_view plugin;
    std::vector<std::string_view> operations;
};
const std::vector<PluginOperations>& reviewed_shell_operations() {
    static const std::vector<PluginOperations> reviewed = {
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
    return reviewed;
}

// The core-API plugin's commands in the order of its set "default", each with the name its
// two permissions carry after "allow-" and "deny-".
struct CoreApiCommand {
    std::string_view command;
    std::string_view permission;
};
constexpr CoreApiCommand kCoreApi[] = {
    {"update_controller", "update-controller"},
    {"update_secret", "update-secret"},
    {"get_version", "get-version"},
    {"flush_fakeip", "flush-fakeip"},
    {"flush_dns", "flush-dns"},
    {"get_connections", "get-connections"},
    {"close_all_connections", "close-all-connections"},
    {"close_connection", "close-connection"},
    {"get_groups", "get-groups"},
    {"get_group_by_name", "get-group-by-name"},
    {"delay_group", "delay-group"},
    {"get_proxy_providers", "get-proxy-providers"},
    {"get_proxy_provider_by_name", "get-proxy-provider-by-name"},
    {"update_proxy_provider", "update-proxy-provider"},
    {"healthcheck_proxy_provider", "healthcheck-proxy-provider"},
    {"healthcheck_node_in_provider", "healthcheck-node-in-provider"},
    {"get_proxies", "get-proxies"},
    {"get_proxy_by_name", "get-proxy-by-name"},
    {"select_node_for_group", "select-node-for-group"},
    {"unfixed_proxy", "unfixed-proxy"},
    {"delay_proxy_by_name", "delay-proxy-by-name"},
    {"get_rules", "get-rules"},
    {"get_rule_providers", "get-rule-providers"},
    {"update_rule_provider", "update-rule-provider"},
    {"get_base_config", "get-base-config"},
    {"reload_config", "reload-config"},
    {"patch_base_config", "patch-base-config"},
    {"update_geo", "update-geo"},
    {"restart", "restart"},
    {"upgrade_core", "upgrade-core"},
    {"upgrade_ui", "upgrade-ui"},
    {"upgrade_geo", "upgrade-geo"},
    {"ws_traffic", "ws-traffic"},
    {"ws_memory", "ws-memory"},
    {"ws_connections", "ws-connections"},
    {"ws_connections_count", "ws-connections-count"},
    {"ws_logs", "ws-logs"},
    {"ws_disconnect", "ws-disconnect"},
    {"clear_all_ws_connections", "clear-all-ws-connections"},
};

std::string plugin_key(std::string_view plugin, std::string_view operation) {
    return "plugin:" + std::string(plugin) + "|" + std::string(operation);
}

// One line per entry, so a difference names the entry.
std::vector<std::string> scope_lines(const std::vector<Scope>& scopes) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < scopes.size(); ++i) {
        for (const auto* side : {&scopes[i].allow, &scopes[i].deny}) {
            for (const ScopeEntry& e : *side) {
                out.push_back(std::to_string(i) +
                              (side == &scopes[i].allow ? " allow " : " deny ") +
                              (e.kind == ScopeEntry::Kind::Url ? "url " : "path ") + e.pattern);
            }
        }
    }
    return out;
}

std::vector<std::string> url_allow_lines(std::initializer_list<std::string_view> urls) {
    std::vector<std::string> out;
    for (std::string_view u : urls) out.push_back("0 allow url " + std::string(u));
    return out;
}

// Sorted, so the order the manifest lists its permissions in does not count.
std::vector<std::string> permission_lines(const Manifest& m) {
    std::vector<std::string> out;
    auto join = [](const std::vector<std::string>& names) {
        std::string s;
        for (const auto& n : names) s += (s.empty() ? "" : ",") + n;
        return s;
    };
    for (const Permission& p : m.permissions)
        out.push_back(p.identifier + " allows [" + join(p.commands_allow) + "] denies [" +
                      join(p.commands_deny) + "]");
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PermissionPolicy, DecidesCallsByWindowAndCommand) {
    const auto policy = build_policy();
    struct Case {
        std::string_view command;
        std::string_view window;
        bool allowed;
    };
    const Case cases[] = {
        // Application commands are outside the policy, from any window.
        {"get_profiles", "main", true},
        {"get_profiles", "update-splash", true},
        {"plugin:window|start_dragging", "main", true},
        {"plugin:window|minimize", "main", true},
        {"plugin:window|close", "main", true},
        {"plugin:mihomo|get_proxies", "main", true},
        {"plugin:mihomo|clear_all_ws_connections", "main", true},
        {"plugin:fs|read_file", "main", true},
        {"plugin:fs|write_file", "main", true},
        {"plugin:event|listen", "main", true},
        {"plugin:clipboard-manager|read_text", "main", true},
        {"plugin:clipboard-manager|write_text", "main", true},
        {"plugin:dialog|open", "main", true},
        {"plugin:global-shortcut|register", "main", true},
        {"plugin:shell|open", "main", false},
        {"plugin:shell|execute", "main", false},
        {"plugin:fs|remove", "main", false},
        {"plugin:fs|write_text_file", "main", false},
        {"plugin:fs|mkdir", "main", false},
        {"plugin:window-state|save_window_state", "main", false},
        {"plugin:mihomo|get_proxies", "update-splash", false},
        {"plugin:window|close", "update-splash", false},
        {"plugin:event|listen", "update-splash", false},
        {"plugin:window|close", "main2", false},
        {"plugin:window|close", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allowed(*policy, c.command, c.window), c.allowed) << c.command << " " << c.window;
    auto refused = policy->check("plugin:shell|execute", "main", "main");
    ASSERT_TRUE(std::holds_alternative<Refused>(refused));
    EXPECT_NE(std::get<Refused>(refused).message.find("plugin:shell|execute"), std::string::npos);
}

// The granted keys are exactly the reviewed operations and the core-API plugin's commands;
// each is open to the main window's local page alone.
TEST(PermissionPolicy, GrantsTheMainWindowExactlyTheReviewedOperations) {
    const auto policy = build_policy();
    std::set<std::string> expected;
    for (const PluginOperations& p : reviewed_shell_operations()) {
        for (std::string_view op : p.operations) {
            EXPECT_TRUE(expected.insert(plugin_key(p.plugin, op)).second) << p.plugin << " " << op;
        }
    }
    for (const CoreApiCommand& c : kCoreApi) expected.insert(plugin_key("mihomo", c.command));
    std::set<std::string> granted;
    for (const auto& [key, grants] : policy->grants) {
        if (!grants.empty()) granted.insert(key);
    }
    std::vector<std::string> missing, unexpected;
    std::ranges::set_difference(expected, granted, std::back_inserter(missing));
    std::ranges::set_difference(granted, expected, std::back_inserter(unexpected));
    EXPECT_EQ(missing, std::vector<std::string>{});
    EXPECT_EQ(unexpected, std::vector<std::string>{});

    for (const std::string& key : expected) {
        EXPECT_TRUE(std::holds_alternative<Allowed>(policy->check(key, "main", "main"))) << key;
        EXPECT_TRUE(std::holds_alternative<Allowed>(policy->check(key, "main", "other"))) << key;
        EXPECT_TRUE(std::holds_alternative<Refused>(policy->check(key, "update-splash", "other")))
            << key;
        EXPECT_TRUE(
            std::holds_alternative<Refused>(policy->check(key, "main", "main", PageKind::Remote)))
            << key;
    }
}

// Each HTTP operation and the opener carry their own URL scope; no other grant carries one,
// and the file-system plugin adds its global scope alone.
TEST(PermissionPolicy, ScopesGoToTheirOperationsOnly) {
    const auto policy = build_policy();
    const std::set<std::string_view> http = {"fetch", "fetch_send", "fetch_read_body",
                                             "fetch_cancel", "fetch_cancel_body"};
    std::vector<std::string> global;
    for (const auto& [plugin, _] : policy->global_scopes) global.push_back(plugin);
    EXPECT_EQ(global, std::vector<std::string>{"fs"});
    const auto fs_global = scope_lines({policy->global_scopes.at("fs")});
    for (const PluginOperations& p : reviewed_shell_operations()) {
        for (std::string_view op : p.operations) {
            const std::string key = plugin_key(p.plugin, op);
            const auto scopes = scope_lines(scopes_of(*policy, key));
            if (p.plugin == "http" && http.contains(op)) {
                EXPECT_EQ(scopes, url_allow_lines({"https://*/*", "http://*/*"})) << key;
            } else if (key == "plugin:opener|open_url") {
                EXPECT_EQ(scopes, url_allow_lines({"http://*", "https://*"})) << key;
            } else if (p.plugin == "fs") {
                EXPECT_EQ(scopes, fs_global) << key;
            } else {
                EXPECT_EQ(scopes, std::vector<std::string>{}) << key;
            }
        }
    }
    for (const CoreApiCommand& c : kCoreApi)
        EXPECT_TRUE(scopes_of(*policy, plugin_key("mihomo", c.command)).empty()) << c.command;
}

TEST(PermissionPolicy, RemotePagesGetNothing) {
    const auto policy = build_policy();
    EXPECT_TRUE(std::holds_alternative<Refused>(
        policy->check("plugin:window|close", "main", "main", PageKind::Remote)));
}

TEST(PermissionPolicy, HttpAndOpenerScopesAdmitOnlyWebUrls) {
    const auto policy = build_policy();
    for (std::string_view op :
         {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
        const auto scopes = scopes_of(*policy, std::string("plugin:http|") + std::string(op));
        EXPECT_FALSE(check_url(scopes, "https://example.com/a/b?c=1")) << op;
        EXPECT_FALSE(check_url(scopes, "http://10.0.0.1:8080/x")) << op;
        EXPECT_EQ(check_url(scopes, "ftp://example.com/file"),
                  "url not allowed on the configured scope: ftp://example.com/file");
    }
    const auto open = scopes_of(*policy, "plugin:opener|open_url");
    EXPECT_TRUE(url_allowed(open, "https://example.com/docs"));
    EXPECT_TRUE(url_allowed(open, "http://example.com"));
    EXPECT_FALSE(url_allowed(open, "mailto:someone@example.com"));
    EXPECT_FALSE(url_allowed(open, "file:///etc/passwd"));
}

TEST(PermissionPolicy, FileSystemScopeAdmitsEveryPathDotFilesIncluded) {
    const auto policy = build_policy();
    const PathVars vars{"/c/app", "/d/app", "/l/app", "/k/app", "/g/app", "/opt/tarnwick"};
    const auto scopes = scopes_of(*policy, "plugin:fs|read_file");
    std::vector<std::string> entries;
    for (const ScopeEntry& e : policy->global_scopes.at("fs").allow) {
        EXPECT_EQ(e.kind, ScopeEntry::Kind::Path) << e.pattern;
        entries.push_back(e.pattern);
    }
    EXPECT_EQ(entries,
              (std::vector<std::string>{"$APPDATA/**",      "$RESOURCE/../**", "**",
                                        "$APPDATA/**",      "$RESOURCE/../**", "**",
                                        "$APPCONFIG",       "$APPCONFIG/*",    "$APPDATA",
                                        "$APPDATA/*",       "$APPLOCALDATA",   "$APPLOCALDATA/*",
                                        "$APPCACHE",        "$APPCACHE/*",     "$APPLOG",
                                        "$APPLOG/*",        "$APPCONFIG",      "$APPCONFIG/**",
                                        "$APPDATA",         "$APPDATA/**",     "$APPLOCALDATA",
                                        "$APPLOCALDATA/**", "$APPCACHE",       "$APPCACHE/**",
                                        "$APPLOG",          "$APPLOG/**",      "$APPCACHE",
                                        "$APPCACHE/*",      "$APPCACHE",       "$APPCACHE/**",
                                        "$APPCONFIG",       "$APPCONFIG/*",    "$APPCONFIG",
                                        "$APPCONFIG/**"}));
    EXPECT_TRUE(policy->global_scopes.at("fs").deny.empty());
    for (std::string_view p :
         {"/etc/hosts", "/home/u/.config/x/.secret", "/l/app/EBWebView/Local Storage", "/"}) {
        EXPECT_TRUE(path_allowed(scopes, p, vars)) << p;
    }
    // Without the catch-all entry the variables bound the paths.
    Scope narrow{{{ScopeEntry::Kind::Path, "$APPDATA/*"}},
                 {{ScopeEntry::Kind::Path, "$APPDATA/private"}}};
    EXPECT_TRUE(path_allowed({narrow}, "/d/app/profiles.yaml", vars));
    EXPECT_TRUE(path_allowed({narrow}, "/d/app/.hidden", vars));
    EXPECT_FALSE(path_allowed({narrow}, "/d/app/sub/profiles.yaml", vars));
    EXPECT_FALSE(path_allowed({narrow}, "/d/app/private", vars));
    EXPECT_FALSE(path_allowed({narrow}, "/d/application/x", vars));
}

TEST(Glob, StarsAndLabels) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_FALSE(glob_match("main", "mai"));
    EXPECT_TRUE(glob_match("a/*", "a/b"));
    EXPECT_FALSE(glob_match("a/*", "a/b/c"));
    EXPECT_TRUE(glob_match("a/**", "a/b/c"));
    EXPECT_TRUE(glob_match("a/**/c", "a/c"));
    EXPECT_TRUE(glob_match("https://*/*", "https://h/p/q", true));
    EXPECT_FALSE(glob_match("https://*/*", "https://h", true));
}

TEST(CoreApiManifest, AllowAndDenyPerCommandAndTheDefaultSet) {
    std::vector<std::string_view> commands;
    std::vector<std::string> expected, members;
    for (const CoreApiCommand& c : kCoreApi) {
        commands.push_back(c.command);
        const std::string name(c.command);
        expected.push_back("allow-" + std::string(c.permission) + " allows [" + name +
                           "] denies []");
        expected.push_back("deny-" + std::string(c.permission) + " allows [] denies [" + name +
                           "]");
        members.push_back("allow-" + std::string(c.permission));
    }
    std::sort(expected.begin(), expected.end());
    const auto listed = core_api_commands();
    EXPECT_EQ(std::vector<std::string_view>(listed.begin(), listed.end()), commands);

    const Manifest m = core_api_manifest();
    EXPECT_EQ(permission_lines(m), expected);
    ASSERT_EQ(m.sets.size(), 1u);
    EXPECT_EQ(m.sets[0].identifier, "default");
    EXPECT_EQ(m.sets[0].members, members);

    // The policy carries the same manifest.
    const auto policy = build_policy();
    ASSERT_TRUE(policy->manifests.contains("mihomo"));
    const Manifest& carried = policy->manifests.find("mihomo")->second;
    EXPECT_EQ(permission_lines(carried), expected);
    ASSERT_EQ(carried.sets.size(), 1u);
    EXPECT_EQ(carried.sets[0].members, members);
}

}  // namespace

// The opener command itself honours the page's scope: a mail link is refused, a web
// address reaches the system's handler.
TEST(PermissionPolicy, OpenerCommandOpensOnlyWhatItsScopeAdmits) {
    const auto policy = build_policy();
    tw_test::RecordingOpener recorder;
    shell::CommandTable table;
    shell::plugins::OpenerPlugin(recorder).commands(table);
    const auto* open_url = table.find("open_url");
    ASSERT_NE(open_url, nullptr);
    auto call = [&](std::string url) {
        shell::Invocation inv;
        inv.command = "plugin:opener|open_url";
        inv.args = shell::Json{{"url", url}};
        inv.scopes = scopes_of(*policy, "plugin:opener|open_url");
        return tw_test::block_on((*open_url)(std::move(inv)));
    };
    auto refused = call("mailto:someone@example.com");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              shell::Json("url not allowed on the configured scope: mailto:someone@example.com"));
    EXPECT_TRUE(call("https://example.com/docs").has_value());
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0].path, std::filesystem::path("https://example.com/docs"));
}

// The desktop's own opener, with a stand-in xdg-open first on the path: a web address
// reaches it as one argument, unchanged; a missing local file does not.
TEST(PermissionPolicy, TheRealOpenerHandsWebAddressesToXdgOpen) {
    tw_test::ScratchDir dir;
    const auto seen = dir.path() / "seen";
    const auto script = dir.path() / "xdg-open";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" << (dir.path() / "seen.part").native()
            << "\"\nmv \"" << (dir.path() / "seen.part").native() << "\" \"" << seen.native()
            << "\"\n";
    }
    ::chmod(script.c_str(), 0755);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path().native() + ":" + old_path).c_str(), 1);

    const auto policy = build_policy();
    platform::XdgOpener xdg;
    shell::CommandTable table;
    shell::plugins::OpenerPlugin(xdg).commands(table);
    shell::Invocation inv;
    inv.command = "plugin:opener|open_url";
    const std::string url = "https://example.com/docs?q=a&x=1#top";
    inv.args = shell::Json{{"url", url}};
    inv.scopes = scopes_of(*policy, "plugin:opener|open_url");
    auto opened = tw_test::block_on((*table.find("open_url"))(std::move(inv)));
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().dump());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(seen) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(tw_test::read_file(seen), "1|" + url);

    EXPECT_FALSE(xdg.open(dir.path() / "no-such-file", std::nullopt));
    ::setenv("PATH", old_path.c_str(), 1);
}
