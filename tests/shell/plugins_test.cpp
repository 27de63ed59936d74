// The page's plugins through the bridge: a headless application with the desktop stand-in
// (a user in front of it answering the dialogs), a page on the window "main", and scopes narrower
// than the shipped ones where the test needs an outside.
#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/seam.hpp"
#include "core/notify/desktop.hpp"
#include "shell/app.hpp"
#include "shell/asset_build.hpp"
#include "shell/plugins/clipboard.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/global_shortcut.hpp"
#include "shell/plugins/http.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/shell_open.hpp"
#include "support/async.hpp"
#include "support/bridge_client.hpp"
#include "support/http_servers.hpp"
#include "support/log_capture.hpp"
#include "support/recording_opener.hpp"
#include "support/scratch_dir.hpp"
#include "support/scripted_desktop.hpp"
#include "support/test_assets.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tw_test;
using shell::permissions::Scope;
using shell::permissions::ScopeEntry;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct RecordingNotifier final : core::notify::desktop::Notifier {
    base::Status show(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex);
        shown.emplace_back(title, body);
        if (works) return {};
        return base::fail(base::Error("no notification server"));
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;
    bool works = true;
};

class PluginsTest : public ::testing::Test {
  protected:
    // The file-system scope: the app data folder and nothing else. The HTTP scope: only
    // the loopback address given (the shipped one admits every web address).
    void start(std::optional<std::string> http_allow = std::nullopt) {
        data_ = dir_.path() / "data";
        outside_ = dir_.path() / "outside";
        fs::create_directories(data_);
        fs::create_directories(outside_);
        ASSERT_TRUE(tw_test::build_assets(table_, view_));
        auto ctx = shell::manifest::build_context(view_);
        ASSERT_TRUE(ctx);
        auto policy = std::make_shared<shell::permissions::Policy>(*ctx->policy);
        policy->global_scopes["fs"] = Scope{{{ScopeEntry::Kind::Path, "$APPDATA/**"}}, {}};
        if (http_allow) {
            for (auto& [id, scope] : policy->command_scopes) {
                if (!scope.allow.empty() && scope.allow[0].pattern == "https://*/*")
                    scope = Scope{{{ScopeEntry::Kind::Url, *http_allow}}, {}};
            }
        }
        ctx->policy = policy;
        shell::permissions::PathVars vars;
        vars.app_data = data_.string();
        auto desktop = std::make_shared<tw_test::ScriptedDesktop>();
        stand_in_ = desktop.get();
        shell::Builder b(std::move(*ctx));
        b.headless(true)
            .desktop(std::move(desktop))
            .plugin(std::make_unique<shell::plugins::NotificationPlugin>(desktop_))
            .plugin(std::make_unique<shell::plugins::ClipboardPlugin>())
            .plugin(std::make_unique<shell::plugins::FsPlugin>(vars))
            .plugin(std::make_unique<shell::plugins::DialogPlugin>())
            .plugin(std::make_unique<shell::plugins::ShellPlugin>(opener_))
            .plugin(std::make_unique<shell::plugins::HttpPlugin>())
            .plugin(std::make_unique<shell::plugins::GlobalShortcutPlugin>());
        auto app = b.build(tw_test::test_runtime().executor());
        ASSERT_TRUE(app) << app.error().chained();
        app_ = std::move(*app);
        page_ = connect("main");
    }

    std::unique_ptr<WsClient> connect(const std::string& label) {
        const std::string token = app_->bridge().register_window(label);
        return std::make_unique<WsClient>(app_->bridge().port(), token, app_->bridge().origin());
    }

    Json call(const std::string& cmd, Json args = Json::object()) {
        return page_->invoke(cmd, std::move(args));
    }
    Json ok(const std::string& cmd, Json args = Json::object()) {
        const Json r = call(cmd, std::move(args));
        EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
        return r.value("value", Json());
    }
    std::string refused(const std::string& cmd, Json args = Json::object()) {
        const Json r = call(cmd, std::move(args));
        EXPECT_EQ(r["ok"], false) << cmd << ": " << r.dump();
        return r.value("error", Json("")).is_string() ? r["error"].get<std::string>() : r.dump();
    }

    tw_test::ScratchDir dir_;
    fs::path data_, outside_;
    shell::assets::BuiltTable table_;
    shell::assets::AssetTable view_;
    RecordingNotifier notifier_;
    core::notify::desktop::Desktop desktop_{notifier_};
    tw_test::RecordingOpener opener_;
    std::unique_ptr<shell::App> app_;
    tw_test::ScriptedDesktop* stand_in_ = nullptr;
    std::unique_ptr<WsClient> page_;
};

