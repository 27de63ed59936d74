#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "cmd/backup.hpp"
#include "cmd/pelmar.hpp"
#include "cmd/ruruv.hpp"
#include "cmd/webdav.hpp"
#include "config/config.hpp"
#include "config/encrypt.hpp"
#include "config/pelmar_file.hpp"
#include "core/backup.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/port.hpp"
#include "feat/backup.hpp"
#include "fixture.hpp"
#include "generate/runtime.hpp"
#include "i18n/i18n.hpp"
#include "lib/server.hpp"
#include "support/apache_dav.hpp"
#include "support/app_process.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/pelmar_print.hpp"
#include "support/ports.hpp"
#include "support/save_faults.hpp"
#include "support/scoped_env.hpp"
#include "support/zip_fixtures.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace manager_test {
namespace {

namespace cc = config::config;
using config::pelmar::IPelmar;
using tw_test::zip::Member;

constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;
fs::perms mode_of(const fs::path& p) {
    return fs::symlink_status(p).permissions() & fs::perms::all;
}

// The real configuration object and transaction around a stand-in core; the runtime
// configuration is the core settings template as it stands.
class BackupRestore : public ManagerTest {
  protected:
    // On the manager the set-up builds.
    std::optional<cmd::backup::Context> backup_commands_;

    void SetUp() override {
        ManagerTest::SetUp();
        if (IsSkipped()) return;
        tw_test::renew_config();
        // On the object the renewal built.
        backup_commands_.emplace(effects());
        chain_.emplace();
        chain_->enhance_fn =
            [](enhance::ChainInputs) -> boost::asio::awaitable<base::Result<enhance::ChainResult>> {
            auto templ = (co_await tw_test::own_config().ruruv()).latest();
            enhance::ChainResult out;
            out.config = static_cast<const base::YamlMapping&>(*templ);
            co_return out;
        };
        announcer_.emplace();
        port_ = tw_test::free_loopback_port();
        home_->write("config.yaml", fmt::format("mixed-port: {}\nmode: rule\n", port_));
        home_->write("dns_config.yaml", "# Tarnwick DNS Config\n\ndns:\n  enable: false\n");
        home_->write(
            "profiles.yaml",
            "# Profiles Config for Tarnwick\n\ncurrent: R1\nitems:\n- uid: R1\n  type: local\n"
            "  name: one\n  file: R1.yaml\n");
        home_->write("profiles/R1.yaml", "proxies: []\n");
        IPelmar settings;
        settings.theme_mode = "dark";
        settings.enable_tun_mode = false;  // a key whose effect reloads the core
        settings.webdav_url = "https://dav.example/";
        settings.webdav_username = "user";
        settings.webdav_password = "pw";
        ASSERT_TRUE(tw_test::block_on(config::pelmar::save_file(tw_test::own_config(), settings))
                        .has_value());
    }
    void TearDown() override {
        ManagerTest::TearDown();
        chain_.reset();
        announcer_.reset();
    }

    void start_core() { ASSERT_TRUE(tw_test::start_generated_core(manager())); }
    // The files a restore may replace, byte for byte. pelmar.yaml holds its WebDAV fields
    // encrypted with a fresh nonce on every save, so it is compared through its record.
    std::map<std::string, std::string> config_files() const {
        auto all = tw_test::zip::tree(home_->path());
        std::map<std::string, std::string> out;
        for (auto& [name, what] : all) {
            if (name == "config.yaml" || name == "dns_config.yaml" || name == "profiles.yaml" ||
                name.starts_with("profiles/"))
                out[name] = what;
        }
        return out;
    }
    IPelmar pelmar_on_disk() const {
        auto read = config::encrypt::load_pelmar_file(home_->path() / "pelmar.yaml",
                                                      tw_test::own_config().options().key_provider);
        EXPECT_TRUE(read.has_value());
        return read ? *read : IPelmar{};
    }
    std::vector<std::string> leftovers_beside_home() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(home_->path().parent_path())) {
            const auto name = e.path().filename().string();
            if (name.find("-restore-") != std::string::npos) out.push_back(name);
        }
        return out;
    }
    int core_reloads() {
        int n = 0;
        for (auto& r : core_control("GET", "/__requests"))
            if (r["method"] == "PUT" && r["path"] == "/configs") ++n;
        return n;
    }
    fs::path backup_path(const std::string& name) const {
        return home_->path() / "tarnwick-backup" / name;
    }

    std::optional<tw_test::TestChain> chain_;
    std::optional<tw_test::TestAnnouncer> announcer_;
    std::uint16_t port_ = 0;
};

