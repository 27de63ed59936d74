// The application, system, network, icon and delay-test commands through the real
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <thread>

#include "base/clock.hpp"
#include "cmd/app.hpp"
#include "cmd/network.hpp"
#include "cmd/proxy.hpp"
#include "cmd/system.hpp"
#include "config/config.hpp"
#include "core/runstate/state.hpp"
#include "feat/icon.hpp"
#include "ipc/handler.hpp"
#include "support/async.hpp"
#include "support/client_env.hpp"
#include "support/http_servers.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_components.hpp"
#include "support/own_config.hpp"
#include "support/places.hpp"
#include "support/recording_opener.hpp"
#include "support/temp_home.hpp"
#include "utils/dirs.hpp"
#include "utils/network.hpp"

namespace {

namespace fs = std::filesystem;
using Json = base::JsonValue;

// Starts a call; the answer comes through the future.
std::future<ipc::InvokeResult> start(const ipc::Contexts& contexts, const std::string& command,
                                     Json args) {
    auto done = std::make_shared<std::promise<ipc::InvokeResult>>();
    auto answer = done->get_future();
    ipc::Invocation inv;
    inv.command = command;
    inv.args = std::move(args);
    const bool known = ipc::dispatch(
        ipc::command_table(),
        ipc::Call{std::move(inv), [done](ipc::InvokeResult r) { done->set_value(std::move(r)); }},
        tw_test::test_runtime().executor(), contexts);
    EXPECT_TRUE(known) << command;
    return answer;
}

Json failure(std::string detail) {
    return Json{{"err", Json{{"detail", std::move(detail)}}}};
}

class AppCommands : public ::testing::Test {
  protected:
    tw_test::TempAppHome home;
    tw_test::OwnPlaces places;
    tw_test::TestDesktop desktop;
    tw_test::TestInterfaces interfaces;
    tw_test::RecordingOpener opener;
    tw_test::FixedServerPort server_port;
    core::notify::notification::PendingFailures failures{[] {}};
    netveil::windows::ProxySettings desktop_proxy{std::make_shared<tw_test::MemoryProxyBackend>()};
    core::sysopt::Sysopt sysopt{server_port, failures, tw_test::test_runtime(), desktop_proxy};
    cmd::network::Context network{interfaces, sysopt};
    cmd::system::PlatformRecord platform_record;
    cmd::system::Context system{platform_record, tw_test::latest_manager(), desktop};
    cmd::proxy::Context proxy{tw_test::own_config()};

    // What the app commands are handed, when a test makes it: a lightweight mode and an
    // updater of its own, and the desktop above.
    struct AppParts {
        tw_test::CountingLightweightWindow window;
        tw_test::TestManager managed;
        tw_test::OwnLightweight own{window, managed.manager};
        tw_test::NoDesktopHost no_desktop;
        tw_test::NetworkUpdater updater{no_desktop};
    };
    std::optional<AppParts> parts;
    std::optional<cmd::app::Context> app;
    AppParts& make_app() {
        parts.emplace();
        app.emplace(parts->own.mode, parts->updater.updater, desktop, opener);
        return *parts;
    }