TEST_F(PluginsTest, FilesInsideTheScopeAreReadAndEveryWayOutIsRefused) {
    start();
    write(data_ / "profiles" / "a.yaml", "proxies: []\n");
    write(data_ / ".hidden", "dot");
    write(outside_ / "secret.txt", "secret");
    fs::create_symlink(outside_ / "secret.txt", data_ / "leak.txt");
    fs::create_directory_symlink(outside_, data_ / "door");
    fs::create_symlink(data_ / "profiles" / "a.yaml", data_ / "alias.yaml");

    const std::string in = (data_ / "profiles" / "a.yaml").string();
    EXPECT_EQ(ok("plugin:fs|read_text_file", {{"path", in}}), "proxies: []\n");
    EXPECT_EQ(ok("plugin:fs|read_text_file", {{"path", "file://" + in}}), "proxies: []\n");
    EXPECT_EQ(ok("plugin:fs|read_text_file", {{"path", (data_ / ".hidden").string()}}), "dot");
    // A link that stays inside is followed.
    EXPECT_EQ(ok("plugin:fs|read_text_file", {{"path", (data_ / "alias.yaml").string()}}),
              "proxies: []\n");
    EXPECT_EQ(ok("plugin:fs|read_file", {{"path", (data_ / ".hidden").string()}}),
              Json::array({'d', 'o', 't'}));

    struct Case {
        std::string path;
        std::string why;
    };
    const Case outside[] = {
        {(data_ / ".." / "outside" / "secret.txt").string(), "\"..\""},
        {(data_ / "profiles" / ".." / "a.yaml").string(), "\"..\""},
        {(data_ / "leak.txt").string(), "outside the allowed scope"},
        {(data_ / "door" / "secret.txt").string(), "outside the allowed scope"},
        {(outside_ / "secret.txt").string(), "forbidden path"},
        {"profiles/a.yaml", "not absolute"},
        {"http://127.0.0.1/a.yaml", "forbidden path"},
        {"ftp://host" + in, "forbidden path"},
        {"file://" + (outside_ / "secret.txt").string(), "forbidden path"},
    };
    for (const Case& c : outside) {
        for (const char* op : {"read_text_file", "read_file", "exists", "stat"}) {
            const std::string error = refused(std::string("plugin:fs|") + op, {{"path", c.path}});
            EXPECT_NE(error.find("forbidden path"), std::string::npos) << op << " " << c.path;
            EXPECT_NE(error.find(c.why), std::string::npos) << op << " " << c.path << ": " << error;
            EXPECT_EQ(error.find("secret\""), std::string::npos) << "content leaked: " << error;
        }
    }
    // The link itself lies inside: lstat reads it without following it.
    const Json link = ok("plugin:fs|lstat", {{"path", (data_ / "leak.txt").string()}});
    EXPECT_EQ(link["isSymlink"], true);
    EXPECT_NE(refused("plugin:fs|read_dir", {{"path", (data_ / "door").string()}})
                  .find("outside the allowed scope"),
              std::string::npos);

    EXPECT_EQ(ok("plugin:fs|exists", {{"path", (data_ / "none.yaml").string()}}), false);
    const Json st = ok("plugin:fs|stat", {{"path", in}});
    EXPECT_EQ(st["isFile"], true);
    EXPECT_EQ(st["size"], 12);
    const Json listing = ok("plugin:fs|read_dir", {{"path", (data_ / "profiles").string()}});
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0]["name"], "a.yaml");
    EXPECT_EQ(listing[0]["isFile"], true);
    EXPECT_NE(refused("plugin:fs|read_text_file", {{"path", (data_ / "none.yaml").string()}})
                  .find("none.yaml"),
              std::string::npos);
}

