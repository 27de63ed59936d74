// The start-up sequence's own steps, each against a fresh app home and global object.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/clock.hpp"
#include "core/notify/announce.hpp"
#include "core/notify/handle.hpp"
#include "generate/runtime.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "i18n/i18n.hpp"
#include "lib/config_init.hpp"
#include "lib/init.hpp"
#include "support/announced.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/places.hpp"
#include "support/temp_home.hpp"
#include "utils/dirs.hpp"

namespace {

namespace fs = std::filesystem;
namespace cc = config::config;
namespace ci = app_lib::config_init;
using namespace std::chrono_literals;

class StartupSteps : public ::testing::Test {
  protected:
    fs::path marker() const { return home.path() / ".update-interval-migrated"; }

    tw_test::TempAppHome home;
    tw_test::OwnPlaces places;
};

boost::asio::awaitable<std::shared_ptr<const config::profiles::IProfiles>> committed_profiles() {
    co_return (co_await tw_test::own_config().profiles()).committed();
}

// The list as it reads when profiles.yaml could not be loaded.
boost::asio::awaitable<void> forget_items() {
    auto draft = co_await tw_test::own_config().profiles();
    draft.edit_draft([](config::profiles::IProfiles& p) { p.items.reset(); });
    draft.apply();
}

std::string item(const std::string& uid, std::optional<int> interval) {
    std::string s = "- uid: " + uid + "\n  type: remote\n";
    if (interval) s += "  option:\n    update_interval: " + std::to_string(*interval) + "\n";
    return s;
}

TEST_F(StartupSteps, IntervalMigrationRaisesOnlyIntervalsBelowADay) {
    home.write("profiles.yaml", "current: null\nitems:\n" + item("zero", 0) + item("short", 1439) +
                                    item("day", 1440) + item("week", 10080) +
                                    "- uid: bare\n  type: local\n");
    ASSERT_TRUE(tw_test::block_on(app_lib::init::migrate_update_intervals(tw_test::own_config())));
    EXPECT_TRUE(fs::exists(marker()));
    auto list = config::profiles::read_list_file(home.path() / "profiles.yaml",
                                                 tw_test::own_config().options().key_provider);
    ASSERT_TRUE(list) << list.error().message();
    std::map<std::string, std::optional<std::uint64_t>> got;
    for (const auto& i : *list->items)
        got[*i.uid] = i.option ? i.option->update_interval : std::nullopt;
    EXPECT_EQ(got["zero"], 0u);
    EXPECT_EQ(got["short"], 1440u);
    EXPECT_EQ(got["day"], 1440u);
    EXPECT_EQ(got["week"], 10080u);
    EXPECT_EQ(got["bare"], std::nullopt);
    // The committed list holds the same.
    auto committed = tw_test::block_on(committed_profiles());
    EXPECT_EQ((*committed->items)[1].option->update_interval, 1440u);
}

TEST_F(StartupSteps, IntervalMigrationWithNothingToRaiseOnlyWritesTheMarker) {
    const std::string text = "current: null\nitems: []\n";
    home.write("profiles.yaml", text);
    ASSERT_TRUE(tw_test::block_on(app_lib::init::migrate_update_intervals(tw_test::own_config())));
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_EQ(home.read("profiles.yaml"), text);
}

TEST_F(StartupSteps, IntervalMigrationRunsOnceAndRefusesAnUnloadedList) {
    home.write(".update-interval-migrated", "");
    const std::string text = "current: null\nitems:\n" + item("short", 5);
    home.write("profiles.yaml", text);
    ASSERT_TRUE(tw_test::block_on(app_lib::init::migrate_update_intervals(tw_test::own_config())));
    EXPECT_EQ(home.read("profiles.yaml"), text);

    // A list whose file could not be loaded is not recorded as migrated.
    fs::remove(marker());
    tw_test::block_on(forget_items());
    auto st = tw_test::block_on(app_lib::init::migrate_update_intervals(tw_test::own_config()));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "profiles.yaml was not loaded; refusing to record the migration as done");
    EXPECT_FALSE(fs::exists(marker()));
}

struct ScriptCase {
    std::string path;
    std::string expected;  // interpreter, or the error
};

TEST(StartupScript, InterpreterFollowsTheExactExtension) {
    for (const auto& c :
         std::vector<ScriptCase>{{"/a/b.sh", "bash"},
                                 {"/a/b.ps1", "powershell"},
                                 {"C:/a/b.bat", "powershell"},
                                 {"/a/b.SH", "unsupported script extension: /a/b.SH"},
                                 {"/a/b.py", "unsupported script extension: /a/b.py"},
                                 {"/a/sh", "unsupported script extension: /a/sh"}}) {
        auto got = app_lib::init::script_interpreter(c.path);
        EXPECT_EQ(got ? *got : got.error().message(), c.expected) << c.path;
    }
}