TEST_F(BackupRestore, RoundTripGivesEveryFileBackAndTheRunningCoreTakesIt) {
    start_core();
    const auto files_before = config_files();
    const auto settings_before = pelmar_on_disk();

    ASSERT_TRUE(tw_test::block_on(cmd::backup::create_local_backup()).has_value());
    auto listed = tw_test::block_on(cmd::backup::list_local_backup());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    const auto name = (*listed)[0].filename;
    EXPECT_TRUE(name.starts_with("linux-backup-")) << name;
    EXPECT_EQ((*listed)[0].path, backup_path(name).string());
    EXPECT_EQ((*listed)[0].content_length, fs::file_size(backup_path(name)));
    EXPECT_EQ(mode_of(backup_path(name)), kPrivateFile);
    EXPECT_EQ(mode_of(backup_path(name).parent_path()), fs::perms::owner_all);

    // Change everything the archive holds, through the running application.
    const cmd::ruruv::Context core{manager().validator(), effects(), desktop_shell()};
    ASSERT_TRUE(tw_test::block_on(cmd::ruruv::patch_ruruv_config(
                                      core, *base::yaml::parse("mode: global\n")->as_mapping()))
                    .has_value());
    IPelmar light;
    light.theme_mode = "light";
    cmd::pelmar::Transaction transaction{effects()};
    const cmd::pelmar::Context settings{transaction, tw_test::own_config()};
    ASSERT_TRUE(tw_test::block_on(cmd::pelmar::patch_pelmar_config(settings, light)).has_value());
    home_->write("profiles/R1.yaml", "proxies: [changed]\n");
    home_->write("profiles.yaml", "# Profiles Config for Tarnwick\n\nitems: []\n");
    fs::remove(home_->path() / "dns_config.yaml");
    ASSERT_NE(home_->read("tarnwick.yaml").find("mode: global"), std::string::npos);
    const int reloads = core_reloads();
    // What the archive does not hold comes through as the same files: a log still open for
    // writing, the key, a profile file of another name.
    home_->write("logs/open.log", "before\n");
    home_->write("profiles/other.yaml", "proxies: [other]\n");
    const std::string key = home_->read(".encryption_key");
    std::ofstream open_log(home_->path() / "logs" / "open.log", std::ios::app);

    auto restored = tw_test::block_on(cmd::backup::restore_local_backup(*backup_commands_, name));
    ASSERT_TRUE(restored.has_value()) << restored.error().detail;

    open_log << "after\n" << std::flush;
    EXPECT_EQ(home_->read("logs/open.log"), "before\nafter\n");
    EXPECT_EQ(home_->read(".encryption_key"), key);
    EXPECT_EQ(home_->read("profiles/other.yaml"), "proxies: [other]\n");
    fs::remove(home_->path() / "profiles" / "other.yaml");
    EXPECT_EQ(config_files(), files_before);
    EXPECT_EQ(pelmar_on_disk(), settings_before) << "the WebDAV settings of the moment stay";
    auto* g = tw_test::block_on(tw_test::own_config().records());
    EXPECT_EQ(*g->pelmar.committed(), settings_before);
    EXPECT_EQ(g->ruruv.committed()->get("mode")->as_str(), std::optional<std::string_view>("rule"));
    EXPECT_EQ(g->profiles.committed()->current, std::optional<std::string>("R1"));
    // The restored settings' TUN key reloads the core with the restored template.
    EXPECT_GT(core_reloads(), reloads);
    EXPECT_NE(home_->read("tarnwick.yaml").find("mode: rule"), std::string::npos);
    EXPECT_TRUE(fs::exists(backup_path(name))) << "the archive stays listed";
    EXPECT_TRUE(leftovers_beside_home().empty());
    // Not enabled in the restored settings: the system proxy was turned off.
    auto calls = proxy_->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "update"), calls.end());
}

