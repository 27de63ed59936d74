// The updater against a local HTTPS code host and a mirror signing with a test key: the
// silent cycle, the install-update command with its progress, the install into a
// program directory and the start-up install behind the splash.
#include <condition_variable>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/clock.hpp"
#include "cmd/app.hpp"
#include "config/config.hpp"
#include "core/notify/handle.hpp"
#include "core/updater.hpp"
#include "feat/config.hpp"
#include "fixture.hpp"
#include "ipc/handler.hpp"
#include "support/announced.hpp"
#include "support/async.hpp"
#include "support/effects.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_components.hpp"
#include "support/own_config.hpp"
#include "support/recording_opener.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = core::updater;
using namespace std::chrono_literals;
using tw_test::Reply;

std::size_t requests_for(const tw_test::HttpServer& s, std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : s.requests())
        if (r.target == path) ++n;
    return n;
}

bool wait_for(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// Answers the dialog and records the splash.
class RecordingHost final : public up::Host {
  public:
    boost::asio::awaitable<bool> ask_install(up::InstallDialog dialog) override {
        dialogs.push_back(std::move(dialog));
        co_return answer;
    }
    base::Status open_splash(std::string script) override {
        splash = std::move(script);
        return {};
    }
    bool close_splash() override { return std::exchange(splash, std::nullopt).has_value(); }
    bool answer = true;
    std::vector<up::InstallDialog> dialogs;
    std::optional<std::string> splash;
};

class Updater : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)tw_test::test_runtime();
        sink_.emplace([this](const core::notify::handle::FrontendEvent& e) {
            std::lock_guard lock(mutex);
            events.push_back(e.name + " " + e.payload.dump());
        });
        announced_.emplace(sink_->handle);
    }
    void TearDown() override {
        announced_.reset();
        sink_.reset();
    }
    up::Updater& updater() { return own_->updater; }
    // A fresh updater with the same settings, as a new run of the program has.
    void renew(up::UpdaterOptions options = {}) {
        const up::UpdaterSettings s = updater().settings();
        own_.emplace(desk, std::move(options));
        updater().configure(s);
    }
    base::Status cycle() { return tw_test::block_on(updater().silent_update_cycle()); }
    bool cached() const { return fs::exists(home.path() / "update_cache/pending_update.bin"); }
    std::vector<std::string> notices() {
        std::lock_guard lock(mutex);
        return events;
    }

    tw_test::TempAppHome home;
    base::ManualClock clock;
    base::ScopedTimeSource time{clock};
    RecordingHost desk;
    std::optional<tw_test::NetworkUpdater> own_{std::in_place, desk};
    // The settings side is handed the test's updater.
    tw_test::TestEffects effects_;
    tw_test::updater::Release release{updater()};
    std::mutex mutex;
    std::vector<std::string> events;
    std::optional<tw_test::EventSink> sink_;
    std::optional<tw_test::HandleAnnouncer> announced_;
};

TEST_F(Updater, ASilentCycleDownloadsVerifiesAndCachesThenLaterCyclesWait) {
    const std::string pkg = tw_test::updater::program_package("2.6.1");
    release.announce("2.6.1", pkg, "Fixes");
    tw_test::LogCapture log;
    ASSERT_TRUE(cycle());
    EXPECT_TRUE(cached());
    EXPECT_EQ(home.read("update_cache/pending_update.bin"), pkg);
    EXPECT_TRUE(updater().control().update_pending);
    EXPECT_TRUE(log.contains("Silent updater: update available: v2.6.1"));
    EXPECT_TRUE(log.contains("Silent updater: v2.6.1 ready for startup install on next launch"));

    // Pending: no further request.
    const auto before = release.host().requests().size();
    ASSERT_TRUE(cycle());
    EXPECT_EQ(release.host().requests().size(), before);
    EXPECT_TRUE(log.contains("Silent update skipped: update already pending"));

    // A new run finds the cached package and downloads nothing.
    renew();
    ASSERT_TRUE(cycle());
    EXPECT_EQ(requests_for(release.host(), release.package_path()), 1u);
    EXPECT_TRUE(log.contains("Silent updater: v2.6.1 already cached"));
    EXPECT_TRUE(updater().control().update_pending);
}