    std::future<ipc::InvokeResult> start(const std::string& command, Json args = Json::object()) {
        if (app)
            return ::start(ipc::Contexts(network, system, proxy, *app), command, std::move(args));
        return ::start(ipc::Contexts(network, system, proxy), command, std::move(args));
    }
    // {"ok": value} or {"err": rejection}.
    Json call(const std::string& command, Json args = Json::object()) {
        auto r = start(command, std::move(args)).get();
        if (r) return Json{{"ok", *r}};
        return Json{{"err", r.error()}};
    }
};

TEST_F(AppCommands, FoldersGoToTheFileManagerUnchecked) {
    make_app();
    desktop.exe = [] { return base::Result<fs::path>("/opt/tw/tarnwick"); };
    EXPECT_EQ(call("open_app_dir"), Json({{"ok", nullptr}}));
    EXPECT_EQ(call("open_logs_dir"), Json({{"ok", nullptr}}));
    EXPECT_EQ(call("open_core_dir"), Json({{"ok", nullptr}}));
    using Call = tw_test::RecordingOpener::Call;
    const std::vector<Call> expected = {{"show_folder", home.path(), std::nullopt},
                                        {"show_folder", home.path() / "logs", std::nullopt},
                                        {"show_folder", "/opt/tw", std::nullopt}};
    EXPECT_EQ(opener.calls(), expected);
    EXPECT_FALSE(fs::exists(home.path() / "logs")) << "the logs folder is never created";
}

TEST_F(AppCommands, FolderFailuresCarryTheirStepsMessageOnly) {
    make_app();
    opener.fail_show_folder("xdg-open: no handler");
    EXPECT_EQ(call("open_logs_dir"), failure("xdg-open: no handler"));
    opener.fail_show_folder(std::nullopt);

    desktop.exe = [] { return base::Result<fs::path>("tarnwick"); };
    EXPECT_EQ(call("open_core_dir"), failure("failed to get core dir"));
    desktop.exe = [] {
        return base::Result<fs::path>(base::fail(base::Error("outer").context("lookup")));
    };
    EXPECT_EQ(call("open_core_dir"), failure("lookup"));

    // Without the data folder the app home and logs fail; the core folder still opens.
    places.data_home_fn = [] { return base::Result<fs::path>(base::fail("no data folder")); };
    desktop.exe = [] { return base::Result<fs::path>("/opt/tw/tarnwick"); };
    EXPECT_EQ(call("open_app_dir"), failure("Failed to get the app home directory"));
    EXPECT_EQ(call("open_logs_dir"), failure("Failed to get the app home directory"));
    EXPECT_EQ(call("get_app_dir"), failure("Failed to get the app home directory"));
    EXPECT_EQ(call("open_core_dir"), Json({{"ok", nullptr}}));
}

TEST_F(AppCommands, SmallApplicationCommands) {
    auto& own = make_app();
    fs::remove_all(home.path());
    EXPECT_EQ(call("get_app_dir"), Json({{"ok", home.path().string()}}))
        << "a path that does not exist is still answered";
    EXPECT_EQ(call("invoke_uwp_tool"), failure(std::string(cmd::app::kUwpUnavailable)));

    EXPECT_EQ(call("open_devtools"), Json({{"ok", nullptr}}));
    EXPECT_EQ(call("open_devtools"), Json({{"ok", nullptr}}));
    EXPECT_EQ(desktop.toggles, 2);
    desktop.devtools_error = "developer tools are not available without a display";
    EXPECT_EQ(call("open_devtools"), failure(*desktop.devtools_error));

    EXPECT_EQ(call("entry_lightweight_mode"), Json({{"ok", nullptr}}));
    EXPECT_EQ(call("entry_lightweight_mode"), Json({{"ok", nullptr}}));
    EXPECT_EQ(own.window.closes.load(), 1) << "entering again is no error and does nothing";
    tw_test::block_on(own.own.mode.exit_lightweight_mode());
}

TEST_F(AppCommands, LeavingAndRestarting) {
    tw_test::TestLeaving leaving;
    std::vector<int> exits;
    leaving.request_exit_fn = [&](int code) {
        exits.push_back(code);
        return true;
    };
    leaving.stop_core_fn = []() -> boost::asio::awaitable<base::Status> {
        co_return base::fail("core did not stop");
    };
    EXPECT_EQ(call("restart_app"), Json({{"ok", nullptr}}));
    EXPECT_EQ(leaving.restarts.load(), 0) << "a core that does not stop cancels the restart";
    leaving.stop_core_fn = []() -> boost::asio::awaitable<base::Status> {
        co_return base::Status{};
    };
    EXPECT_EQ(call("restart_app"), Json({{"ok", nullptr}}));
    EXPECT_EQ(leaving.restarts.load(), 1);
    tw_test::latest_manager().notice_handle().set_exiting(false);
    EXPECT_EQ(call("exit_app"), Json({{"ok", nullptr}}));
    EXPECT_EQ(exits, std::vector<int>{0});
    tw_test::latest_manager().notice_handle().set_exiting(false);
}

TEST_F(AppCommands, RunStateAnswersOnceTheServiceOperationEnded) {
    std::future<ipc::InvokeResult> answer;
    {
        auto op = system.manager.run_state().begin_service_operation();
        ASSERT_TRUE(op);
        answer = start("get_runtime_state");
        EXPECT_NE(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    }
    auto r = answer.get();
    ASSERT_TRUE(r) << r.error().dump();
    std::vector<std::string> keys;
    for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"mode", "service", "serviceUnavailableReason",
                                        "pendingAction", "sidecarAllowed", "isAdmin", "opInFlight",
                                        "serviceUsable", "tunCapable", "serviceNeedsAttention"}));
    EXPECT_EQ((*r)["mode"], "NotRunning");
    EXPECT_EQ((*r)["opInFlight"], false);
}