TEST_F(PluginsTest, WritesLandInsideTheScopeAndNothingOutsideIsTouched) {
    start();
    write(outside_ / "victim.txt", "original");
    fs::create_symlink(outside_ / "victim.txt", data_ / "trap.txt");
    fs::create_symlink(outside_ / "new.txt", data_ / "dangling.txt");

    ok("plugin:fs|write_file", {{"path", (data_ / "out.bin").string()}, {"data", {104, 105}}});
    EXPECT_EQ(tw_test::read_file(data_ / "out.bin"), "hi");
    ok("plugin:fs|write_file",
       {{"path", (data_ / "out.bin").string()}, {"data", {33}}, {"options", {{"append", true}}}});
    EXPECT_EQ(tw_test::read_file(data_ / "out.bin"), "hi!");

    const std::string trap =
        refused("plugin:fs|write_file", {{"path", (data_ / "trap.txt").string()}, {"data", {120}}});
    EXPECT_NE(trap.find("outside the allowed scope"), std::string::npos) << trap;
    refused("plugin:fs|write_file", {{"path", (data_ / "dangling.txt").string()}, {"data", {120}}});
    refused("plugin:fs|write_file",
            {{"path", (data_ / ".." / "outside" / "victim.txt").string()}, {"data", {120}}});
    EXPECT_EQ(tw_test::read_file(outside_ / "victim.txt"), "original");
    EXPECT_FALSE(fs::exists(outside_ / "new.txt"));
    EXPECT_EQ(tw_test::list_names(outside_), std::vector<std::string>{"victim.txt"});

    // Bad data writes nothing; a missing file with `create` off is not made.
    refused("plugin:fs|write_file", {{"path", (data_ / "bad.bin").string()}, {"data", {300}}});
    refused(
        "plugin:fs|write_file",
        {{"path", (data_ / "no.bin").string()}, {"data", {1}}, {"options", {{"create", false}}}});
    EXPECT_FALSE(fs::exists(data_ / "bad.bin"));
    EXPECT_FALSE(fs::exists(data_ / "no.bin"));
    // The text-file write is not granted to the page at all.
    EXPECT_NE(refused("plugin:fs|write_text_file", {{"path", (data_ / "t.txt").string()}})
                  .find("not allowed"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(data_ / "t.txt"));
}

TEST_F(PluginsTest, ClipboardAndDialogsAnswerFromTheStandInAndSaySo) {
    start();
    tw_test::LogCapture log;
    stand_in_->set_clipboard_text("https://example.com/sub?token=1");
    EXPECT_EQ(ok("plugin:clipboard-manager|read_text"), "https://example.com/sub?token=1");
    ok("plugin:clipboard-manager|write_text", {{"text", "copied"}});
    EXPECT_EQ(stand_in_->clipboard_text(), "copied");
    refused("plugin:clipboard-manager|write_text", {{"text", 5}});
    EXPECT_EQ(stand_in_->clipboard_text(), "copied");
    EXPECT_TRUE(log.contains("in-process stand-in answers the read")) << log.text();
    EXPECT_TRUE(log.contains("in-process stand-in keeps the text")) << log.text();

    stand_in_->queue_message_answer(true);
    EXPECT_EQ(ok("plugin:dialog|message", {{"title", "Tarnwick"},
                                           {"message", "Delete?"},
                                           {"kind", "warning"},
                                           {"buttons", "OkCancel"}}),
              true);
    // Nothing queued: the dialog counts as cancelled.
    EXPECT_EQ(ok("plugin:dialog|message", {{"message", "Again?"}, {"buttons", "YesNo"}}), false);
    const auto messages = stand_in_->messages_shown();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].title, "Tarnwick");
    EXPECT_EQ(messages[0].kind, shell::MessageRequest::Kind::Warning);
    EXPECT_EQ(messages[0].buttons, shell::MessageRequest::Buttons::OkCancel);
    EXPECT_EQ(messages[1].buttons, shell::MessageRequest::Buttons::YesNo);
    refused("plugin:dialog|message", {{"title", "no message"}});

    stand_in_->queue_file_answer({"/home/u/a.yaml", "/home/u/b.yaml"});
    EXPECT_EQ(ok("plugin:dialog|open",
                 {{"options",
                   {{"multiple", true},
                    {"filters", {{{"name", "Profiles"}, {"extensions", {"yaml", "yml"}}}}}}}}),
              (Json{"/home/u/a.yaml", "/home/u/b.yaml"}));
    stand_in_->queue_file_answer({"/home/u/c.yaml"});
    EXPECT_EQ(ok("plugin:dialog|open"), "/home/u/c.yaml");
    EXPECT_EQ(ok("plugin:dialog|save", {{"options", {{"defaultPath", "/home/u/x.yaml"}}}}), Json());
    const auto files = stand_in_->file_dialogs_shown();
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(files[0].filters.size(), 1u);
    EXPECT_EQ(files[0].filters[0].extensions, (std::vector<std::string>{"yaml", "yml"}));
    EXPECT_EQ(files[2].mode, shell::FileRequest::Mode::Save);
    EXPECT_EQ(files[2].default_path, "/home/u/x.yaml");
    EXPECT_TRUE(log.contains("in-process stand-in answers the file dialog with 2 path(s)"));

    // Another window's page gets none of it.
    auto splash = connect("update-splash");
    EXPECT_EQ(splash->invoke("plugin:clipboard-manager|read_text")["ok"], false);
    EXPECT_EQ(splash->invoke("plugin:dialog|open")["ok"], false);
    EXPECT_EQ(stand_in_->file_dialogs_shown().size(), 3u);
}

