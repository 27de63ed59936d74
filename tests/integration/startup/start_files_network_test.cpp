// What a start does with the user's files and with the network: broken files kept and
// reported, downloads and the desktop's proxy through the core's port, saves that a kill
// cut short, and a quit during an update check.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sequence_fixture.hpp"

namespace startup_test {
namespace {

using namespace std::chrono_literals;

// The user's three files, broken in each way a file can be: the application starts on
// defaults, says so in its log and to the interface, keeps every file that held anything
// beside itself, and the edits made afterwards replace the files, never the copies.
TEST_F(SequenceTest, BrokenFilesAreKeptReportedAndSurviveTheNextEdits) {
    install(false);
    const std::string bomb =
        "a: &a [x,x,x,x,x,x,x,x,x]\nb: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a]\n"
        "c: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b]\nd: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c]\n"
        "e: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d]\nf: [*e,*e,*e,*e,*e,*e,*e,*e,*e]\n";
    struct Case {
        const char* name;
        std::string text;        // written to all three files
        bool settings_kept;      // pelmar.yaml and profiles.yaml copied aside
        bool core_broken{true};  // config.yaml reported and copied aside
    };
    const std::vector<Case> cases = {
        {"unparsable", "mixed-port: [7890\nlanguage: de\n", true},
        // Any keys make a core configuration; only the two settings files are broken.
        {"no known key", "colour: blue\nsize: [1, 2]\n", true, false},
        {"deeply nested", "deep: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
         true},
        {"alias bomb", bomb, true},
        {"empty", "", false},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\xff\xfe",
                     13),
         true},
    };
    const fs::path url_file = scratch_.path() / "bridge-url";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::create_directories(home());
        for (const char* name : {"pelmar.yaml", "profiles.yaml", "config.yaml"})
            std::ofstream(home() / name, std::ios::binary) << c.text;
        fs::remove(url_file);

        AppProcess app(data(), {},
                       {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                        {"TARNWICK_BRIDGE_URL_FILE", url_file.string()}});
        ASSERT_TRUE(app.wait_for_output("bridge http://", kStartTime)) << app.errors();
        const std::string url = read_file(url_file);
        const auto port_at = url.find(':', 7) + 1;
        const auto port = static_cast<unsigned short>(std::stoi(url.substr(port_at)));
        const std::string token = url.substr(url.find("token=") + 6, 64);
        tw_test::WsClient ws(port, token, url.substr(0, url.find('/', 7)));
        ASSERT_EQ(ws.invoke("plugin:event|listen", {{"event", "pelmar://notice-message"}})["ok"],
                  true);

        // The interface hears of each file once the start-up has gone far enough.
        std::map<std::string, std::string> notices;  // file name -> notice text
        auto collect = [&] {
            ws.invoke("get_pelmar_config");
            for (const auto& f : ws.seen) {
                if (f["event"] != "pelmar://notice-message" ||
                    f["payload"][0] != "config_file::kept_aside")
                    continue;
                const std::string text = f["payload"][1];
                notices[text.substr(0, text.find(' '))] = text;
            }
            ws.seen.clear();
        };
        const std::size_t expected = c.core_broken ? 3 : 2;
        const auto deadline = std::chrono::steady_clock::now() + kStartTime;
        while (notices.size() < expected && std::chrono::steady_clock::now() < deadline) collect();
        collect();  // one more round trip: a notice sent with the others has arrived by now
        ASSERT_TRUE(app.wait_for_output("Silent updater initialized", kStartTime))
            << app.output() << app.errors();
        const std::string log = app.output();
        for (const char* name : {"pelmar.yaml", "profiles.yaml", "config.yaml"}) {
            SCOPED_TRACE(name);
            const bool core = std::string(name) == "config.yaml";
            std::vector<fs::path> copies;
            for (const auto& e : fs::directory_iterator(home()))
                if (e.path().filename().string().starts_with(std::string(name) + ".unreadable-"))
                    copies.push_back(e.path());
            if (core && !c.core_broken) {
                EXPECT_FALSE(notices.count(name)) << notices[name];
                EXPECT_TRUE(copies.empty());
                continue;
            }
            ASSERT_TRUE(notices.count(name)) << log;
            const bool kept = c.settings_kept || core;
            if (!kept) {
                EXPECT_TRUE(copies.empty());
                EXPECT_NE(log.find(std::string(name) + " holds no"), std::string::npos) << log;
                continue;
            }
            ASSERT_EQ(copies.size(), 1u) << notices[name];
            EXPECT_EQ(read_file(copies[0]), c.text);
            EXPECT_NE(notices[name].find(copies[0].filename().string()), std::string::npos)
                << notices[name];
            EXPECT_NE(log.find(copies[0].filename().string()), std::string::npos)
                << "the log names the copy\n"
                << log;
        }

