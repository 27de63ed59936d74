// The tray through the real indicator library, run under dbus-run-session (a private
// session bus) and xvfb-run: the application registers its item with a stand-in
// StatusNotifierWatcher, the menu read over com.canonical.dbusmenu has the expected
// entries, and "clicked" events change the stand-in core's mode and select a node of a
// group whose name holds "_".
//
//   tray_indicator <standin-sni-watcher>
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/bridge_client.hpp"
#include "support/ports.hpp"
#include "support/scratch_dir.hpp"
#include "support/standin_core.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string g_watcher_binary;

// The watcher as a child, its output read line by line against a deadline.
class Watcher {
  public:
    Watcher() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl(g_watcher_binary.c_str(), g_watcher_binary.c_str(), nullptr);
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Watcher() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    // The next line starting with `prefix`, or nothing at the deadline.
    std::optional<std::string> line(const std::string& prefix, std::chrono::milliseconds within) {
        const auto end = Clock::now() + within;
        while (true) {
            for (auto nl = buf_.find('\n'); nl != std::string::npos; nl = buf_.find('\n')) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                if (l.starts_with(prefix)) return l;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[512];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buf_;
};

// One entry of the exported menu.
struct Entry {
    int id = 0;
    std::string type;  // "separator" or empty
    std::string label;
    bool enabled = true;
    int toggle_state = -1;  // -1: no check mark
    std::vector<Entry> children;
};

std::string text_prop(GVariant* props, const char* key) {
    const char* s = nullptr;
    if (g_variant_lookup(props, key, "&s", &s)) return s;
    return {};
}

Entry read_entry(GVariant* v) {
    Entry e;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(v, "(i@a{sv}@av)", &e.id, &props, &children);
    e.type = text_prop(props, "type");
    // Labels use "_" for mnemonics, so a literal one comes doubled.
    std::string raw = text_prop(props, "label");
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '_' && i + 1 < raw.size() && raw[i + 1] == '_') ++i;
        e.label += raw[i];
    }
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
    gint32 toggle = -1;
    if (g_variant_lookup(props, "toggle-state", "i", &toggle)) e.toggle_state = toggle;
    GVariantIter it;
    g_variant_iter_init(&it, children);
    while (GVariant* child = g_variant_iter_next_value(&it)) {
        GVariant* inner = g_variant_get_variant(child);
        e.children.push_back(read_entry(inner));
        g_variant_unref(inner);
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    return e;
}

const Entry* by_label(const std::vector<Entry>& items, std::string_view label) {
    for (const auto& e : items) {
        if (e.label == label || e.label.starts_with(std::string(label) + "   | ")) return &e;
        if (auto* c = by_label(e.children, label)) return c;
    }
    return nullptr;
}

// The exported menu of the item, read with GetLayout, and clicks sent with Event. Waits
// are driven by the menu's LayoutUpdated and ItemsPropertiesUpdated signals.
class DbusMenu {
  public:
    DbusMenu(GDBusConnection* bus, std::string service, std::string path)
        : bus_(bus), service_(std::move(service)), path_(std::move(path)) {
        for (const char* signal : {"LayoutUpdated", "ItemsPropertiesUpdated"}) {
            subs_.push_back(g_dbus_connection_signal_subscribe(
                bus_, nullptr, "com.canonical.dbusmenu", signal, path_.c_str(), nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                   gpointer self) { ++static_cast<DbusMenu*>(self)->changes_; },
                this, nullptr));
        }
    }
    ~DbusMenu() {
        for (auto s : subs_) g_dbus_connection_signal_unsubscribe(bus_, s);
    }

    std::optional<Entry> layout() {
        GError* error = nullptr;
        const char* none[] = {nullptr};
        GVariant* r = g_dbus_connection_call_sync(
            bus_, service_.c_str(), path_.c_str(), "com.canonical.dbusmenu", "GetLayout",
            g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (r == nullptr) {
            ADD_FAILURE() << "GetLayout: " << error->message;
            g_error_free(error);
            return std::nullopt;
        }
        guint revision = 0;
        GVariant* root = nullptr;
        g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
        Entry e = read_entry(root);
        g_variant_unref(root);
        g_variant_unref(r);
        return e;
    }

    // Reads the layout after every change until `done` holds for it.
    std::optional<Entry> wait(const std::function<bool(const Entry&)>& done,
                              std::chrono::milliseconds within) {
        const auto end = Clock::now() + within;
        while (true) {
            const int seen = changes_;
            auto l = layout();
            if (l && done(*l)) return l;
            while (changes_ == seen) {
                if (Clock::now() >= end) return std::nullopt;
                // Wakes for a signal or, at the latest, to look at the deadline.
                GSource* tick = g_timeout_source_new(100);
                g_source_set_callback(
                    tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
                g_source_attach(tick, nullptr);
                g_main_context_iteration(nullptr, TRUE);
                g_source_destroy(tick);
                g_source_unref(tick);
            }
        }
    }

    // `stale_ok`: the menu may have been rebuilt since its layout was read, so an id it no
    // longer has is not a failure; the caller reads the layout again.
    void click(int id, bool stale_ok = false) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            bus_, service_.c_str(), path_.c_str(), "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (r == nullptr) {
            const std::string message = error->message;
            g_error_free(error);
            if (!(stale_ok && message.find("does not refer to a menu item") != std::string::npos))
                ADD_FAILURE() << "Event: " << message;
            return;
        }
        g_variant_unref(r);
    }