TEST_F(Updater, TamperedWrongSignatureAndOlderReleasesAreNeverCached) {
    const std::string pkg = tw_test::updater::program_package("2.6.1");
    std::string tampered = pkg;
    tampered[tampered.size() / 2] ^= 1;
    tw_test::updater::Signer stranger;
    struct Case {
        std::string version, served, signature, log_text;
    };
    for (const Case& c : std::vector<Case>{
             {"2.6.1", tampered, release.signer.sign(pkg), "signature verification failed"},
             {"2.6.1", pkg, stranger.sign(pkg), "another key"},
             {"2.5.9", pkg, release.signer.sign(pkg), "Silent updater: no update available"}}) {
        renew();
        release.announce(c.version, c.served, std::nullopt, c.signature);
        tw_test::LogCapture log;
        (void)cycle();
        EXPECT_TRUE(log.contains(c.log_text)) << log.text();
        EXPECT_FALSE(cached()) << c.log_text;
        EXPECT_FALSE(updater().control().update_pending);
    }
}

TEST_F(Updater, AutoCheckOffMakesNoRequestAndBreakingReleasesOnlyNotify) {
    home.write("pelmar.yaml", "auto_check_update: false\n");
    release.announce("2.6.1", "x");
    tw_test::LogCapture log;
    ASSERT_TRUE(cycle());
    EXPECT_TRUE(release.host().requests().empty());
    EXPECT_TRUE(log.contains("Silent update skipped: auto_check_update is false"));

    tw_test::renew_config();
    home.write("pelmar.yaml", "{}\n");  // unset counts as on
    renew();                            // on the object that reads the file again
    for (const char* notes : {"BREAK CHANGE: new config", "a Break Change inside"}) {
        release.announce("2.6.1", "x", notes);
        ASSERT_TRUE(cycle());
    }
    release.announce("2.6.1", "x", "breaking change, spelled out");
    (void)cycle();  // downloads (and fails on the unsigned "x" no more: signed, so cached)
    const auto sent = notices();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0],
              "pelmar://notice-message [\"info\",\"New version v2.6.1 contains breaking changes. "
              "Please update manually.\"]");
    EXPECT_EQ(requests_for(release.host(), release.package_path()), 1u);
}

TEST_F(Updater, SwitchingAutoCheckOffCancelsTheDownloadAndLeavesNoCache) {
    release.announce("2.6.1", "x");
    release.host().route(release.package_path(),
                         Reply{200, "OK", {{"Content-Length", "10"}}, "", Reply::Mode::StallBody});
    tw_test::LogCapture log;
    auto running = boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                                         updater().silent_update_cycle(), boost::asio::use_future);
    ASSERT_TRUE(
        wait_for([&] { return requests_for(release.host(), release.package_path()) == 1; }));
    config::pelmar::IPelmar patch;
    patch.auto_check_update = false;
    ASSERT_TRUE(tw_test::block_on(feat::config::patch_pelmar(
        effects_.over(tw_test::latest_manager(), updater()), patch, true)));
    EXPECT_TRUE(running.get());
    EXPECT_TRUE(log.contains("Silent updater: download cancelled"));
    EXPECT_FALSE(cached());
    EXPECT_FALSE(updater().control().update_pending);
}

TEST_F(Updater, SwitchingOffAfterStoringDiscardsAtTheCommit) {
    release.announce("2.6.1", "pkg");
    std::optional<base::AsyncMutex::Guard> held =
        tw_test::block_on(tw_test::own_config().lock_update());
    tw_test::LogCapture log;
    auto running = boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                                         updater().silent_update_cycle(), boost::asio::use_future);
    ASSERT_TRUE(wait_for([&] { return log.contains("Update cache written"); }));
    updater().cancel_stored_token_and_clear();  // what the settings side runs
    held.reset();
    EXPECT_TRUE(running.get());
    EXPECT_TRUE(log.contains("Silent updater: auto check was disabled, discarding v2.6.1"));
    EXPECT_FALSE(cached());
    EXPECT_FALSE(updater().control().update_pending);
}