TEST_F(StartupSteps, StartupScriptRunsInItsFolderWithItsPathAsTheOnlyArgument) {
    const fs::path dir = home.root() / "my scripts";
    fs::create_directories(dir);
    const fs::path script = dir / "go; rm -rf x.sh";
    tw_test::write_file(script,
                        "pwd > out.txt\nfor a in \"$@\"; do echo \"arg:$a\" >> out.txt; done\necho "
                        "\"$0\" >> out.txt\nexit 7\n");
    home.write("pelmar.yaml", "startup_script: '" + script.string() + "'\n");
    ASSERT_TRUE(tw_test::block_on(app_lib::init::init_startup_script(tw_test::own_config())));
    // No extra arguments reach the script; the path is not read as command text.
    EXPECT_EQ(tw_test::read_file(dir / "out.txt"), dir.string() + "\n" + script.string() + "\n");
}

TEST_F(StartupSteps, StartupScriptFailuresAndTheTimeLimit) {
    EXPECT_TRUE(tw_test::block_on(app_lib::init::init_startup_script(tw_test::own_config())))
        << "no script set";
    home.write("pelmar.yaml", "startup_script: ''\n");
    tw_test::renew_config();
    EXPECT_TRUE(tw_test::block_on(app_lib::init::init_startup_script(tw_test::own_config())))
        << "empty text";

    const fs::path missing = home.root() / "missing.sh";
    home.write("pelmar.yaml", "startup_script: '" + missing.string() + "'\n");
    tw_test::renew_config();
    auto st = tw_test::block_on(app_lib::init::init_startup_script(tw_test::own_config()));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "script not found: " + missing.string());

    // A script that does not end is stopped with its children at the limit.
    const fs::path hang = home.root() / "hang.sh";
    tw_test::write_file(hang, "sleep 30 &\necho $! > child.pid\nwait\n");
    home.write("pelmar.yaml", "startup_script: '" + hang.string() + "'\n");
    tw_test::renew_config();
    st = tw_test::block_on(app_lib::init::init_startup_script(tw_test::own_config(), 0ns));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("did not finish within 0 seconds"), std::string::npos)
        << st.error().message();
}

TEST_F(StartupSteps, ResourcesAreCopiedWhenMissingOrOlderOnly) {
    const fs::path res = home.root() / "resources";
    fs::create_directories(res);
    places.install_dir_fn = [root = home.root()]() -> base::Result<fs::path> { return root; };
    const auto now = fs::file_time_type::clock::now();
    tw_test::write_file(res / "Country.mmdb", "new country");  // destination missing: copied
    tw_test::write_file(res / "ASN.mmdb", "new asn");
    tw_test::write_file(home.path() / "ASN.mmdb", "old asn");  // older destination: replaced
    fs::last_write_time(res / "ASN.mmdb", now);
    fs::last_write_time(home.path() / "ASN.mmdb", now - 1h);
    tw_test::write_file(res / "geoip.dat", "install geoip");
    tw_test::write_file(home.path() / "geoip.dat", "same age");  // as new: kept
    fs::last_write_time(res / "geoip.dat", now - 1h);
    fs::last_write_time(home.path() / "geoip.dat", now - 1h);
    tw_test::write_file(home.path() / "geosite.dat", "user geosite");  // no source: kept

    ASSERT_TRUE(tw_test::block_on(app_lib::init::init_resources()));
    EXPECT_EQ(home.read("Country.mmdb"), "new country");
    EXPECT_EQ(home.read("ASN.mmdb"), "new asn");
    EXPECT_EQ(home.read("geoip.dat"), "same age");
    EXPECT_EQ(home.read("geosite.dat"), "user geosite");
}

// The geo databases are not shipped: their absence is one warning naming those the core
// lacks, not a failed copy per file.
TEST_F(StartupSteps, AbsentResourcesAreNamedOnce) {
    const fs::path res = home.root() / "resources";
    fs::create_directories(res);
    places.install_dir_fn = [root = home.root()]() -> base::Result<fs::path> { return root; };
    tw_test::write_file(home.path() / "geosite.dat", "user geosite");  // the home has it
    tw_test::LogCapture log;
    ASSERT_TRUE(tw_test::block_on(app_lib::init::init_resources()));
    EXPECT_EQ(log.count("geo databases not found"), 1u) << log.text();
    EXPECT_TRUE(log.contains("Country.mmdb, ASN.mmdb, geoip.dat")) << log.text();
    EXPECT_FALSE(log.contains("geosite.dat")) << log.text();
    EXPECT_FALSE(log.contains("failed")) << log.text();
    EXPECT_FALSE(fs::exists(home.path() / "Country.mmdb"));

    // Once all are installed, nothing more is said.
    for (const char* name : {"Country.mmdb", "ASN.mmdb", "geoip.dat"})
        tw_test::write_file(res / name, name);
    tw_test::LogCapture again;
    ASSERT_TRUE(tw_test::block_on(app_lib::init::init_resources()));
    EXPECT_FALSE(again.contains("geo databases")) << again.text();
    EXPECT_FALSE(again.contains("failed")) << again.text();
    EXPECT_EQ(home.read("Country.mmdb"), "Country.mmdb");
}