TEST_F(AppCommands, SystemInformation) {
    EXPECT_TRUE(call("get_system_info")["err"].get<std::string>().starts_with("state not managed"));
    base::ManualClock clock;
    base::ScopedTimeSource time(clock);
    cmd::system::Platform p{"Linux", "Null",       "6.1.0",     "x86_64",
                            "2.6.0", "NotRunning", clock.now(), false};
    auto state = std::make_shared<cmd::system::PlatformState>(p);
    platform_record.set(state);

    EXPECT_EQ(call("get_system_info"),
              Json({{"ok", {{"system_name", "Linux"}, {"system_version", "Null"}}}}));
    EXPECT_EQ(call("get_app_uptime"), Json({{"ok", 0}}));
    clock.advance(std::chrono::nanoseconds(1'999'999));
    EXPECT_EQ(call("get_app_uptime"), Json({{"ok", 1}}));
    clock.advance(std::chrono::seconds(3));
    EXPECT_TRUE(call("get_app_uptime")["ok"].is_number_unsigned());
    EXPECT_EQ(call("get_app_uptime"), Json({{"ok", 3001}}));

    EXPECT_EQ(call("export_diagnostic_info"), Json({{"ok", nullptr}}));
    state->set_running_mode("Sidecar");
    EXPECT_EQ(call("export_diagnostic_info"), Json({{"ok", nullptr}}));
    ASSERT_EQ(desktop.clipboard.size(), 2u);
    EXPECT_EQ(desktop.clipboard[0],
              "System Name: Linux\nSystem Version: Null\nSystem kernel Version: 6.1.0\n"
              "System Arch: x86_64\nPelmar Version: 2.6.0\nRunning Mode: NotRunning\n"
              "Is Admin: false");
    EXPECT_NE(desktop.clipboard[1].find("\nRunning Mode: Sidecar\n"), std::string::npos);

    desktop.clipboard_error = "the clipboard is not available without a display";
    EXPECT_EQ(call("export_diagnostic_info"), Json({{"err", *desktop.clipboard_error}}));
    desktop.clipboard_error.reset();
    EXPECT_EQ(call("export_diagnostic_info"), Json({{"ok", nullptr}}))
        << "a later call tries again";
}

TEST_F(AppCommands, NetworkInformation) {
    char name[256] = {0};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(call("get_system_hostname"), Json({{"ok", name}}));
    interfaces.names_fn = [] { return std::vector<std::string>{"eth0", "wlan0"}; };
    EXPECT_EQ(call("get_network_interfaces"), Json({{"ok", {"eth0", "wlan0"}}}));
    interfaces.names_fn = [] { return std::vector<std::string>{}; };
    EXPECT_EQ(call("get_network_interfaces"), Json({{"ok", Json::array()}}));

    server_port.port.reset();
    EXPECT_EQ(call("get_embedded_server_port"), failure("embedded server port is not initialized"));
    server_port.port = 33331;
    EXPECT_EQ(call("get_embedded_server_port"), Json({{"ok", 33331}}));
}