TEST_F(BackupRestore, WebDavRoundTripRestoresAndRemovesTheDownload) {
    tw_test::ApacheDav dav;
    start_core();
    ASSERT_TRUE(tw_test::block_on(
                    cmd::webdav::save_webdav_config({tw_test::own_config()}, dav.url("/"),
                                                    std::string(tw_test::ApacheDav::kUser),
                                                    std::string(tw_test::ApacheDav::kPassword)))
                    .has_value());
    const auto files_before = config_files();
    const auto settings_before = pelmar_on_disk();
    ASSERT_TRUE(
        tw_test::block_on(cmd::webdav::create_webdav_backup({tw_test::own_config()})).has_value());
    auto listed = tw_test::block_on(cmd::webdav::list_webdav_backup({tw_test::own_config()}));
    ASSERT_TRUE(listed.has_value()) << listed.error().detail;
    ASSERT_EQ(listed->size(), 1u);
    const std::string href = (*listed)[0].href;
    const std::string name = href.substr(href.rfind('/') + 1);

    IPelmar light;
    light.theme_mode = "light";
    cmd::pelmar::Transaction transaction{effects()};
    const cmd::pelmar::Context settings{transaction, tw_test::own_config()};
    ASSERT_TRUE(tw_test::block_on(cmd::pelmar::patch_pelmar_config(settings, light)).has_value());
    home_->write("profiles/R1.yaml", "proxies: [changed]\n");

    // A name the server does not hold: the download fails, nothing is restored.
    tw_test::LogCapture log;
    auto missing =
        tw_test::block_on(cmd::webdav::restore_webdav_backup(*backup_commands_, "missing.zip"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(log.contains("Failed to download WebDAV backup file missing.zip: "));
    EXPECT_EQ(pelmar_on_disk().theme_mode, std::optional<std::string>("light"));

    auto restored = tw_test::block_on(cmd::webdav::restore_webdav_backup(*backup_commands_, name));
    ASSERT_TRUE(restored.has_value()) << restored.error().detail;
    EXPECT_EQ(config_files(), files_before);
    EXPECT_EQ(pelmar_on_disk(), settings_before) << "the WebDAV settings of the moment stay";
    EXPECT_FALSE(fs::exists(home_->path() / name)) << "the download goes after the restore";
    EXPECT_TRUE(leftovers_beside_home().empty());
}

TEST_F(BackupRestore, HostileArchivesAreRefusedAndTheHomeStaysByteForByte) {
    const fs::path outside = home_->root() / "outside";
    fs::create_directories(outside);
    // Ahead of the hostile entry, an entry a restore would otherwise put in place.
    const std::vector<Member> lead = {{"profiles/", "", Member::Kind::Dir},
                                      {"config.yaml", "mode: direct\n"}};
    auto with = [&](std::vector<Member> tail) {
        auto m = lead;
        m.insert(m.end(), tail.begin(), tail.end());
        return m;
    };
    std::string good;  // a sound archive of the home, as bytes
    {
        auto made = tw_test::block_on(core::backup::create_backup());
        ASSERT_TRUE(made.has_value());
        good = tw_test::read_file(made->path);
        fs::remove(made->path);
    }
    std::string bad_crc = good;
    bad_crc[bad_crc.find("proxies: []")] = 'P';

    struct Case {
        std::string label;
        std::function<void(const fs::path&)> make;
        std::string error;
        std::function<void()> arrange = [] {};
    };
    std::vector<Case> cases = {
        {"dot-dot",
         [&](const fs::path& p) {
             tw_test::zip::write_libarchive(p, with({{"../evil.yaml", "x"}}));
         },
         "Path escapes the destination directory - component is '..'"},
        {"absolute",
         [&](const fs::path& p) {
             tw_test::zip::write_libarchive(p, with({{(outside / "evil.yaml").string(), "x"}}));
         },
         "Path escapes the destination directory - component is not a plain name"},
        {"symlink out",
         [&](const fs::path& p) {
             tw_test::zip::write_libarchive(
                 p, with({{"profiles/ln", outside.string(), Member::Kind::Symlink},
                          {"profiles/ln/evil.yaml", "x"}}));
         },
         "Link entries are not accepted in a backup archive: profiles/ln"},
        {"through an existing link",
         [&](const fs::path& p) {
             tw_test::zip::write_libarchive(p, with({{"profiles/R9.yaml", "x"}}));
         },
         "Path escapes the destination directory through an existing link: profiles",
         [&] {
             fs::rename(home_->path() / "profiles", outside / "profiles");
             fs::create_directory_symlink(outside / "profiles", home_->path() / "profiles");
         }},
        {"zip bomb",
         [&](const fs::path& p) {
             tw_test::zip::write_libarchive(
                 p, with({{"profiles.yaml", std::string(16u << 20, ' ')}}), {.deflate = true});
         },
         "Backup archive unpacks to more than"},
        {"unexpected name",
         [&](const fs::path& p) {
             tw_test::zip::write_libarchive(p, with({{"tarnwick.yaml", "x: 1\n"}}));
         },
         "Unexpected entry in backup archive: tarnwick.yaml"},
        {"truncated",
         [&](const fs::path& p) { tw_test::write_file(p, good.substr(0, good.size() - 7)); },
         "Invalid backup archive: "},
        {"bad crc", [&](const fs::path& p) { tw_test::write_file(p, bad_crc); },
         "Invalid checksum"},
        {"profile list not readable",
         [&](const fs::path& p) {
             tw_test::zip::write_libarchive(p, with({{"profiles.yaml", "items: [\n"}}));
         },
         "The backup's profiles.yaml cannot be read"},
    };
    const auto settings_before =
        tw_test::block_on(tw_test::own_config().records())->pelmar.committed();
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.arrange();
        const std::string name = "hostile.zip";
        fs::create_directories(backup_path(name).parent_path());
        c.make(backup_path(name));
        const auto home_before = tw_test::zip::tree(home_->path());
        const auto outside_before = tw_test::zip::tree(outside);

        auto restored =
            tw_test::block_on(cmd::backup::restore_local_backup(*backup_commands_, name));
        ASSERT_FALSE(restored.has_value());
        EXPECT_NE(restored.error().detail.find(c.error), std::string::npos)
            << restored.error().detail;
        EXPECT_EQ(restored.error().code, std::nullopt);
        EXPECT_EQ(tw_test::zip::tree(home_->path()), home_before);
        EXPECT_EQ(tw_test::zip::tree(outside), outside_before);
        EXPECT_TRUE(leftovers_beside_home().empty());
        EXPECT_EQ(tw_test::block_on(tw_test::own_config().records())->pelmar.committed(),
                  settings_before);
    }
}

TEST_F(BackupRestore, FailureWhileReplacingPutsEveryFileBack) {
    ASSERT_TRUE(tw_test::block_on(cmd::backup::create_local_backup()).has_value());
    const auto name = (*tw_test::block_on(cmd::backup::list_local_backup()))[0].filename;
    home_->write("profiles/R1.yaml", "proxies: [now]\n");
    home_->write("config.yaml", fmt::format("mixed-port: {}\nmode: global\n", port_));
    fs::remove(home_->path() / "dns_config.yaml");
    const auto before = tw_test::zip::tree(home_->path());
    auto* g = tw_test::block_on(tw_test::own_config().records());
    const auto templ_before = g->ruruv.committed();

    // The settings save, after every other file moved in, fails once.
    std::atomic<int> renames{0};
    std::optional<tw_test::FailingSaves> faults(
        std::in_place, [&renames](utils::help::SaveStep step) -> std::error_code {
            if (step == utils::help::SaveStep::Rename && renames++ == 0)
                return std::make_error_code(std::errc::io_error);
            return {};
        });
    auto restored = tw_test::block_on(cmd::backup::restore_local_backup(*backup_commands_, name));
    faults.reset();
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(tw_test::zip::tree(home_->path()), before);
    EXPECT_EQ(g->ruruv.committed(), templ_before);
    EXPECT_FALSE(g->pelmar.has_draft());
}

TEST_F(BackupRestore, TheWebdavSettingsOfTheMomentWinOverTheArchives) {
    const IPelmar before = pelmar_on_disk();
    fs::create_directories(backup_path("x").parent_path());
    // A foreign archive's settings with plain WebDAV values, and one without settings.
    tw_test::zip::write_libarchive(backup_path("foreign.zip"),
                                   {{"pelmar.yaml",
                                     "theme_mode: light\nwebdav_url: http://other/\n"
                                     "webdav_password: plain\n"}});
    tw_test::zip::write_libarchive(backup_path("bare.zip"), {{"config.yaml", "mode: direct\n"}});

    ASSERT_TRUE(
        tw_test::block_on(cmd::backup::restore_local_backup(*backup_commands_, "foreign.zip"))
            .has_value());
    IPelmar after = pelmar_on_disk();
    EXPECT_EQ(after.theme_mode, std::optional<std::string>("light"));
    EXPECT_EQ(after.webdav_url, before.webdav_url);
    EXPECT_EQ(after.webdav_username, before.webdav_username);
    EXPECT_EQ(after.webdav_password, before.webdav_password);
    EXPECT_EQ(after.enable_tun_mode, std::nullopt) << "the archive's settings, not a merge";

    ASSERT_TRUE(tw_test::block_on(cmd::backup::restore_local_backup(*backup_commands_, "bare.zip"))
                    .has_value());
    EXPECT_EQ(pelmar_on_disk(), after) << "the current settings are read back and saved again";
    EXPECT_EQ(tw_test::block_on(tw_test::own_config().records())
                  ->ruruv.committed()
                  ->get("mode")
                  ->as_str(),
              std::optional<std::string_view>("direct"));
}

// The next start runs the start-up script: an archive from elsewhere may not choose it,
// even one it brings along itself.
TEST_F(BackupRestore, TheArchivesStartupScriptIsLeftOutAndSaid) {
    fs::create_directories(backup_path("x").parent_path());
    const std::string planted = (home_->path() / "profiles" / "run.sh").string();
    tw_test::zip::write_libarchive(
        backup_path("script.zip"),
        {{"profiles/", "", Member::Kind::Dir},
         {"profiles/run.sh", "#!/bin/sh\ntouch /tmp/owned\n"},
         {"pelmar.yaml", fmt::format("theme_mode: light\nstartup_script: {}\n", planted)}});
    tw_test::NoticeLog notices;
    announcer_->notice = [&](std::string_view status, std::string message) {
        notices.add(status, std::move(message));
    };

    for (std::optional<std::string> current :
         {std::optional<std::string>("/opt/mine.sh"), std::optional<std::string>()}) {
        SCOPED_TRACE(current.value_or("(none)"));
        IPelmar settings = pelmar_on_disk();
        settings.startup_script = current;
        ASSERT_TRUE(tw_test::block_on(config::pelmar::save_file(tw_test::own_config(), settings))
                        .has_value());
        tw_test::block_on(tw_test::own_config().records())->pelmar.edit_draft([&](IPelmar& p) {
            p = settings;
        });
        tw_test::block_on(tw_test::own_config().records())->pelmar.apply();
        notices.clear();
        tw_test::LogCapture log;

        auto restored =
            tw_test::block_on(cmd::backup::restore_local_backup(*backup_commands_, "script.zip"));
        ASSERT_TRUE(restored.has_value()) << restored.error().detail;
        EXPECT_EQ(pelmar_on_disk().theme_mode, std::optional<std::string>("light"));
        EXPECT_EQ(pelmar_on_disk().startup_script, current);
        EXPECT_EQ(
            tw_test::block_on(tw_test::own_config().records())->pelmar.committed()->startup_script,
            current);
        EXPECT_TRUE(log.contains("startup_script \"" + planted + "\" was left out")) << log.text();
        const std::string text = tarnwick_i18n::translate("backup.startupScriptKept");
        EXPECT_NE(text, "backup.startupScriptKept");
        int said = 0;
        std::string all;
        for (const auto& n : notices.notices()) {
            said += n.status == "info" && n.message == text;
            all += n.status + ": " + n.message + "\n";
        }
        EXPECT_EQ(said, 1) << all;
    }
}

// A system-proxy failure is logged and swallowed, unless it left the proxy partly applied.
TEST_F(BackupRestore, SystemProxyFailuresWithAndWithoutThePartlyAppliedMark) {
    ASSERT_TRUE(tw_test::block_on(cmd::backup::create_local_backup()).has_value());
    const auto name = (*tw_test::block_on(cmd::backup::list_local_backup()))[0].filename;

    proxy_->fail_update(true);
    {
        tw_test::LogCapture log;
        auto restored =
            tw_test::block_on(cmd::backup::restore_local_backup(*backup_commands_, name));
        ASSERT_TRUE(restored.has_value()) << restored.error().detail;
        EXPECT_TRUE(log.contains("[Backup] Failed to turn the system proxy off: "));
    }

    proxy_->fail_update_with(
        core::proxy_control::SystemProxyPartlyApplied::mark(base::Error("write refused")));
    tw_test::LogCapture log;
    auto restored = tw_test::block_on(cmd::backup::restore_local_backup(*backup_commands_, name));
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().detail,
              std::string(core::proxy_control::kPartlyAppliedText) + ": write refused");
    EXPECT_FALSE(log.contains("Failed to apply restored pelmar config"));
}