// The program's own directory is not written: a missing resource directory stays missing.
TEST_F(StartupSteps, MissingResourceDirectoryIsNotCreated) {
    const fs::path root = home.root() / "install";
    fs::create_directories(root);
    places.install_dir_fn = [root]() -> base::Result<fs::path> { return root; };
    tw_test::LogCapture log;
    ASSERT_TRUE(tw_test::block_on(app_lib::init::init_resources()));
    EXPECT_FALSE(fs::exists(root / "resources"));
    EXPECT_EQ(log.count("geo databases not found"), 1u) << log.text();
}

TEST_F(StartupSteps, GlobalItemsAreAddedOnceAndTheLanguageIsChosen) {
    home.write("profiles.yaml", "current: null\nitems: []\n");
    home.write("pelmar.yaml", "language: xx\n");
    ::setenv("LANG", "C", 1);
    ASSERT_TRUE(tw_test::block_on(ci::init_default_items_and_language(tw_test::own_config())));
    const std::string saved = home.read("profiles.yaml");
    EXPECT_NE(saved.find("uid: Merge"), std::string::npos) << saved;
    EXPECT_NE(saved.find("uid: Script"), std::string::npos) << saved;
    // An unknown setting and no usable locale give the default language.
    EXPECT_EQ(tarnwick_i18n::current_language(), "zh");

    // With both present nothing is written again.
    fs::remove(home.path() / "profiles.yaml");
    home.write("pelmar.yaml", "language: de-AT\n");
    tw_test::renew_config();
    tw_test::write_file(home.path() / "profiles.yaml", saved);
    const auto before = fs::last_write_time(home.path() / "profiles.yaml");
    ASSERT_TRUE(tw_test::block_on(ci::init_default_items_and_language(tw_test::own_config())));
    EXPECT_EQ(fs::last_write_time(home.path() / "profiles.yaml"), before);
    EXPECT_EQ(tarnwick_i18n::current_language(), "de");
    ::unsetenv("LANG");
}

TEST_F(StartupSteps, UnloadedProfileListSkipsTheItemsButStillSetsTheLanguage) {
    home.write("pelmar.yaml", "language: ja\n");
    tw_test::block_on(forget_items());
    ASSERT_TRUE(tw_test::block_on(ci::init_default_items_and_language(tw_test::own_config())));
    EXPECT_FALSE(tw_test::block_on(committed_profiles())->items.has_value());
    EXPECT_EQ(tarnwick_i18n::current_language(), "jp");
}

}  // namespace

namespace {

// The runtime step with the core manager's port and fall-back handling replaced.
class RuntimeStep : public StartupSteps {
  protected:
    RuntimeStep() { core_side_.test_chain = &chain_; }
    void TearDown() override {
        announced_.reset();
        sink_.reset();
        StartupSteps::TearDown();
    }
    std::vector<std::pair<std::string, std::string>> notices() {
        std::lock_guard l(mutex_);
        return notices_;
    }
    void record_notices() {
        sink_.emplace([this](const core::notify::handle::FrontendEvent& e) {
            std::lock_guard l(mutex_);
            notices_.emplace_back(e.payload[0].get<std::string>(), e.payload[1].get<std::string>());
        });
        announced_.emplace(sink_->handle);
    }
    // The core manager's side of the step: the test's fallback, report and minimal default.
    struct CoreSide final : ci::CoreSide {
        tw_test::Slot<boost::asio::awaitable<base::Result<bool>>()> fallback;
        tw_test::Slot<void(base::Error)> report;
        tw_test::Slot<boost::asio::awaitable<base::Status>(std::string_view, std::string)> save;
        boost::asio::awaitable<base::Result<bool>> apply_mixed_port_fallback() override {
            auto f = fallback.get();
            co_return co_await f();
        }
        void report_fallback(base::Error e) override {
            if (auto f = report.get()) f(std::move(e));
        }
        boost::asio::awaitable<base::Status> save_runtime_config(std::string_view status,
                                                                 std::string message) override {
            auto f = save.get();
            if (!f) co_return base::fail("no minimal default runtime configuration in this test");
            co_return co_await f(status, std::move(message));
        }
        boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>
        validate_config_with_core(std::string text, std::string profile) override {
            co_return co_await validator.validator.validate_config_with_core(text,
                                                                             std::move(profile));
        }
        generate::Chain& chain() override { return *test_chain; }
        const core::port::PortFallback& port() const override { return fallback_port; }
        tw_test::TestValidator validator;
        generate::Chain* test_chain = nullptr;
        core::port::PortFallback fallback_port{validator.validator, tw_test::chosen_chain(),
                                               tw_test::test_runtime()};
    };

