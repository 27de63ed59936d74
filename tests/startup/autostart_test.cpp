// Start-up registration as an XDG autostart entry, checked against the desktop's own
// reading of entries (GLib's desktop-entry launcher).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gio/gdesktopappinfo.h>

#include <cstdlib>
#include <optional>

#include "core/autostart.hpp"
#include "shell/plugins/autostart.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "utils/desktop_entry.hpp"

namespace {

namespace fs = std::filesystem;
using shell::plugins::AutostartPlugin;

constexpr const char* kId = "org.tarnwick.test";

class Autostart : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", (home.root() / "config").c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
    fs::path entry() const {
        return home.root() / "config" / "autostart" / "org.tarnwick.test.desktop";
    }
    tw_test::TempAppHome home;
};

// A program at `path` that writes the path it was started as ($0) to `marker`.
void write_marker_program(const fs::path& path, const fs::path& marker) {
    fs::create_directories(path.parent_path());
    tw_test::write_file(path, "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker.string() + "'\n");
    ::chmod(path.c_str(), 0755);
}

void on_spawned(GDesktopAppInfo*, GPid pid, gpointer user) {
    *static_cast<GPid*>(user) = pid;
}

// Starts the entry the way the desktop does; the started program's $0, or nothing.
std::optional<std::string> launch_as_the_desktop_does(const fs::path& entry_file,
                                                      const fs::path& marker) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file.c_str());
    if (info == nullptr) return std::nullopt;
    GPid pid = 0;
    GError* error = nullptr;
    const bool launched =
        g_desktop_app_info_launch_uris_as_manager(info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                                  nullptr, nullptr, on_spawned, &pid, &error);
    g_object_unref(info);
    if (!launched) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return std::nullopt;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return tw_test::read_file(marker);
}

TEST_F(Autostart, TheEntryStartsExactlyThisExecutableWhateverItsPathHolds) {
    // Characters the quoting reserves, blanks and line breaks, in directory and file names.
    for (const std::string name :
         {"plain/tarnwick", "my apps/tar nwick", "a\"b/c\"d", "dollar$HOME/x$1", "back\\slash/t\\n",
          "tick`id`/t", "line\nbreak/tab\there", "all \" ` $ \\ '/mix'"}) {
        const fs::path exe = home.root() / "apps" / name;
        const fs::path marker = home.root() / "started";
        fs::remove(marker);
        write_marker_program(exe, marker);
        AutostartPlugin plugin(kId, exe);
        ASSERT_TRUE(plugin.enable()) << name;
        EXPECT_TRUE(plugin.is_enabled());
        EXPECT_TRUE(plugin.runs_this_executable()) << tw_test::read_file(entry());
        EXPECT_EQ(launch_as_the_desktop_does(entry(), marker), exe.string())
            << tw_test::read_file(entry());
    }
}

TEST_F(Autostart, PercentSignsAreNotFieldCodesAndTheLinesAreExact) {
    struct Case {
        std::string exe;
        std::string exec_line;
    };
    for (const auto& c : std::vector<Case>{
             {"/opt/tarnwick/tarnwick", R"(Exec=/opt/tarnwick/tarnwick)"},
             {"/opt/my apps/tar$nwick", R"(Exec="/opt/my apps/tar\\$nwick")"},
             {"/opt/a\"b/100%", R"(Exec="/opt/a\\"b/100%%")"},
             {"/opt/%u/%f", R"(Exec=/opt/%%u/%%f)"},
             {"/opt/back\\slash", R"(Exec="/opt/back\\\\slash")"},
             {"/opt/new\nline", R"(Exec="/opt/new\nline")"},
         }) {
        AutostartPlugin plugin(kId, c.exe);
        ASSERT_TRUE(plugin.enable()) << c.exe;
        const std::string text = tw_test::read_file(entry());
        EXPECT_NE(text.find("\n" + c.exec_line + "\n"), std::string::npos) << text;
        EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
        EXPECT_EQ(
            utils::desktop_entry::exec_arguments(*utils::desktop_entry::read_value(text, "Exec")),
            std::vector<std::string>{c.exe});
        EXPECT_TRUE(plugin.runs_this_executable()) << c.exe;
    }
    // No temporary file is left beside the entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), {}), 1);
    AutostartPlugin plugin(kId, "/x");
    ASSERT_TRUE(plugin.disable());
    EXPECT_FALSE(plugin.is_enabled());
    EXPECT_TRUE(plugin.disable()) << "nothing to remove is no failure";
}

TEST_F(Autostart, AnUnwritableConfigDirectoryFailsEnable) {
    fs::create_directories(home.root() / "config");
    tw_test::write_file(home.root() / "config" / "autostart", "a file where the directory goes");
    AutostartPlugin plugin(kId, "/x");
    EXPECT_FALSE(plugin.enable());
    EXPECT_FALSE(plugin.is_enabled());
}

// The registration as the settings drive it, at a change and at start-up.
TEST_F(Autostart, UpdateLaunchMakesTheEntryFollowTheSetting) {
    const fs::path exe = "/opt/tarnwick/tarnwick";
    struct Registration final : core::autostart::Registration {
        AutostartPlugin plugin{kId, "/opt/tarnwick/tarnwick"};
        int writes = 0;
        int removals = 0;
        base::Status enable() override { return ++writes, plugin.enable(); }
        base::Status disable() override { return ++removals, plugin.disable(); }
        bool is_enabled() override { return plugin.is_enabled(); }
        bool runs_this_executable() override { return plugin.runs_this_executable(); }
    } registration;
    const std::string ours = registration.plugin.entry_text();
    const std::string moved = AutostartPlugin(kId, "/old/place/tarnwick").entry_text();
    std::string turned_off = ours;
    turned_off.replace(turned_off.find("enabled=true"), 12, "enabled=false");
    const std::string hidden = ours + "Hidden=true\n";
    struct Case {
        const char* what;
        std::optional<std::string> before;
        bool wanted;
        std::optional<std::string> after;
        int writes;
        int removals;
    };
    for (const auto& c : std::vector<Case>{
             {"missing, wanted", std::nullopt, true, ours, 1, 0},
             {"ours, wanted", ours, true, ours, 0, 0},
             {"naming a moved executable", moved, true, ours, 1, 0},
             {"turned off by the desktop", turned_off, true, ours, 1, 0},
             {"hidden by the desktop", hidden, true, ours, 1, 0},
             {"ours, not wanted", ours, false, std::nullopt, 0, 1},
             {"missing, not wanted", std::nullopt, false, std::nullopt, 0, 0},
             {"turned off, not wanted", turned_off, false, turned_off, 0, 0},
         }) {
        fs::remove(entry());
        if (c.before) tw_test::write_file(entry(), *c.before);
        registration.writes = registration.removals = 0;
        ASSERT_TRUE(core::autostart::update_launch(registration, c.wanted)) << c.what;
        EXPECT_EQ(fs::exists(entry()), c.after.has_value()) << c.what;
        if (c.after) {
            EXPECT_EQ(tw_test::read_file(entry()), *c.after) << c.what;
        }
        EXPECT_EQ(registration.writes, c.writes) << c.what;
        EXPECT_EQ(registration.removals, c.removals) << c.what;
    }
}

}  // namespace