TEST_F(AppCommands, ListenerProbeRequests) {
    struct Case {
        Json request;
        Json answer;
    };
    const std::vector<Case> cases = {
        {{{"address", "127.0.0.1"}, {"transports", {"tcp"}}},
         {{"ok", {{"status", "invalid"}, {"message", "listener address must include a port"}}}}},
        // The two-element array form.
        {Json::array({"127.0.0.1:0", {"tcp"}}),
         {{"ok",
           {{"status", "invalid"}, {"message", "listener port must be between 1 and 65535"}}}}},
        {{{"address", "[::1]:7890"}, {"transports", Json::array()}},
         {{"ok", {{"status", "invalid"}, {"message", "listener transport list cannot be empty"}}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("probe_listener", {{"request", c.request}}), c.answer) << c.request.dump();

    auto taken = call("probe_listener",
                      {{"request", {{"address", "127.0.0.1:7890"}, {"transports", {"sctp"}}}}});
    EXPECT_TRUE(taken["err"].get<std::string>().starts_with(
        "invalid args `request` for command `probe_listener`"))
        << taken.dump();
    EXPECT_EQ(call("probe_listener"),
              Json({{"err",
                     "invalid args `request` for command `probe_listener`: command "
                     "probe_listener missing required key request"}}));
}

// ---- icons ----

std::string encode_image(const char* type) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buf = nullptr;
    gsize len = 0;
    GError* err = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buf, &len, type, &err, nullptr);
    g_object_unref(pixbuf);
    EXPECT_TRUE(saved) << type << ": " << (err ? err->message : "");
    g_clear_error(&err);
    std::string out(buf == nullptr ? "" : std::string(buf, len));
    g_free(buf);
    return out;
}

class IconCommands : public AppCommands {
  protected:
    fs::path cache() const { return home.path() / "icons" / "cache"; }
    std::string serve(const std::string& path, std::string body, unsigned status = 200,
                      tw_test::Reply::Mode mode = tw_test::Reply::Mode::Normal) {
        tw_test::Reply r;
        r.status = status;
        r.reason = status == 404 ? "Not Found" : "OK";
        r.body = std::move(body);
        r.mode = mode;
        server.route(path, r);
        return server.url(path);
    }
    tw_test::HttpServer server;
};

TEST_F(IconCommands, ImageKindsAreCheckedBeforeAnythingIsStored) {
    const std::string png = encode_image("png");
    const std::string svg_late = "<?xml version=\"1.0\"?>" + std::string(2100, ' ') + "<svg/>";
    struct Case {
        std::string name;
        std::string body;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"a.png", png, true},
        {"a.ico", encode_image("ico"), true},
        {"a.bmp", encode_image("bmp"), true},
        {"a.svg", "\xEF\xBB\xBF  <svg xmlns=\"http://www.w3.org/2000/svg\"/>", true},
        {"b.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", true},
        {"c.svg", svg_late, false},
        {"page.png", "\n  <!DOCTYPE HTML><html><body>moved</body></html>", false},
        {"head.png", "<HEAD></HEAD>", false},
        {"photo.jpg", "\xFF\xD8\xFF\xE0" + std::string(64, 'x'), false},
        {"gif.png", "GIF89a" + std::string(32, '\0'), false},
        {"half.png", png.substr(0, png.size() / 2), false},
        {"empty.png", "", false},
    };
    for (const auto& c : cases) {
        const std::string url = serve("/" + c.name, c.body);
        const auto answer = call("download_icon_cache", {{"url", url}, {"name", c.name}});
        if (c.stored) {
            EXPECT_EQ(answer, Json({{"ok", (cache() / c.name).string()}})) << c.name;
            EXPECT_EQ(tw_test::read_file(cache() / c.name), c.body) << "stored byte for byte";
        } else {
            EXPECT_EQ(answer, failure("Downloaded content is not a valid image: " + url)) << c.name;
            EXPECT_FALSE(fs::exists(cache() / c.name)) << c.name;
        }
    }
}