// The crash test's restore runs in a process of its own: this program again, with only
// that test selected, told the home and the step to die at.
constexpr const char* kCrashStep = "TW_RESTORE_CRASH_STEP";
constexpr const char* kCrashHome = "TW_RESTORE_CRASH_HOME";

using feat::backup::SwitchStep;

// The instance's part: hold the lock as the running application does, stop at the step,
// and end as a crash ends, with nothing cleaned up.
[[noreturn]] void restore_until_crash(const fs::path& root, int step, const std::string& name) {
    tw_test::ScopedEnv env;
    env.set("XDG_DATA_HOME", root.string());
    tw_test::renew_config();
    const fs::path home = root / utils::dirs::kAppIdentifier;
    auto lock = app_lib::server::open_current_user_lock(home / app_lib::server::kLockFile);
    if (!lock || !app_lib::server::try_lock(*lock).value_or(false)) {
        std::fprintf(stderr, "the instance lock cannot be taken: %s\n",
                     lock ? "held" : lock.error().chained().c_str());
        _exit(2);
    }
    // Killed at the step, as a crash ends it: an exit would still run the exit checks of a
    // sanitized build, which report the pool threads the crash leaves behind.
    feat::backup::SwitchProbe probe([step](SwitchStep at) {
        if (static_cast<int>(at) != step) return;
        std::fflush(stdout);
        ::kill(::getpid(), SIGKILL);
    });
    tw_test::TestManager managed;
    tw_test::TestEffects effects;
    const cmd::backup::Context commands{effects.over(managed.manager), probe};
    auto restored = tw_test::block_on(cmd::backup::restore_local_backup(commands, name));
    if (!restored) std::fprintf(stderr, "restore failed: %s\n", restored.error().detail.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(restored ? 0 : 3);
}

// Starts the real application on the home and stops it once its start-up sequence is done.
void start_and_stop_app(const fs::path& root) {
    tw_test::AppProcess app(root);
    ASSERT_TRUE(app.wait_for_output("bridge ", std::chrono::seconds(30)))
        << app.output() << app.errors();
    ASSERT_TRUE(app.wait_for_output("Silent updater initialized", std::chrono::seconds(30)))
        << app.output() << app.errors();
    app.signal(SIGTERM);
    ASSERT_TRUE(app.wait_exit(std::chrono::seconds(30)).has_value()) << app.output();
}

// A restore killed at each of its steps, then a start of the real application: it starts, and
// the home holds the old configuration files or the new ones, whole; no staging directory or
// journal is left and nothing else of the home changed.
TEST_F(BackupRestore, KilledAtEachStepTheNextStartHasTheOldHomeOrTheNewWhole) {
    if (const char* step = std::getenv(kCrashStep)) {
        restore_until_crash(std::getenv(kCrashHome), std::atoi(step), "crash.zip");
    }
    const fs::path home = home_->path();
    // A home as a start leaves it (with the global items), so the starts below change none
    // of the files a restore replaces.
    start_and_stop_app(home_->root());
    if (HasFatalFailure()) return;
    home_->write("profiles/R2.yaml", "proxies: [two]\n");
    {
        auto made = tw_test::block_on(core::backup::create_backup());
        ASSERT_TRUE(made.has_value());
        fs::create_directories(backup_path("x").parent_path());
        fs::rename(made->path, backup_path("crash.zip"));
    }
    // The old home differs from the archive in every kind of file.
    home_->write("profiles/R1.yaml", "proxies: [old]\n");
    fs::remove(home / "profiles" / "R2.yaml");
    home_->write("profiles/kept.yaml", "proxies: [kept]\n");
    home_->write("config.yaml", fmt::format("mixed-port: {}\nmode: global\n", port_));
    home_->write("dns_config.yaml", "# Tarnwick DNS Config\n\ndns:\n  enable: true\n");
    IPelmar light = pelmar_on_disk();
    light.theme_mode = "light";
    ASSERT_TRUE(
        tw_test::block_on(config::pelmar::save_file(tw_test::own_config(), light)).has_value());

    struct Side {
        std::map<std::string, std::string> files;
        IPelmar settings;
        bool operator==(const Side&) const = default;
    };
    auto side = [&] { return Side{config_files(), pelmar_on_disk()}; };
    const Side old_side = side();
    const std::string key = home_->read(".encryption_key");
    const std::string archive = tw_test::read_file(backup_path("crash.zip"));
    const fs::path pristine = home_->root() / "pristine";
    fs::copy(home, pristine, fs::copy_options::recursive);
    auto reset_home = [&] {
        fs::remove_all(home);
        fs::copy(pristine, home, fs::copy_options::recursive);
    };
    auto run_restore = [&](std::optional<SwitchStep> step) {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter =
            fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name());
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv(kCrashStep, std::to_string(step ? static_cast<int>(*step) : -1).c_str(), 1);
            ::setenv(kCrashHome, home_->root().c_str(), 1);
            ::execl("/proc/self/exe", "/proc/self/exe", filter.c_str(),
                    static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    };

    // The whole restore gives the new side.
    ASSERT_EQ(run_restore(std::nullopt), 0);
    const Side new_side = side();
    ASSERT_NE(new_side, old_side);
    EXPECT_EQ(new_side.settings.theme_mode, std::optional<std::string>("dark"));
    EXPECT_EQ(home_->read("profiles/R2.yaml"), "proxies: [two]\n");
    EXPECT_EQ(home_->read("profiles/kept.yaml"), "proxies: [kept]\n");

    struct Row {
        SwitchStep step;
        bool is_new;
    };
    const std::vector<Row> rows = {
        {SwitchStep::Begun, false},   {SwitchStep::Unpacked, false},   {SwitchStep::Staged, false},
        {SwitchStep::Flushed, false}, {SwitchStep::Journaled, true},   {SwitchStep::Moving, true},
        {SwitchStep::Moved, true},    {SwitchStep::Unjournaled, true}, {SwitchStep::Reloaded, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(fmt::format("killed at step {}", static_cast<int>(row.step)));
        reset_home();
        ASSERT_EQ(run_restore(row.step), -SIGKILL) << "the restore never reached the step";

        start_and_stop_app(home_->root());
        if (HasFatalFailure()) return;
        const Side now = side();
        EXPECT_EQ(now, row.is_new ? new_side : old_side);
        EXPECT_TRUE(leftovers_beside_home().empty());
        EXPECT_FALSE(
            fs::exists(home.parent_path() / ("." + home.filename().string() + "-restore.journal")));
        EXPECT_EQ(home_->read(".encryption_key"), key);
        EXPECT_EQ(tw_test::read_file(backup_path("crash.zip")), archive);
        struct stat st {};
        ASSERT_EQ(::lstat((home / app_lib::server::kLockFile).c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
    }
}

TEST_F(BackupRestore, LocalFileCommands) {
    const fs::path elsewhere = home_->root() / "elsewhere";
    fs::create_directories(elsewhere);
    tw_test::write_file(elsewhere / "Keep.ZIP", "zip bytes");
    tw_test::write_file(elsewhere / "notes.txt", "text");

    auto imported =
        tw_test::block_on(cmd::backup::import_local_backup((elsewhere / "Keep.ZIP").string()));
    ASSERT_TRUE(imported.has_value());
    EXPECT_EQ(*imported, "Keep.ZIP");
    EXPECT_EQ(tw_test::read_file(backup_path("Keep.ZIP")), "zip bytes");
    // The source was the umask's 0644; the backup directory's files are the user's alone.
    EXPECT_EQ(mode_of(backup_path("Keep.ZIP")), kPrivateFile);
    EXPECT_EQ(mode_of(backup_path("Keep.ZIP").parent_path()), fs::perms::owner_all);
    struct Refusal {
        std::string source;
        std::string detail;
    };
    const std::vector<Refusal> refusals = {
        {(elsewhere / "Keep.ZIP").string(), "Backup file already exists: Keep.ZIP"},
        {(elsewhere / "notes.txt").string(), "Only .zip backup files are supported"},
        {elsewhere.string(), "Backup path is not a file: " + elsewhere.string()},
        {(elsewhere / "none.zip").string(),
         "Backup file not found: " + (elsewhere / "none.zip").string()},
    };
    for (const auto& r : refusals) {
        auto got = tw_test::block_on(cmd::backup::import_local_backup(r.source));
        ASSERT_FALSE(got.has_value()) << r.source;
        EXPECT_EQ(got.error().detail, r.detail);
    }
    // A file of the directory itself is its own import.
    EXPECT_EQ(
        *tw_test::block_on(cmd::backup::import_local_backup(backup_path("Keep.ZIP").string())),
        "Keep.ZIP");

    const fs::path dest = elsewhere / "new" / "dir" / "copy.zip";
    ASSERT_TRUE(
        tw_test::block_on(cmd::backup::export_local_backup("Keep.ZIP", dest.string())).has_value());
    EXPECT_EQ(tw_test::read_file(dest), "zip bytes");
    tw_test::write_file(dest, "older");
    ASSERT_TRUE(
        tw_test::block_on(cmd::backup::export_local_backup("Keep.ZIP", dest.string())).has_value());
    EXPECT_EQ(tw_test::read_file(dest), "zip bytes") << "an existing destination is replaced";
    EXPECT_EQ(mode_of(dest), kPrivateFile) << "an export is as private as the archive";
    EXPECT_EQ(tw_test::block_on(cmd::backup::export_local_backup("none.zip", dest.string()))
                  .error()
                  .detail,
              "Backup file not found: none.zip");

    // Names that are not one plain name inside the directory touch nothing.
    tw_test::write_file(elsewhere / "victim.zip", "keep me");
    for (std::string bad :
         std::vector<std::string>{"../elsewhere/victim.zip", "..\\x.zip",
                                  (elsewhere / "victim.zip").string(), "C:x.zip", ".", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(tw_test::block_on(cmd::backup::delete_local_backup(bad)).error().detail,
                  "Invalid backup file name");
        EXPECT_EQ(
            tw_test::block_on(cmd::backup::export_local_backup(bad, dest.string())).error().detail,
            "Invalid backup file name");
        EXPECT_EQ(tw_test::block_on(cmd::backup::restore_local_backup(*backup_commands_, bad))
                      .error()
                      .detail,
                  "Invalid backup file name");
    }
    EXPECT_EQ(tw_test::read_file(elsewhere / "victim.zip"), "keep me");
    EXPECT_EQ(tw_test::block_on(cmd::backup::restore_local_backup(*backup_commands_, "none.zip"))
                  .error()
                  .detail,
              "Backup file not found: none.zip");

    // Listing: plain files only, greatest name first.
    fs::create_directories(backup_path("old"));
    tw_test::write_file(backup_path("b.zip"), "");
    tw_test::write_file(backup_path("a.zip"), "");
    fs::create_symlink(backup_path("a.zip"), backup_path("link.zip"));
    auto listed = tw_test::block_on(cmd::backup::list_local_backup());
    ASSERT_TRUE(listed.has_value());
    std::vector<std::string> names;
    for (const auto& f : *listed) names.push_back(f.filename);
    EXPECT_EQ(names, (std::vector<std::string>{"b.zip", "a.zip", "Keep.ZIP"}));
    EXPECT_EQ((*listed)[0].content_length, 0u);

    ASSERT_TRUE(tw_test::block_on(cmd::backup::delete_local_backup("missing.zip")).has_value());
    EXPECT_FALSE(tw_test::block_on(cmd::backup::delete_local_backup("old")).has_value());
    EXPECT_TRUE(fs::is_directory(backup_path("old")));
    ASSERT_TRUE(tw_test::block_on(cmd::backup::delete_local_backup("b.zip")).has_value());
    EXPECT_FALSE(fs::exists(backup_path("b.zip")));
}

}  // namespace
}  // namespace manager_test
