#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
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
    EXPECT_EQ(policy->grants.size(), 226u);
    auto refused = policy->check("plugin:shell|execute", "main", "main");
    ASSERT_TRUE(std::holds_alternative<Refused>(refused));
    EXPECT_NE(std::get<Refused>(refused).message.find("plugin:shell|execute"), std::string::npos);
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
    ASSERT_EQ(policy->global_scopes.at("fs").allow.size(), 34u);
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
    const Manifest m = core_api_manifest();
    ASSERT_EQ(core_api_commands().size(), 39u);
    ASSERT_EQ(m.permissions.size(), 78u);
    EXPECT_EQ(m.permissions[0].identifier, "allow-update-controller");
    EXPECT_EQ(m.permissions[1].identifier, "deny-update-controller");
    EXPECT_EQ(m.permissions[1].commands_deny, std::vector<std::string>{"update_controller"});
    ASSERT_EQ(m.sets.size(), 1u);
    const auto& def = m.sets[0];
    EXPECT_EQ(def.identifier, "default");
    ASSERT_EQ(def.members.size(), 39u);
    EXPECT_EQ(def.members.front(), "allow-update-controller");
    EXPECT_EQ(def.members.back(), "allow-clear-all-ws-connections");
    EXPECT_NE(std::find(def.members.begin(), def.members.end(), "allow-get-proxies"),
              def.members.end());
    EXPECT_NE(std::find_if(m.permissions.begin(), m.permissions.end(),
                           [](const Permission& p) { return p.identifier == "deny-get-proxies"; }),
              m.permissions.end());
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