TEST_F(Updater, TheTaskChecksTenSecondsAfterStartThenEveryDayAfterTheCycle) {
    release.announce("2.5.0", "old");
    tw_test::LogCapture log;
    auto task = boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                                      updater().silent_updater_task(), boost::asio::use_future);
    auto checks = [&] { return requests_for(release.host(), "/releases/update.json"); };
    ASSERT_TRUE(wait_for([&] { return clock.sleepers() == 1; }));
    clock.advance(9s);
    EXPECT_EQ(checks(), 0u);
    clock.advance(1s);
    ASSERT_TRUE(wait_for([&] { return log.contains("Silent updater: no update available"); }));
    ASSERT_TRUE(wait_for([&] { return clock.sleepers() == 1; }));
    clock.advance(86'399s);
    EXPECT_EQ(checks(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(wait_for([&] { return checks() == 2; }));
    // A failing check is logged twice and the loop goes on.
    release.host().route("/releases/update.json", Reply{500, "Internal Server Error", {}, "no"});
    ASSERT_TRUE(wait_for([&] { return clock.sleepers() == 1; }));
    clock.advance(86'400s);
    ASSERT_TRUE(wait_for([&] { return log.contains("Silent updater: cycle error: "); }));
    EXPECT_TRUE(log.contains("Silent updater: check failed: "));
    EXPECT_EQ(task.wait_for(0s), std::future_status::timeout);
}

// What the application's stop does while the runtime still runs: the loop leaves its wait.
TEST_F(Updater, StopEndsTheLoopWhileItWaitsAndNoLaterCheckIsMade) {
    release.announce("2.5.0", "old");
    tw_test::LogCapture log;
    auto task = boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                                      updater().silent_updater_task(), boost::asio::use_future);
    auto checks = [&] { return requests_for(release.host(), "/releases/update.json"); };
    ASSERT_TRUE(wait_for([&] { return clock.sleepers() == 1; }));
    clock.advance(10s);
    ASSERT_TRUE(wait_for([&] { return log.contains("Silent updater: no update available"); }));
    ASSERT_TRUE(wait_for([&] { return clock.sleepers() == 1; }));
    updater().stop(10s);
    // The loop's count drops before its result is handed over: wait for the result.
    EXPECT_EQ(task.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(log.contains("the silent updater did not end in time"));
    clock.advance(86'400s);
    EXPECT_EQ(checks(), 1u);
}

class InstallUpdate : public Updater {
  protected:
    void SetUp() override {
        Updater::SetUp();
        install_dir = home.root() / "opt" / "tarnwick";
        fs::create_directories(install_dir / "resources");
        std::ofstream(install_dir / tw_test::updater::exe_name()) << "old program";
        std::ofstream(install_dir / "resources" / "readme.txt") << "2.6.0";
        auto s = updater().settings();
        s.install_dir = install_dir;
        updater().configure(s);
    }
    std::string installed(const std::string& relative) const {
        std::ifstream in(install_dir / relative);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    base::Result<up::InstallUpdateOutcome> run(const std::string& version) {
        up::DownloadEventSink sink = [this](const up::DownloadEvent& e) {
            std::lock_guard lock(mutex);
            switch (e.kind) {
                case up::DownloadEvent::Kind::Started:
                    progress.push_back("Started " + (e.content_length
                                                         ? std::to_string(*e.content_length)
                                                         : std::string("null")));
                    break;
                case up::DownloadEvent::Kind::Progress:
                    progress.push_back("Progress");
                    break;
                case up::DownloadEvent::Kind::Finished:
                    progress.push_back("Finished");
                    break;
            }
        };
        return tw_test::block_on(updater().download_and_install(version, sink));
    }
    // An install of 2.6.1 whose package download stalls, once its request has arrived;
    // nothing when it never did.
    std::optional<std::future<base::Result<up::InstallUpdateOutcome>>> stalled_install() {
        release.announce("2.6.1", "x");
        release.host().route(release.package_path(),
                             Reply{200, "OK", {}, "x", Reply::Mode::StallBody});
        auto running = boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                                             updater().download_and_install("2.6.1", {}),
                                             boost::asio::use_future);
        if (!wait_for([&] { return requests_for(release.host(), release.package_path()) == 1; }))
            return std::nullopt;
        return running;
    }
    fs::path install_dir;
    std::vector<std::string> progress;
};

TEST_F(InstallUpdate, DownloadsWithProgressInstallsBySwapAndKeepsTheRelaunchTarget) {
    const std::string pkg = tw_test::updater::program_package("2.6.1");
    release.announce("2.6.1", pkg);
    auto outcome = run("2.6.1");
    ASSERT_TRUE(outcome) << outcome.error().chained();
    EXPECT_EQ(*outcome, up::InstallUpdateOutcome::Installed);
    EXPECT_EQ(progress.front(), "Started " + std::to_string(pkg.size()));
    EXPECT_EQ(progress.back(), "Finished");
    EXPECT_EQ(installed("resources/readme.txt"), "2.6.1");
    EXPECT_EQ(updater().relaunch_target(), install_dir / tw_test::updater::exe_name());
    EXPECT_FALSE(fs::exists(install_dir.parent_path() / "tarnwick.update-old"));
    EXPECT_FALSE(fs::exists(install_dir.parent_path() / "tarnwick.update-staging"));
}

TEST_F(InstallUpdate, AnotherVersionOnOfferOrNoneAnswersUpdateChangedWithoutEvents) {
    release.announce("2.6.2", "x");
    EXPECT_EQ(run("2.6.1"), up::InstallUpdateOutcome::UpdateChanged);
    release.announce("2.6.0", "x");
    EXPECT_EQ(run("2.6.0"), up::InstallUpdateOutcome::UpdateChanged);
    EXPECT_TRUE(progress.empty());
    for (const auto& r : release.host().requests())
        EXPECT_FALSE(r.target.ends_with(".tar.gz")) << r.target;
}

TEST_F(InstallUpdate, ACachedPackageInstallsWithoutAnyEvent) {
    const std::string pkg = tw_test::updater::program_package("2.6.1");
    release.announce("2.6.1", pkg);
    ASSERT_TRUE(up::write_update_cache(pkg, "2.6.1"));
    EXPECT_EQ(run("2.6.1"), up::InstallUpdateOutcome::Installed);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(requests_for(release.host(), release.package_path()), 0u);
    EXPECT_FALSE(cached());
}

TEST_F(InstallUpdate, AFailingSourceRestartsTheProgressOnTheMirror) {
    const std::string pkg = tw_test::updater::program_package("2.6.1");
    release.announce("2.6.1", pkg);
    release.host().route(release.package_path(), Reply{200, "OK", {}, pkg, Reply::Mode::Truncated});
    release.mirror().route(release.mirror_path(), Reply{200, "OK", {}, pkg});
    auto outcome = run("2.6.1");
    ASSERT_TRUE(outcome) << outcome.error().chained();
    EXPECT_EQ(*outcome, up::InstallUpdateOutcome::Installed);
    const auto starts = std::count_if(progress.begin(), progress.end(), [](const std::string& p) {
        return p.starts_with("Started");
    });
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), "Finished"), 1);
    EXPECT_EQ(installed("resources/readme.txt"), "2.6.1");
}

TEST_F(InstallUpdate, CancelDuringTheDownloadAnswersCancelledAndInstallsNothing) {
    auto running = stalled_install();
    ASSERT_TRUE(running) << "the package request never arrived";
    updater().cancel_stored_token();
    updater().cancel_stored_token();  // nothing left to cancel
    auto outcome = running->get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, up::InstallUpdateOutcome::Cancelled);
    EXPECT_FALSE(cached());
    EXPECT_EQ(installed("resources/readme.txt"), "2.6.0");
}