TEST_F(PluginsTest, NotificationsGoToTheDesktopNotifier) {
    start();
    EXPECT_EQ(ok("plugin:notification|is_permission_granted"), true);
    EXPECT_EQ(ok("plugin:notification|request_permission"), "granted");
    ok("plugin:notification|notify", {{"options", {{"title", "Tarnwick"}, {"body", "Updated"}}}});
    ok("plugin:notification|batch",
       {{"notifications", {{{"title", "One"}}, {{"title", "Two"}, {"body", "b"}}}}});
    refused("plugin:notification|notify", {{"options", {{"body", "no title"}}}});
    notifier_.works = false;
    EXPECT_NE(refused("plugin:notification|notify", {{"options", {{"title", "Lost"}}}})
                  .find("could not show"),
              std::string::npos);
    using Shown = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(notifier_.shown,
              (Shown{{"Tarnwick", "Updated"}, {"One", ""}, {"Two", "b"}, {"Lost", ""}}));
}

TEST_F(PluginsTest, HttpRequestsStayInsideTheirScopeRedirectsIncluded) {
    tw_test::HttpServer server;
    server.route("/sub", {200, "OK", {{"Content-Type", "text/plain"}, {"X-Kind", "sub"}}, "body!"});
    server.route("/away", {302, "Found", {{"Location", "http://localhost:1/evil"}}, ""});
    server.route("/hop", {307, "Temporary Redirect", {{"Location", "/sub"}}, ""});
    start("http://127.0.0.1:" + std::to_string(server.port()) + "/*");

    const auto send = [&](Json config) -> Json {
        const Json rid = ok("plugin:http|fetch", {{"clientConfig", std::move(config)}});
        if (!rid.is_number()) return rid;
        return call("plugin:http|fetch_send", {{"rid", rid}});
    };
    const Json res = send({{"method", "post"},
                           {"url", server.url("/hop")},
                           {"headers", {{"X-Page", "1"}}},
                           {"data", {104, 105}}});
    ASSERT_EQ(res["ok"], true) << res.dump();
    EXPECT_EQ(res["value"]["status"], 200);
    EXPECT_EQ(res["value"]["statusText"], "OK");
    EXPECT_EQ(res["value"]["url"], server.url("/sub"));
    EXPECT_NE(res["value"]["headers"].dump().find("[\"X-Kind\",\"sub\"]"), std::string::npos);
    EXPECT_EQ(ok("plugin:http|fetch_read_body", {{"rid", res["value"]["rid"]}}),
              Json::array({'b', 'o', 'd', 'y', '!'}));
    // The body is read once.
    refused("plugin:http|fetch_read_body", {{"rid", res["value"]["rid"]}});
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[1].method, "POST");  // 307 keeps the method
    EXPECT_EQ(seen[1].header("X-Page"), "1");

    // A redirect out of the scope is refused before it is followed.
    const Json away = send({{"url", server.url("/away")}});
    EXPECT_EQ(away["ok"], false);
    EXPECT_EQ(away["error"], "url not allowed on the configured scope: http://localhost:1/evil");
    for (const std::string url :
         {"ftp://127.0.0.1/file", "file:///etc/passwd", "http://localhost:1/x"}) {
        EXPECT_EQ(refused("plugin:http|fetch", {{"clientConfig", {{"url", url}}}}),
                  "url not allowed on the configured scope: " + url);
    }
    EXPECT_EQ(server.requests().size(), 3u);
    refused("plugin:http|fetch_send", {{"rid", 999}});
}

TEST_F(PluginsTest, TheShellPluginRunsNothingForThePage) {
    start();
    for (const char* cmd : {"plugin:shell|open", "plugin:shell|execute", "plugin:shell|spawn"}) {
        EXPECT_NE(refused(cmd, {{"path", "https://example.com"}}).find("not allowed"),
                  std::string::npos)
            << cmd;
    }
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/a", true},
        {"http://host", true},
        {"mailto:me@example.com", true},
        {"tel:123", true},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"ftp://h/x", false},
        {"javascript:x()", false},
        {"/usr/bin/xterm", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::plugins::shell_openable(c.url), c.allowed) << c.url;
}