        // Edits on the defaults write the files; the copies keep the user's text.
        // The start-up's own update may still hold the configuration; a user tries again.
        auto patched = ws.invoke("patch_pelmar_config", {{"payload", {{"language", "en"}}}});
        for (const auto until = std::chrono::steady_clock::now() + kStartTime;
             patched["ok"] != true && std::chrono::steady_clock::now() < until;)
            patched = ws.invoke("patch_pelmar_config", {{"payload", {{"language", "en"}}}});
        EXPECT_EQ(patched["ok"], true) << patched.dump();
        EXPECT_EQ(ws.invoke("create_profile", {{"item", {{"type", "local"}, {"name", "After"}}},
                                               {"file_data", "proxies: []\n"}})["ok"],
                  true);
        ws.invoke("patch_ruruv_config", {{"payload", {{"mixed-port", free_port()}}}});
        EXPECT_NE(read_file(home() / "pelmar.yaml").find("language: en"), std::string::npos);
        EXPECT_NE(read_file(home() / "profiles.yaml").find("name: After"), std::string::npos);
        for (const auto& e : fs::directory_iterator(home())) {
            if (e.path().filename().string().find(".unreadable-") != std::string::npos) {
                EXPECT_EQ(read_file(e.path()), c.text) << e.path();
            }
        }

        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(kStartTime), 0) << app.errors();
    }
}