// The page's cancel reaches the download of the updater the commands are handed.
TEST_F(InstallUpdate, TheCancelCommandStopsTheHandedUpdatersDownload) {
    auto running = stalled_install();
    ASSERT_TRUE(running) << "the package request never arrived";
    tw_test::CountingLightweightWindow window;
    tw_test::OwnLightweight lightweight(window, tw_test::latest_manager());
    tw_test::TestDesktop desktop;
    tw_test::RecordingOpener opener;
    const cmd::app::Context app{lightweight.mode, updater(), desktop, opener};
    std::promise<ipc::InvokeResult> answered;
    ipc::Invocation inv;
    inv.command = "cancel_update_download";
    ASSERT_TRUE(ipc::dispatch(
        ipc::command_table(),
        ipc::Call{std::move(inv), [&answered](ipc::InvokeResult r) { answered.set_value(r); }},
        tw_test::test_runtime().executor(), ipc::Contexts(app)));
    auto answer = answered.get_future().get();
    EXPECT_TRUE(answer.has_value()) << answer.error().dump();
    auto outcome = running->get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, up::InstallUpdateOutcome::Cancelled);
}

TEST_F(InstallUpdate, BadPackagesAndAReadOnlyInstallationLeaveTheProgramAsItWas) {
    struct Case {
        std::string package, error;
    };
    const std::string exe = tw_test::updater::exe_name();
    for (const Case& c : std::vector<Case>{
             {tw_test::updater::tar_gz({{"../escape", "x"}, {exe, "x", 0755}}), "'..'"},
             {tw_test::updater::tar_gz({{exe, "x", 0755}, {"link", "/etc", 0, true}}),
              "Link entries"},
             {tw_test::updater::tar_gz({{"resources/readme.txt", "x"}}), "no executable"},
             {"not an archive", "Invalid update package"}}) {
        release.announce("2.6.1", c.package);
        auto outcome = run("2.6.1");
        ASSERT_FALSE(outcome) << c.error;
        EXPECT_NE(outcome.error().chained().find(c.error), std::string::npos)
            << outcome.error().chained();
        EXPECT_EQ(installed("resources/readme.txt"), "2.6.0");
        EXPECT_FALSE(updater().relaunch_target());
    }
    renew({.writable = [](const fs::path&) { return false; }});
    release.announce("2.6.1", tw_test::updater::program_package("2.6.1"));
    auto outcome = run("2.6.1");
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message().find("update Tarnwick with the package that installed it"),
              std::string::npos);
    EXPECT_EQ(installed("resources/readme.txt"), "2.6.0");
}