TEST_F(IconCommands, RefusedDownloadsWriteNothing) {
    const std::string png = encode_image("png");
    // A leftover of an interrupted download goes when the next content is refused.
    fs::create_directories(cache());
    tw_test::write_file(cache() / "x.png.downloading", "partial");
    EXPECT_EQ(
        call("download_icon_cache", {{"url", serve("/x", "<html></html>")}, {"name", "x.png"}}),
        failure("Downloaded content is not a valid image: " + server.url("/x")));
    EXPECT_FALSE(fs::exists(cache() / "x.png.downloading"));

    const std::string missing = server.url("/missing");
    EXPECT_EQ(call("download_icon_cache", {{"url", missing}, {"name", "m.png"}}),
              failure("HTTP status client error (404 Not Found) for url (" + missing + ")"));

    const std::string big = serve("/big", png + std::string(feat::icon::kIconBodyLimit, '\0'));
    EXPECT_EQ(call("download_icon_cache", {{"url", big}, {"name", "big.png"}}),
              failure(fmt::format("icon is larger than {} bytes for url ({})",
                                  feat::icon::kIconBodyLimit, big)));

    EXPECT_EQ(call("download_icon_cache", {{"url", "file:///etc/hostname"}, {"name", "f.png"}}),
              failure("icon URL must use http or https: file:///etc/hostname"));
    const std::string refused = fmt::format("http://127.0.0.1:{}/i.png", tw_test::closed_port());
    EXPECT_EQ(call("download_icon_cache", {{"url", refused}, {"name", "r.png"}}),
              failure("error sending request for url (" + refused + ")"));

    // A server that never answers runs into the time limit (one "second" made short).
    std::optional<tw_test::OwnClientEnv> short_seconds(
        std::in_place, utils::network::ClientEnv{.timeout_unit = std::chrono::milliseconds(20)});
    const std::string slow = serve("/slow", png, 200, tw_test::Reply::Mode::StallHeaders);
    EXPECT_EQ(call("download_icon_cache", {{"url", slow}, {"name", "slow.png"}}),
              failure(fmt::format("icon download timed out after {} seconds for url ({})",
                                  feat::icon::kIconDownloadSeconds, slow)));
    short_seconds.reset();

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(cache())) left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left.front();
}

TEST_F(IconCommands, TheFirstDownloadOfANameStays) {
    const std::string png = encode_image("png");
    EXPECT_EQ(call("download_icon_cache", {{"url", serve("/flag", png)}, {"name", "  flag.png  "}}),
              Json({{"ok", (cache() / "flag.png").string()}}));
    // Present: no request, whatever the URL.
    const auto before = server.requests().size();
    EXPECT_EQ(call("download_icon_cache", {{"url", "not a url"}, {"name", "flag.png"}}),
              Json({{"ok", (cache() / "flag.png").string()}}));
    EXPECT_EQ(server.requests().size(), before);

    for (std::string bad : {"", "   ", "a/b.png", "a\\b.png", "x..y.png", "..", "C:", "."}) {
        EXPECT_EQ(call("download_icon_cache", {{"url", server.url("/flag")}, {"name", bad}}),
                  failure("invalid icon cache file name"))
            << bad;
    }
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_EQ(call("download_icon_cache", {{"url", "x"}}),
              Json({{"err",
                     "invalid args `name` for command `download_icon_cache`: command "
                     "download_icon_cache missing required key name"}}));
}

TEST_F(IconCommands, ImportedIconsReplaceTheirPreviousVersion) {
    const fs::path icons = home.path() / "icons";
    const fs::path picked = home.root() / "picked.PNG";
    tw_test::write_file(picked, "image bytes");
    auto info = [](std::string name, std::string prev, std::string cur) {
        return Json{{"name", std::move(name)},
                    {"previous_t", std::move(prev)},
                    {"current_t", std::move(cur)}};
    };

    // No icons directory and no source: the directory exists afterwards.
    EXPECT_EQ(call("copy_icon_file", {{"path", (home.root() / "gone.png").string()},
                                      {"iconInfo", info("common", "", "1")}}),
              failure("file not found"));
    EXPECT_TRUE(fs::is_directory(icons));

    EXPECT_EQ(call("copy_icon_file",
                   {{"path", picked.string()}, {"iconInfo", info("  common ", "  ", "1")}}),
              Json({{"ok", (icons / "common-1.PNG").string()}}));
    tw_test::write_file(icons / "common-1.png", "old png");
    tw_test::write_file(icons / "common-1.ico", "old ico");
    tw_test::write_file(icons / "common-1.svg", "kept");
    const fs::path bare = home.root() / "bare";
    tw_test::write_file(bare, "no extension");
    EXPECT_EQ(
        call("copy_icon_file", {{"path", bare.string()}, {"iconInfo", info("common", "1", "2")}}),
        Json({{"ok", (icons / "common-2.ico").string()}}));
    EXPECT_FALSE(fs::exists(icons / "common-1.png"));
    EXPECT_FALSE(fs::exists(icons / "common-1.ico"));
    EXPECT_TRUE(fs::exists(icons / "common-1.svg")) << "only png and ico of the old version go";
    EXPECT_EQ(tw_test::read_file(icons / "common-2.ico"), "no extension");

    // The icon in use picked again while its version is replaced: the source survives.
    EXPECT_EQ(call("copy_icon_file", {{"path", (icons / "common-2.ico").string()},
                                      {"iconInfo", info("common", "2", "3")}}),
              Json({{"ok", (icons / "common-3.ico").string()}}));
    EXPECT_EQ(tw_test::read_file(icons / "common-3.ico"), "no extension");

    for (auto bad : {info("a/b", "", "1"), info("x..y", "", "1"), info("ok", "", "  "),
                     info("ok", "..", "1"), info("ok", "", "a\\b")})
        EXPECT_EQ(call("copy_icon_file", {{"path", picked.string()}, {"iconInfo", bad}}),
                  failure("invalid icon cache file name"))
            << bad.dump();
}