    // Clicks the entry until `done` holds: the tray admits one click per 300 ms, so a click
    // soon after the previous one may be dropped and is then sent again.
    std::optional<Entry> click_until(std::string_view label,
                                     const std::function<bool(const Entry&)>& done) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            auto l = layout();
            if (!l) return std::nullopt;
            const Entry* e = by_label(l->children, label);
            if (e == nullptr) {
                // A rebuild after the last click can be read half done: read it again.
                const bool back = wait(
                                      [label](const Entry& root) {
                                          return by_label(root.children, label) != nullptr;
                                      },
                                      1s)
                                      .has_value();
                if (back) continue;
                ADD_FAILURE() << "no entry " << label;
                return std::nullopt;
            }
            click(e->id, true);
            if (auto after = wait(done, 1s)) return after;
        }
        return std::nullopt;
    }

  private:
    GDBusConnection* bus_;
    std::string service_;
    std::string path_;
    std::vector<guint> subs_;
    int changes_ = 0;
};

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file once a save that holds `text` has landed: the application saves beside the
// file and moves the result over it, so each landing is a write or a move in its folder.
std::string read_once_saved(const fs::path& p, std::string_view text,
                            std::chrono::milliseconds limit) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return read(p);
    (void)inotify_add_watch(fd, p.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string now = read(p);
    while (now.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
        char events[4096];
        while (::read(fd, events, sizeof events) > 0) {
        }
        now = read(p);
    }
    ::close(fd);
    return now;
}

std::vector<std::string> labels(const std::vector<Entry>& items) {
    std::vector<std::string> out;
    for (const auto& e : items) out.push_back(e.type == "separator" ? "-" : e.label);
    return out;
}