// An older release keeps its genuine signature; a manifest, which nobody signs, may claim
// anything for it. The signed trusted comment names the file, and the file its version.
TEST_F(InstallUpdate, AnOlderSignedPackageUnderANewerManifestIsRefused) {
    const std::string old_pkg = tw_test::updater::program_package("2.5.0");
    const std::string old_sig = release.sign_release(old_pkg, "2.5.0");
    struct Case {
        std::optional<std::string> file;
        std::string signature, error;
    };
    for (const Case& c : std::vector<Case>{
             {tw_test::updater::package_name("2.5.0"), old_sig,
              "the signature is for version 2.5.0, not for the announced 2.7.0"},
             {std::nullopt, old_sig,
              "the signature is for tarnwick-2.5.0.tar.gz, not for the announced package "
              "tarnwick-2.7.0.tar.gz"},
             {std::nullopt, release.signer.sign(old_pkg, true, "timestamp:1\tfile:pkg.tar.gz"),
              "the signature is for pkg.tar.gz"},
             {"pkg.tar.gz", release.signer.sign(old_pkg, true, "timestamp:1\tfile:pkg.tar.gz"),
              "names no version for pkg.tar.gz"},
             {std::nullopt, release.signer.sign(old_pkg, true, "timestamp:1"),
              "names no package file"}}) {
        renew();
        release.announce("2.7.0", old_pkg, std::nullopt, c.signature, c.file);
        tw_test::LogCapture log;
        auto outcome = run("2.7.0");
        EXPECT_FALSE(outcome) << c.error;
        EXPECT_TRUE(log.contains(c.error)) << log.text();
        EXPECT_EQ(installed("resources/readme.txt"), "2.6.0");
        EXPECT_FALSE(cached());
    }
}

TEST_F(InstallUpdate, TheRunningVersionOrAnOlderOneIsNeverInstalled) {
    for (const std::string version : {"2.5.0", "2.6.0", "2.6.0-rc.1"}) {
        const std::string pkg = tw_test::updater::program_package(version);
        up::UpdateRecord r;
        r.version = version;
        r.download_url = "https://host.test/r/" + tw_test::updater::package_name(version);
        r.signature = release.sign_release(pkg, version);
        ASSERT_TRUE(updater().verify_update(r, pkg)) << version;
        auto done = updater().install_package(r, pkg, install_dir);
        ASSERT_FALSE(done) << version;
        EXPECT_EQ(done.error().message(), fmt::format("version {} is not newer than the running "
                                                      "2.6.0; it is not installed",
                                                      version));
        EXPECT_EQ(installed("resources/readme.txt"), "2.6.0");
    }
}

class StartupInstall : public InstallUpdate {
  protected:
    bool start() { return tw_test::block_on(updater().install_cached_update_at_startup()); }
};