// ---- delay test ----

class DelayTest : public AppCommands {
  protected:
    void TearDown() override { AppCommands::TearDown(); }
    tw_test::HttpServer server;
};

TEST_F(DelayTest, ReachableRefusedAndNoHost) {
    server.route("/", tw_test::Reply{});
    const auto ok = call("test_delay", {{"url", server.url("/")}});
    ASSERT_TRUE(ok["ok"].is_number_unsigned()) << ok.dump();
    EXPECT_GE(ok["ok"].get<std::uint32_t>(), 1u);
    EXPECT_LT(ok["ok"].get<std::uint32_t>(), 10000u);
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().method, "HEAD");
    EXPECT_EQ(server.requests().back().header("Connection"), "close");

    tw_test::LogCapture log;
    const std::string refused = fmt::format("http://127.0.0.1:{}/", tw_test::closed_port());
    EXPECT_EQ(call("test_delay", {{"url", refused}}), Json({{"ok", 10000}}));
    EXPECT_EQ(log.count("[Cmd] get ruruv delay failed: "), 1u) << log.text();
    EXPECT_EQ(call("test_delay", {{"url", "file:///tmp/x"}}), Json({{"ok", 10000}}));
    EXPECT_EQ(log.count("[Cmd] get ruruv delay failed: "), 2u) << log.text();
}

TEST_F(DelayTest, ThroughTheMixedPortWhileTheSystemProxyIsOn) {
    server.route("/", tw_test::Reply{});
    tw_test::ForwardProxy proxy;
    tw_test::FakeProxySources sources;
    sources.mixed = [&] { return proxy.port(); };
    base::ScopedInstall<utils::network::ProxySources> installed(utils::network::proxy_sources,
                                                                sources);
    tw_test::block_on([]() -> boost::asio::awaitable<void> {
        auto settings = co_await tw_test::own_config().pelmar();
        settings.edit_draft([](config::pelmar::IPelmar& p) { p.enable_system_proxy = true; });
        settings.apply();
    }());
    const auto ok = call("test_delay", {{"url", server.url("/")}});
    ASSERT_TRUE(ok["ok"].is_number_unsigned()) << ok.dump();
    EXPECT_LT(ok["ok"].get<std::uint32_t>(), 10000u);
    EXPECT_EQ(proxy.log(),
              std::vector<std::string>{fmt::format("CONNECT 127.0.0.1:{}", server.port())});
}

TEST_F(DelayTest, ASilentTargetReadsAsTheTimeOutWithoutAnError) {
    server.route("/", tw_test::Reply{200, "OK", {}, "", tw_test::Reply::Mode::StallHeaders});
    base::ManualClock clock;
    base::ScopedTimeSource time(clock);
    tw_test::LogCapture log;
    auto answer = start("test_delay", {{"url", server.url("/")}});
    // The limit's timer is set once the probe starts.
    while (clock.sleepers() == 0) std::this_thread::yield();
    clock.advance(std::chrono::seconds(10));
    auto r = answer.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json(10000));
    EXPECT_FALSE(log.contains("get ruruv delay failed")) << log.text();
}

}  // namespace