TEST(TrayIndicator, TheMenuIsExportedAndItsClicksReachTheCore) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    Watcher watcher;
    ASSERT_TRUE(watcher.line("ready", 10s)) << "the stand-in watcher did not start";

    testsupport::ScratchDir scratch;
    const fs::path bin = scratch.path() / "install" / "src";
    fs::create_directories(bin);
    tw_test::install_tarnwick(bin);
    fs::copy_file(testsupport::core_executable(), bin / "pelmar-mihomo");
    ::setenv("TARNWICK_BINARY_DIR", (scratch.path() / "install").c_str(), 1);
    const fs::path run = scratch.path() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path data = scratch.path() / "data";
    const fs::path home = data / "org.tarnwick.desktop.tarnwickproxymanager";
    write(home / "config.yaml",
          "mixed-port: " + std::to_string(tw_test::free_loopback_port()) + "\n");
    write(home / "pelmar.yaml", "language: en\n");
    write(home / "profiles.yaml",
          "current: L1\nitems:\n- {uid: L1, type: local, name: Home, file: L1.yaml}\n");
    write(home / "profiles" / "L1.yaml",
          "proxies:\n"
          "- {name: hk, type: socks5, server: 127.0.0.1, port: 1}\n"
          "- {name: node_1, type: socks5, server: 127.0.0.1, port: 2}\n"
          "proxy-groups:\n"
          "- {name: My_Group, type: select, proxies: [hk, node_1]}\n"
          "- {name: Auto, type: select, proxies: [hk]}\n"
          "rules:\n- MATCH,My_Group\n");
    const fs::path url_file = scratch.path() / "bridge-url";

    tw_test::AppProcess app(data, {},
                            {{"XDG_RUNTIME_DIR", run.string()},
                             {"TARNWICK_ELEVATED", "0"},
                             {"DISPLAY", std::getenv("DISPLAY")},
                             {"TARNWICK_BRIDGE_URL_FILE", url_file.string()}});
    ASSERT_TRUE(app.wait_for_output("System tray created successfully", 60s))
        << app.output() << app.errors();
    auto item = watcher.line("item ", 30s);
    ASSERT_TRUE(item) << "no item registered\n" << app.output() << app.errors();
    // "item <bus name> <object path>"
    const std::string rest = item->substr(5);
    const std::string service = rest.substr(0, rest.find(' '));
    const std::string item_path = rest.substr(rest.find(' ') + 1);

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GVariant* menu_prop = g_dbus_connection_call_sync(
        bus, service.c_str(), item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(menu_prop, nullptr);
    GVariant* inner = nullptr;
    g_variant_get(menu_prop, "(v)", &inner);
    const std::string menu_path = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(menu_prop);

    DbusMenu menu(bus, service, menu_path);
    // The full menu: the quick one without groups is replaced once the core answered.
    auto full =
        menu.wait([](const Entry& root) { return by_label(root.children, "My_Group"); }, 30s);
    ASSERT_TRUE(full) << app.output();
    EXPECT_EQ(
        labels(full->children),
        (std::vector<std::string>{"Dashboard", "-", "Outbound Modes (Rule)", "-", "Profiles",
                                  "Proxies", "-", "System Proxy", "TUN Mode", "-",
                                  "Lightweight Mode", "Open Directory", "More", "-", "Exit"}));
    EXPECT_EQ(labels(by_label(full->children, "Outbound Modes (Rule)")->children),
              (std::vector<std::string>{"Rule Mode", "Global Mode", "Direct Mode"}));
    EXPECT_EQ(by_label(full->children, "Rule Mode")->toggle_state, 1);
    EXPECT_EQ(by_label(full->children, "Global Mode")->toggle_state, 0);
    const Entry* home_profile = by_label(full->children, "Home");
    ASSERT_NE(home_profile, nullptr);
    EXPECT_EQ(home_profile->toggle_state, 1);
    EXPECT_EQ(labels(by_label(full->children, "Proxies")->children),
              (std::vector<std::string>{"My_Group", "Auto"}));
    EXPECT_FALSE(by_label(full->children, "TUN Mode")->enabled) << "not elevated, no service";
    EXPECT_EQ(by_label(full->children, "My_Group")->children.size(), 2u);
    EXPECT_EQ(by_label(full->children, "node_1")->toggle_state, 0);

    // A node of the group whose name holds "_": the core selects it, and the menu, rebuilt
    // from the core's groups, checks it.
    auto selected = menu.click_until("node_1", [](const Entry& root) {
        const Entry* group = by_label(root.children, "My_Group");
        const Entry* n = group ? by_label(group->children, "node_1") : nullptr;
        const Entry* hk = group ? by_label(group->children, "hk") : nullptr;
        return n != nullptr && n->toggle_state == 1 && hk != nullptr && hk->toggle_state == 0;
    });
    ASSERT_TRUE(selected) << app.output();
    // The menu follows the core; the remembered selection is saved after it.
    EXPECT_NE(read_once_saved(home / "profiles.yaml", "node_1", 30s).find("node_1"),
              std::string::npos)
        << "the selection is remembered in the profile";

    // The global mode: the core takes it, the menu checks it and names it.
    auto global = menu.click_until("Global Mode", [](const Entry& root) {
        return by_label(root.children, "Outbound Modes (Global)") != nullptr;
    });
    ASSERT_TRUE(global) << app.output();
    EXPECT_EQ(by_label(global->children, "Global Mode")->toggle_state, 1);
    EXPECT_EQ(by_label(global->children, "Rule Mode")->toggle_state, 0);
    EXPECT_NE(read_once_saved(home / "config.yaml", "mode: global", 30s).find("mode: global"),
              std::string::npos);

    // The core itself, asked through the application's own client.
    std::string url = read(url_file);
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.pop_back();
    const auto port_at = url.find(':', url.find("//")) + 1;
    const auto port = static_cast<unsigned short>(std::stoi(url.substr(port_at)));
    const std::string token = url.substr(url.find("token=") + 6);
    testing_support::WsClient page(port, token, "http://127.0.0.1:" + std::to_string(port));
    auto base_config = page.invoke("plugin:mihomo|get_base_config");
    EXPECT_EQ(base_config["ok"], true) << base_config.dump();
    EXPECT_EQ(base_config["value"]["mode"], "global") << base_config.dump();
    page.close();

    g_object_unref(bus);
    app.signal(SIGINT);
    EXPECT_EQ(app.wait_exit(30s), 0) << app.errors();
    ::unsetenv("TARNWICK_BINARY_DIR");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tray_indicator <standin-sni-watcher>\n");
        return 2;
    }
    g_watcher_binary = argv[1];
    return RUN_ALL_TESTS();
}