TEST_F(StartupInstall, ANewerCachedUpdateIsAskedForAndInstalledBehindTheSplash) {
    const std::string pkg = tw_test::updater::program_package("2.6.1");
    release.announce("2.6.1", pkg);
    ASSERT_TRUE(up::write_update_cache(pkg, "2.6.1"));
    tw_test::LogCapture log;
    EXPECT_TRUE(start());
    ASSERT_EQ(desk.dialogs.size(), 1u);
    EXPECT_NE(desk.dialogs[0].body.find("2.6.1"), std::string::npos);
    EXPECT_EQ(desk.dialogs[0].body.find("{version}"), std::string::npos);
    ASSERT_TRUE(desk.splash);  // left open for the restart
    EXPECT_NE(desk.splash->find("Installing Update..."), std::string::npos);
    EXPECT_NE(desk.splash->find(">v2.6.1<"), std::string::npos);
    EXPECT_TRUE(log.contains("Update splash window shown"));
    EXPECT_TRUE(log.contains("Update v2.6.1 install triggered at startup"));
    EXPECT_EQ(installed("resources/readme.txt"), "2.6.1");
    EXPECT_FALSE(cached());
}

TEST_F(StartupInstall, LaterKeepsTheCacheAndStaleOrNotNewerCachesGo) {
    const std::string pkg = tw_test::updater::program_package("2.6.1");
    release.announce("2.6.1", pkg);
    ASSERT_TRUE(up::write_update_cache(pkg, "2.6.1"));
    desk.answer = false;
    EXPECT_FALSE(start());
    EXPECT_TRUE(cached());
    EXPECT_TRUE(release.host().requests().empty());

    // The server moved on to 2.6.2: the cache is unusable and nothing is installed.
    desk.answer = true;
    release.announce("2.6.2", pkg);
    tw_test::LogCapture log;
    EXPECT_FALSE(start());
    EXPECT_TRUE(log.contains("Update cache v2.6.1 is unusable: server offers v2.6.2"));
    EXPECT_FALSE(desk.splash);
    EXPECT_FALSE(cached());

    ASSERT_TRUE(up::write_update_cache(pkg, "2.6.0"));
    EXPECT_FALSE(start());
    EXPECT_TRUE(log.contains("Update cache version (2.6.0) <= current (2.6.0), cleaning up"));
    EXPECT_FALSE(cached());
    EXPECT_EQ(installed("resources/readme.txt"), "2.6.0");
}

TEST_F(StartupInstall, AFailedInstallClosesTheSplashAndKeepsTheCache) {
    std::string pkg = tw_test::updater::tar_gz({{"resources/readme.txt", "no program"}});
    release.announce("2.6.1", pkg);
    ASSERT_TRUE(up::write_update_cache(pkg, "2.6.1"));
    tw_test::LogCapture log;
    EXPECT_FALSE(start());
    EXPECT_TRUE(log.contains("Startup install failed: "));
    EXPECT_TRUE(log.contains("Update splash window closed"));
    EXPECT_FALSE(desk.splash);
    EXPECT_TRUE(cached());
}

TEST_F(StartupInstall, AnInstallOutlastingThirtySecondsCountsAsFailed) {
    const std::string pkg = tw_test::updater::program_package("2.6.1");
    release.announce("2.6.1", pkg);
    ASSERT_TRUE(up::write_update_cache(pkg, "2.6.1"));
    // The install job hangs in its first file-system check until the test lets it go on,
    // refused: the job runs to its end even when nobody waits for it any more.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, go_on = false;
    };
    auto gate = std::make_shared<Gate>();
    renew({.writable = [gate](const fs::path&) {
        std::unique_lock lock(gate->m);
        gate->entered = true;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->go_on; });
        return false;
    }});
    tw_test::LogCapture log;
    auto running = boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                                         updater().install_cached_update_at_startup(),
                                         boost::asio::use_future);
    {
        std::unique_lock lock(gate->m);
        ASSERT_TRUE(gate->cv.wait_for(lock, 10s, [&] { return gate->entered; }));
    }
    ASSERT_TRUE(wait_for([&] { return clock.sleepers() == 1; }));
    clock.advance(29s);
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
    clock.advance(1s);
    EXPECT_FALSE(running.get());
    EXPECT_TRUE(
        log.contains("Startup install failed: install timed out (30s), will retry next launch"));
    EXPECT_FALSE(desk.splash);
    EXPECT_TRUE(cached());
    {
        std::lock_guard lock(gate->m);
        gate->go_on = true;
        gate->cv.notify_all();
    }
    EXPECT_EQ(installed("resources/readme.txt"), "2.6.0");
}

}  // namespace