TEST(Accelerators, NamesAndKeyCodesReadAsTheDesktopsKeys) {
    struct Case {
        std::string_view text;
        unsigned modifiers;
        unsigned key;
    };
    const Case cases[] = {
        {"CommandOrControl+Shift+P", GDK_CONTROL_MASK | GDK_SHIFT_MASK, GDK_KEY_p},
        {"ctrl+alt+delete", GDK_CONTROL_MASK | GDK_MOD1_MASK, GDK_KEY_Delete},
        {"Super+Space", GDK_MOD4_MASK, GDK_KEY_space},
        {"Alt+F4", GDK_MOD1_MASK, GDK_KEY_F4},
        {"Shift+KeyA", GDK_SHIFT_MASK, GDK_KEY_a},
        {"Control+Digit1", GDK_CONTROL_MASK, GDK_KEY_1},
        {"Ctrl+ArrowUp", GDK_CONTROL_MASK, GDK_KEY_Up},
        {"Ctrl++", GDK_CONTROL_MASK, GDK_KEY_plus},
        {"F12", 0, GDK_KEY_F12},
    };
    for (const Case& c : cases) {
        auto a = shell::parse_accelerator(c.text);
        ASSERT_TRUE(a) << c.text << ": " << a.error().message();
        EXPECT_EQ(a->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(a->key, c.key) << c.text;
    }
    for (std::string_view bad : {"", "Ctrl+", "Hyper+K", "Ctrl+NoSuchKey", "Ctrl+Shift"})
        EXPECT_FALSE(shell::parse_accelerator(bad)) << bad;
    EXPECT_EQ(*shell::parse_accelerator("CmdOrCtrl+Q"), *shell::parse_accelerator("Control+q"));
}

TEST_F(PluginsTest, ShortcutsThePageRegistersReachItsChannelUntilUnregistered) {
    start();
    const Json handler = {{"__channel__", 7}};
    ok("plugin:global-shortcut|register",
       {{"shortcuts", {"CommandOrControl+Shift+K", "Alt+F9"}}, {"handler", handler}});
    EXPECT_EQ(stand_in_->grabbed_keys(), 2u);
    EXPECT_EQ(ok("plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Shift+K"}}), true);
    // The same keys twice, or a name that is no key, register nothing.
    EXPECT_NE(refused("plugin:global-shortcut|register",
                      {{"shortcuts", {"F8", "control+shift+k"}}, {"handler", handler}})
                  .find("already registered"),
              std::string::npos);
    EXPECT_NE(refused("plugin:global-shortcut|register",
                      {{"shortcuts", {"Ctrl+Nope"}}, {"handler", handler}})
                  .find("unknown key"),
              std::string::npos);
    EXPECT_EQ(ok("plugin:global-shortcut|is_registered", {{"shortcut", "F8"}}), false);
    EXPECT_EQ(stand_in_->grabbed_keys(), 2u);

    ASSERT_TRUE(stand_in_->press_keys(*shell::parse_accelerator("Ctrl+Shift+K")));
    std::vector<Json> heard;
    for (const Json& f : page_->seen)
        if (f["t"] == "channel") heard.push_back(f);
    while (heard.size() < 2) {
        const Json f = page_->recv();
        if (f["t"] == "channel") heard.push_back(f);
    }
    EXPECT_EQ(heard[0]["channel"], 7);
    EXPECT_EQ(heard[0]["message"]["shortcut"], "CommandOrControl+Shift+K");
    EXPECT_EQ(heard[0]["message"]["state"], "Pressed");
    EXPECT_EQ(heard[1]["message"]["state"], "Released");

    ok("plugin:global-shortcut|unregister", {{"shortcuts", {"Ctrl+Shift+K"}}});
    EXPECT_FALSE(stand_in_->press_keys(*shell::parse_accelerator("Ctrl+Shift+K")));
    refused("plugin:global-shortcut|unregister", {{"shortcuts", {"Ctrl+Shift+K"}}});
    ok("plugin:global-shortcut|unregister_all");
    EXPECT_EQ(stand_in_->grabbed_keys(), 0u);
    EXPECT_EQ(ok("plugin:global-shortcut|is_registered", {{"shortcut", "Alt+F9"}}), false);
}

}  // namespace