    std::mutex mutex_;
    tw_test::TestChain chain_;
    CoreSide core_side_;
    std::vector<std::pair<std::string, std::string>> notices_;
    std::vector<std::pair<std::string, std::string>> fallbacks_;
    int generated_ = 0;
    std::optional<tw_test::EventSink> sink_;
    std::optional<tw_test::HandleAnnouncer> announced_;
};

TEST_F(RuntimeStep, AFailedGenerationFallsBackToTheMinimalDefaultAndRepeatsTheNotice) {
    record_notices();
    chain_.enhance_fn =
        [this](enhance::ChainInputs) -> boost::asio::awaitable<base::Result<enhance::ChainResult>> {
        ++generated_;
        co_return base::fail("profile is broken");
    };
    core_side_.fallback = []() -> boost::asio::awaitable<base::Result<bool>> { co_return false; };
    core_side_.save = [this](std::string_view status,
                             std::string message) -> boost::asio::awaitable<base::Status> {
        fallbacks_.emplace_back(std::string(status), message);
        sink_->handle.notice_message(status, message);
        co_return base::Status{};
    };
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    std::atomic<bool> done{false};
    auto run = [&]() -> boost::asio::awaitable<void> {
        EXPECT_TRUE(co_await ci::init_runtime_config(tw_test::own_config(), core_side_));
        done = true;
    };
    boost::asio::co_spawn(tw_test::test_runtime().task_executor(), run(), boost::asio::detached);
    while (notices().empty()) std::this_thread::yield();
    EXPECT_EQ(notices().size(), 1u) << "the second notice waits 2 seconds";
    while (!done) {
        clock.advance(1s);
        std::this_thread::yield();
    }
    ASSERT_EQ(fallbacks_.size(), 1u);
    EXPECT_EQ(fallbacks_[0].first, "config_validate::boot_error");
    EXPECT_NE(fallbacks_[0].second.find("profile is broken"), std::string::npos)
        << fallbacks_[0].second;
    using Notices = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(notices(), Notices(2, fallbacks_[0]));
}

TEST_F(RuntimeStep, APortFallbackThatWroteTheRuntimeSkipsGenerationAndAFailedOneIsReported) {
    chain_.enhance_fn =
        [this](enhance::ChainInputs) -> boost::asio::awaitable<base::Result<enhance::ChainResult>> {
        ++generated_;
        co_return base::fail("not expected");
    };
    core_side_.fallback = []() -> boost::asio::awaitable<base::Result<bool>> { co_return true; };
    EXPECT_TRUE(tw_test::block_on(ci::init_runtime_config(tw_test::own_config(), core_side_)));
    EXPECT_EQ(generated_, 0);

    std::vector<std::string> reported;
    core_side_.fallback = []() -> boost::asio::awaitable<base::Result<bool>> {
        co_return base::fail("no eligible mixed proxy port is available");
    };
    core_side_.report = [&](base::Error e) { reported.push_back(e.message()); };
    auto st = tw_test::block_on(ci::init_runtime_config(tw_test::own_config(), core_side_));
    ASSERT_FALSE(st);
    EXPECT_EQ(reported, std::vector<std::string>{"no eligible mixed proxy port is available"});
    EXPECT_EQ(generated_, 0);
}

TEST_F(RuntimeStep, VerificationRetriesGenerationWithBackOffThenGivesUp) {
    chain_.enhance_fn =
        [this](enhance::ChainInputs) -> boost::asio::awaitable<base::Result<enhance::ChainResult>> {
        ++generated_;
        co_return base::fail("still broken");
    };
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    const auto start = clock.now();
    std::atomic<bool> done{false};
    auto run = [&]() -> boost::asio::awaitable<void> {
        EXPECT_TRUE(co_await ci::verify_runtime_config(tw_test::own_config(), core_side_))
            << "logs its own failure";
        done = true;
    };
    boost::asio::co_spawn(tw_test::test_runtime().task_executor(), run(), boost::asio::detached);
    while (!done) {
        clock.advance(100ms);
        std::this_thread::yield();
    }
    EXPECT_EQ(generated_, 11) << "the first attempt and ten retries";
    // 100 ms doubling ten times: at least 102.3 s of waits.
    EXPECT_GE(clock.now() - start, 102300ms);
}

}  // namespace