// A subscription download through the core reaches the running core's mixed port (relayed
// by the stand-in to a recording proxy); through the system proxy it reaches the proxy the
// desktop's own record names.
TEST_F(SequenceTest, DownloadsGoThroughTheCoresMixedPortOrTheProxyTheDesktopNames) {
    if (tw_test::real_core_path()) GTEST_SKIP() << tw_test::kNeedsStandin;
    tw_test::HttpServer http;
    tw_test::Reply reply;
    reply.body = "proxies:\n  - {name: a, type: direct}\n";
    http.route("/sub", reply);
    // Nothing answers at the address itself; each proxy knows where the subscription is.
    const std::string unreachable = "127.0.0.1:" + std::to_string(tw_test::closed_port());
    tw_test::ForwardProxy core_proxy;
    tw_test::ForwardProxy desktop_proxy;
    core_proxy.map(unreachable, http.port());
    desktop_proxy.map(unreachable, http.port());

    install(true);
    write_core_settings("x-standin-mixed-relay: " + std::to_string(core_proxy.port()) + "\n");
    std::ofstream(home() / "pelmar.yaml") << "pelmar_mixed_port: " << mixed_port_ << "\n";
    const fs::path config_home = scratch_.path() / "config";
    fs::create_directories(config_home);
    const fs::path url_file = scratch_.path() / "bridge-url";
    AppProcess app(data(), {},
                   {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                    {"TARNWICK_ELEVATED", "0"},
                    {"TARNWICK_BRIDGE_URL_FILE", url_file.string()},
                    {"GSETTINGS_BACKEND", "keyfile"},
                    {"XDG_CONFIG_HOME", config_home.string()}});
    ASSERT_TRUE(app.wait_for_output("Core running mode changed: NotRunning -> Sidecar", kStartTime))
        << app.output() << app.errors();
    // The start-up's system proxy write (switched off: the desktop's record reset) must be done
    // before the desktop's record is written below: GIO's keyfile back end rewrites the whole
    // file from what it read, so a write of the app's that overlaps the gsettings calls puts
    // back the keys those calls set. The guard's refresh follows that write; the tray's
    // messages do not tell, the core's start refreshes the tray before it.
    ASSERT_TRUE(app.wait_for_output("System proxy is disabled.", kStartTime)) << app.output();

    // The PAC route serves once the core runs, with the mixed port put in.
    auto pac = get_pac();
    EXPECT_EQ(pac.status, 200) << pac.body;
    EXPECT_EQ(pac.headers["Content-Type"], "application/x-ns-proxy-autoconfig");
    const std::string at = "127.0.0.1:" + std::to_string(mixed_port_);
    EXPECT_NE(pac.body.find("\"PROXY " + at + "; SOCKS5 " + at + "; DIRECT;\""), std::string::npos)
        << pac.body;

    // The desktop's record, written as the desktop writes it, in the same settings file.
    const std::string env =
        "GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME='" + config_home.string() + "' gsettings set ";
    const std::string set = env + "org.gnome.system.proxy.http host '127.0.0.1' && " + env +
                            "org.gnome.system.proxy.http port " +
                            std::to_string(desktop_proxy.port()) + " && " + env +
                            "org.gnome.system.proxy mode manual";
    if (std::system((set + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no gsettings tool or proxy schema here";

    const std::string url = read_file(url_file);
    const auto port = static_cast<unsigned short>(std::stoi(url.substr(url.find(':', 7) + 1)));
    const std::string token = url.substr(url.find("token=") + 6, 64);
    tw_test::WsClient ws(port, token, url.substr(0, url.find('/', 7)));

    const std::string sub = "http://" + unreachable + "/sub";
    auto via_core = ws.invoke("import_profile",
                              {{"url", sub + "?via=core"}, {"option", {{"self_proxy", true}}}});
    EXPECT_EQ(via_core["ok"], true) << via_core.dump();
    EXPECT_EQ(core_proxy.log(), std::vector<std::string>{"GET " + sub + "?via=core"});
    EXPECT_TRUE(desktop_proxy.log().empty());

    auto via_desktop = ws.invoke(
        "import_profile", {{"url", sub + "?via=desktop"}, {"option", {{"with_proxy", true}}}});
    EXPECT_EQ(via_desktop["ok"], true) << via_desktop.dump();
    EXPECT_EQ(desktop_proxy.log(), std::vector<std::string>{"GET " + sub + "?via=desktop"});
    EXPECT_EQ(core_proxy.log().size(), 1u);

    // The environment copy is there; headless the backend has no clipboard to write to.
    auto copied = ws.invoke("copy_ruruv_env");
    EXPECT_EQ(copied["ok"], false) << copied.dump();
    EXPECT_EQ(copied["error"]["detail"],
              "Failed to write proxy environment variables to clipboard");

    ws.close();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(kStartTime), 0) << app.errors();
}

// The settings' copy of the mixed port may differ from the template's, where the core
// listens: the desktop's proxy, its reading back and the PAC script all name the core's port,
// before and after the template's port changes, and the switch turns the proxy off again.
TEST_F(SequenceTest, TheDesktopProxyAndThePacNameThePortTheCoreListensOn) {
    if (tw_test::real_core_path()) GTEST_SKIP() << tw_test::kNeedsStandin;
    install(true);
    const int settings_port = free_port();
    std::ofstream(home() / "pelmar.yaml") << "pelmar_mixed_port: " << settings_port << "\n";
    const fs::path config_home = scratch_.path() / "config";
    fs::create_directories(config_home);
    const fs::path url_file = scratch_.path() / "bridge-url";
    AppProcess app(data(), {},
                   {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                    {"TARNWICK_ELEVATED", "0"},
                    {"TARNWICK_BRIDGE_URL_FILE", url_file.string()},
                    {"GSETTINGS_BACKEND", "keyfile"},
                    {"XDG_CONFIG_HOME", config_home.string()}});
    ASSERT_TRUE(app.wait_for_output("Core running mode changed: NotRunning -> Sidecar", kStartTime))
        << app.output() << app.errors();
    ASSERT_TRUE(app.wait_for_output("System proxy is disabled.", kStartTime)) << app.output();
    const std::string url = read_file(url_file);
    const auto port = static_cast<unsigned short>(std::stoi(url.substr(url.find(':', 7) + 1)));
    const std::string token = url.substr(url.find("token=") + 6, 64);
    tw_test::WsClient ws(port, token, url.substr(0, url.find('/', 7)));
    // The start-up's own update may still hold the configuration; a user tries again.
    const auto patch = [&](const std::string& command, const nlohmann::ordered_json& payload) {
        nlohmann::ordered_json r = ws.invoke(command, {{"payload", payload}});
        for (const auto until = std::chrono::steady_clock::now() + kStartTime;
             r["ok"] != true && std::chrono::steady_clock::now() < until;)
            r = ws.invoke(command, {{"payload", payload}});
        EXPECT_EQ(r["ok"], true) << command << " " << payload.dump() << ": " << r.dump();
    };
    const std::string gsettings =
        "GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME='" + config_home.string() + "' gsettings get ";
    const auto desktop = [&](const std::string& key) {
        std::string out;
        if (FILE* f = ::popen((gsettings + key + " 2>/dev/null").c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
            ::pclose(f);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    const auto listens = [](int p) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(p));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    };

    patch("patch_pelmar_config", {{"enable_system_proxy", true}});
    auto sys = ws.invoke("get_sys_proxy");
    ASSERT_EQ(sys["ok"], true) << sys.dump();
    // What the home switch compares: on, at the host and the port the core listens on.
    EXPECT_EQ(sys["value"]["enable"], true) << sys.dump();
    EXPECT_EQ(sys["value"]["server"], "127.0.0.1:" + std::to_string(mixed_port_)) << sys.dump();
    EXPECT_TRUE(listens(mixed_port_));
    if (const auto written = desktop("org.gnome.system.proxy.http port"); !written.empty()) {
        EXPECT_EQ(written, std::to_string(mixed_port_));
    }
    auto pac = get_pac();
    EXPECT_NE(pac.body.find("PROXY 127.0.0.1:" + std::to_string(mixed_port_) + ";"),
              std::string::npos)
        << pac.body;

    // The template's port changes: the core moves, and so do the proxy and the PAC.
    const int moved = free_port();
    patch("patch_ruruv_config", {{"mixed-port", moved}});
    sys = ws.invoke("get_sys_proxy");
    EXPECT_EQ(sys["value"]["server"], "127.0.0.1:" + std::to_string(moved)) << sys.dump();
    EXPECT_TRUE(listens(moved));
    pac = get_pac();
    EXPECT_NE(pac.body.find("PROXY 127.0.0.1:" + std::to_string(moved) + ";"), std::string::npos)
        << pac.body;
    EXPECT_EQ(pac.body.find(std::to_string(settings_port)), std::string::npos) << pac.body;

    patch("patch_pelmar_config", {{"enable_system_proxy", false}});
    sys = ws.invoke("get_sys_proxy");
    EXPECT_EQ(sys["value"]["enable"], false) << sys.dump();
    if (const auto mode = desktop("org.gnome.system.proxy mode"); !mode.empty()) {
        EXPECT_EQ(mode, "'none'");
    }

    ws.close();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(kStartTime), 0) << app.errors();
}

// A restore cut short whose moves the next start cannot finish (a directory, not empty,
// stands where a restored profile goes): that start keeps the staging directory and the
// journal, says so in its log and to the interface, and the start after the directory has
// gone finishes the restore.
TEST_F(SequenceTest, ARestoreTheStartCannotFinishIsKeptToldAndFinishedLater) {
    install(false);
    const fs::path blocked = home() / "profiles" / "b.yaml";
    fs::create_directories(blocked);
    std::ofstream(blocked / "in the way") << "";
    const std::string staged = "." + std::string(kAppId) + "-restore-Ab12Cd";
    const fs::path staging = data() / staged;
    const fs::path journal = data() / ("." + std::string(kAppId) + "-restore.journal");
    fs::create_directories(staging / "profiles");
    for (const char* name : {"a.yaml", "b.yaml", "c.yaml"})
        std::ofstream(staging / "profiles" / name) << "proxies: [] # restored " << name << "\n";
    std::ofstream(journal) << staged << "\n";
    const fs::path url_file = scratch_.path() / "bridge-url";
    const std::map<std::string, std::string> env = {
        {"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
        {"TARNWICK_BRIDGE_URL_FILE", url_file.string()}};
    {
        AppProcess app(data(), {}, env);
        ASSERT_TRUE(app.wait_for_output("bridge http://", kStartTime)) << app.errors();
        auto page = page_of(url_file);
        ASSERT_EQ(page->invoke("plugin:event|listen", {{"event", "pelmar://notice-message"}})["ok"],
                  true);
        std::vector<std::string> told;
        const auto deadline = std::chrono::steady_clock::now() + kStartTime;
        while (told.empty() && std::chrono::steady_clock::now() < deadline) {
            page->invoke("get_pelmar_config");
            for (const auto& f : page->seen)
                if (f["event"] == "pelmar://notice-message" &&
                    f["payload"][0] == "backup_restore::unfinished")
                    told.push_back(f["payload"][1]);
            page->seen.clear();
        }
        ASSERT_EQ(told.size(), 1u) << app.output();
        EXPECT_NE(told[0].find(blocked.string()), std::string::npos) << told[0];
        ASSERT_TRUE(app.wait_for_output("Silent updater initialized", kStartTime))
            << app.output() << app.errors();
        EXPECT_NE(app.output().find("Failed to complete a restore that was interrupted: "
                                    "failed to move in " +
                                    blocked.string()),
                  std::string::npos)
            << app.output();
        // Half moved; what is left waits with its journal.
        EXPECT_EQ(read_file(home() / "profiles" / "a.yaml"), "proxies: [] # restored a.yaml\n");
        EXPECT_TRUE(fs::is_directory(blocked));
        EXPECT_EQ(read_file(journal), staged + "\n");
        EXPECT_EQ(read_file(staging / "profiles" / "b.yaml"), "proxies: [] # restored b.yaml\n");
        EXPECT_EQ(read_file(staging / "profiles" / "c.yaml"), "proxies: [] # restored c.yaml\n");
        page->close();
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(kStartTime), 0) << app.errors();
    }

    fs::remove_all(blocked);
    AppProcess app(data(), {}, env);
    ASSERT_TRUE(app.wait_for_output("Silent updater initialized", kStartTime))
        << app.output() << app.errors();
    for (const char* name : {"a.yaml", "b.yaml", "c.yaml"})
        EXPECT_EQ(read_file(home() / "profiles" / name),
                  std::string("proxies: [] # restored ") + name + "\n");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(app.output().find("Failed to complete a restore"), std::string::npos) << app.output();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(kStartTime), 0) << app.errors();
}

// Temporary-looking files, but those of a save the running process `live` has under way.
std::vector<std::string> temp_files_in(const fs::path& dir, pid_t live) {
    std::vector<std::string> out;
    std::error_code ec;
    const std::string own = ".tmp-" + std::to_string(live) + "-";
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos && name.find(own) == std::string::npos)
            out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(SequenceTest, KillsDuringSavesLeaveNoTemporaryFilesAfterTheNextStart) {
    install(false);
    const std::string id(21, 'A');
    fs::create_directories(home() / "profiles");
    // What crashes left before, and names that only look like them (the user's).
    std::ofstream(home() / ("profiles.tmp-1-" + id)) << "items: []\n";
    std::ofstream(home() / "profiles" / ("LAbc.tmp-99999-" + id)) << "proxies: []\n";
    std::ofstream(home() / "notes.tmp-1-short") << "mine\n";
    std::ofstream(home() / "profiles" / "keep.tmp-x-") << "";
    const fs::path url_file = scratch_.path() / "bridge-url";
    for (int round = 0; round < 6; ++round) {
        AppProcess app(data(), {},
                       {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                        {"TARNWICK_BRIDGE_URL_FILE", url_file.string()}});
        ASSERT_TRUE(app.wait_for_output("bridge http://", kStartTime)) << app.errors();
        // Saves under way when the process is killed.
        const std::string url = read_file(url_file);
        const auto port_at = url.find(':', 7) + 1;
        const auto port = static_cast<unsigned short>(std::stoi(url.substr(port_at)));
        const std::string token = url.substr(url.find("token=") + 6, 64);
        tw_test::WsClient ws(port, token, url.substr(0, url.find('/', 7)));
        for (int i = 0; i < 3 + round; ++i) {
            ws.send({{"t", "invoke"},
                     {"id", i},
                     {"cmd", "create_profile"},
                     {"args",
                      {{"item", {{"type", "local"}, {"name", "P" + std::to_string(i)}}},
                       {"file_data", "proxies: []\n"}}}});
        }
        ws.recv();  // at least one is under way or done
        app.signal(SIGKILL);
        app.wait_exit(kStartTime);
    }
    AppProcess last(data(), {}, {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()}});
    ASSERT_TRUE(last.wait_for_output("Silent updater initialized", kStartTime)) << last.errors();
    EXPECT_EQ(temp_files_in(home(), last.pid()), std::vector<std::string>{"notes.tmp-1-short"});
    EXPECT_EQ(temp_files_in(home() / "profiles", last.pid()),
              std::vector<std::string>{"keep.tmp-x-"});
    last.signal(SIGTERM);
    EXPECT_EQ(last.wait_exit(kStartTime), 0) << last.errors();
}

// A quit while the update check waits on a server that never answers ends the check: the
// process goes at once instead of sitting out the check's own 30-second limit.
TEST_F(SequenceTest, AQuitDuringAnUpdateCheckDoesNotWaitForTheServer) {
    install(false);
    tw_test::HttpServer manifest;
    tw_test::Reply silent;
    silent.mode = tw_test::Reply::Mode::StallHeaders;
    manifest.route("/latest.json", silent);
    AppProcess app(data(), {},
                   {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                    {"TARNWICK_UPDATER_ENDPOINT", manifest.url("/latest.json")}});
    // The first check comes about 10 s after the start.
    ASSERT_TRUE(tw_test::eventually([&] { return !manifest.requests().empty(); }, 2min))
        << app.output() << app.errors();
    app.signal(SIGINT);
    EXPECT_EQ(app.wait_exit(15s), 0) << app.output() << app.errors();
}

}  // namespace
}  // namespace startup_test
