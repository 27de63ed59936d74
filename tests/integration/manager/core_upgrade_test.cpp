// The core upgrade against a local HTTPS release server (a CA made at test time) serving
// gzipped copies of the stand-in core, with the stand-in running as the Sidecar.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "cmd/core_upgrade.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/notify/handle.hpp"
#include "core/runstate/state.hpp"
#include "feat/core_upgrade.hpp"
#include "fixture.hpp"
#include "platform/sha256.hpp"
#include "support/announced.hpp"
#include "support/client_env.hpp"
#include "support/gzip.hpp"
#include "support/http_servers.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"

namespace manager_test {
namespace {

namespace upgrade = feat::core_upgrade;
using core::manager::CoreManager;
using core::manager::RunningMode;
namespace lifecycle = core::manager::lifecycle;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

constexpr std::string_view kRepo = "/MetaCubeX/mihomo";

// An upgrader of the test's own with these release settings, and the command's context on it.
struct UpgradeFromRelease {
    UpgradeFromRelease(core::manager::CoreManager& manager, upgrade::ReleaseSettings s)
        : upgrader(manager, actions, std::move(s)) {}
    upgrade::ServiceActions actions;
    upgrade::CoreUpgrade upgrader;
    const cmd::core_upgrade::Context commands{upgrader};
};

class CoreUpgradeTest : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        if (IsSkipped()) return;
        server_.emplace(ca_.issue());
        net_env_.emplace(
            utils::network::ClientEnv{.platform = {ca_.ca_file().string(), std::nullopt}});
        upgrade::ReleaseSettings s;
        s.base = server_->url(kRepo);
        s.package_limit = roomy_limit();
        s.executable_limit = roomy_limit();
        release_.emplace(manager(), s);
        // The core's own proxy port answers nothing; the system has no proxy (direct).
        proxies_.mixed = [] { return tw_test::closed_port(); };
        installed_.emplace(utils::network::proxy_sources, proxies_);
        original_ = read_file(core_dir_ / "pelmar-mihomo");
    }
    void TearDown() override {
        installed_.reset();
        release_.reset();
        net_env_.reset();
        ManagerTest::TearDown();
        server_.reset();
    }

    // The stand-in core reporting `version`, plus any further marker lines.
    // Room for any package made of the stand-in core, however large its build (an
    // instrumented one passes the real default limits).
    static std::uint64_t roomy_limit() {
        return 2 * std::filesystem::file_size(standin_core_binary()) + (1u << 20);
    }
    static std::string core_reporting(std::string_view version, std::string_view extra = {}) {
        std::string bytes = read_file(standin_core_binary());
        bytes += "\n#standin-v ";
        bytes += version;
        bytes += "\n";
        bytes += extra;
        return bytes;
    }

    std::string release_dir(bool alpha, std::string_view version) const {
        return fmt::format("{}/releases/download/{}", kRepo,
                           alpha ? std::string("Prerelease-Alpha") : std::string(version));
    }

    // Publishes a release: the version file, the package and (unless empty) a checksum
    // list naming the package with its SHA-256.
    void publish(std::string_view version, const std::string& package, bool alpha = false,
                 std::optional<std::string> checksums = std::string{}) {
        const std::string asset = fmt::format("mihomo-linux-amd64-v2-{}.gz", version);
        const std::string version_path =
            alpha ? release_dir(true, version) + "/version.txt"
                  : std::string(kRepo) + "/releases/latest/download/version.txt";
        server_->route(version_path, {200, "OK", {}, std::string(version) + "\n"});
        server_->route(release_dir(alpha, version) + "/" + asset, {200, "OK", {}, package});
        if (checksums && checksums->empty())
            checksums = fmt::format("{}  {}\n", platform::sha256_hex(package), asset);
        if (checksums)
            server_->route(release_dir(alpha, version) + "/checksums.txt",
                           {200, "OK", {}, *checksums});
    }

    std::vector<std::string> requested_paths() const {
        std::vector<std::string> out;
        for (const auto& r : server_->requests()) out.push_back(r.target);
        return out;
    }

    // Only the cores themselves are left in their directory: no staging file, rollback
    // copy or moved-aside core.
    std::set<std::string> core_dir_entries() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(core_dir_))
            out.insert(e.path().filename().string());
        return out;
    }

    int start_sidecar() {
        auto started = tw_test::block_on(lifecycle::start_core(manager()));
        EXPECT_TRUE(started.has_value()) << started.error().chained();
        auto pid = sidecar_pid();
        EXPECT_TRUE(pid.has_value());
        return pid ? static_cast<int>(*pid) : -1;
    }

    std::string installed_version(const std::string& name = "pelmar-mihomo") {
        auto v = tw_test::block_on(upgrade::probe_core_version(core_dir_ / name));
        return v ? *v : "unreadable: " + v.error().chained();
    }

    tw_test::TestCa ca_;
    std::optional<tw_test::OwnClientEnv> net_env_;
    std::optional<tw_test::HttpServer> server_;
    tw_test::FakeProxySources proxies_;
    std::optional<base::ScopedInstall<utils::network::ProxySources>> installed_;
    std::optional<UpgradeFromRelease> release_;
    std::string original_;
};

TEST_F(CoreUpgradeTest, NewerReleaseReplacesTheRunningCoreAndRestartsIt) {
    const int before = start_sidecar();
    ASSERT_EQ(installed_version(), "v1.19.12");
    const std::string new_core = core_reporting("v1.19.0");
    publish("v1.19.0", tw_test::gzip(new_core));
    std::vector<std::string> events;
    std::mutex events_mutex;
    std::condition_variable events_cv;
    std::optional<tw_test::EventSink> sink;
    sink.emplace([&](const core::notify::handle::FrontendEvent& e) {
        {
            std::lock_guard l(events_mutex);
            events.push_back(e.name);
        }
        events_cv.notify_all();
    });
    std::optional<tw_test::HandleAnnouncer> announced;
    announced.emplace(sink->handle);

    auto done = tw_test::block_on(release_->upgrader.upgrade(false));
    ASSERT_TRUE(done.has_value()) << done.error().chained();
    EXPECT_TRUE(done->upgraded);
    EXPECT_EQ(read_file(core_dir_ / "pelmar-mihomo"), new_core);
    EXPECT_EQ(fs::status(core_dir_ / "pelmar-mihomo").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(installed_version(), "v1.19.0");
    EXPECT_EQ(core_dir_entries(), (std::set<std::string>{"pelmar-mihomo", "pelmar-mihomo-alpha"}));
    // The old process is gone; the new one runs the new file.
    EXPECT_TRUE(wait_process_gone(before, std::chrono::seconds(5)));
    auto after = sidecar_pid();
    ASSERT_TRUE(after);
    EXPECT_TRUE(process_alive(static_cast<int>(*after)));
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_EQ(processes_of(core_dir_ / "pelmar-mihomo"),
              std::vector<int>{static_cast<int>(*after)});
    // The page is told to read the core's configuration again (after its short quiet time).
    const std::string refresh = "pelmar://refresh-ruruv-config";
    {
        std::unique_lock l(events_mutex);
        events_cv.wait_for(l, std::chrono::seconds(10), [&] {
            return std::find(events.begin(), events.end(), refresh) != events.end();
        });
        EXPECT_EQ(std::count(events.begin(), events.end(), refresh), 1);
    }
    announced.reset();
    sink.reset();

    // The same version again: nothing but the version file is asked for.
    const auto asked = requested_paths().size();
    auto again = tw_test::block_on(release_->upgrader.upgrade(false));
    ASSERT_TRUE(again.has_value()) << again.error().chained();
    EXPECT_FALSE(again->upgraded);
    auto paths = requested_paths();
    ASSERT_EQ(paths.size(), asked + 1);
    EXPECT_EQ(paths.back(), std::string(kRepo) + "/releases/latest/download/version.txt");
    EXPECT_EQ(sidecar_pid(), after);

    // Forced: the same release is fetched, checked and published again.
    auto forced = tw_test::block_on(release_->upgrader.upgrade(true));
    ASSERT_TRUE(forced.has_value()) << forced.error().chained();
    EXPECT_TRUE(forced->upgraded);
    EXPECT_NE(sidecar_pid(), after);
    EXPECT_EQ(installed_version(), "v1.19.0");
}

// Two calls at once: the second waits for the first, and then finds the core current.
TEST_F(CoreUpgradeTest, SecondCallWaitsForTheFirstAndFindsTheCoreCurrent) {
    start_sidecar();
    publish("1.19.0", tw_test::gzip(core_reporting("1.19.0")));
    using Answer = base::Result<upgrade::CoreUpgradeReport>;
    std::promise<Answer> first, second;
    for (auto* p : {&first, &second}) {
        boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                              release_->upgrader.upgrade(false),
                              [p](std::exception_ptr ep, Answer v) {
                                  if (ep)
                                      p->set_exception(ep);
                                  else
                                      p->set_value(std::move(v));
                              });
    }
    auto a = first.get_future().get();
    auto b = second.get_future().get();
    ASSERT_TRUE(a.has_value()) << a.error().chained();
    ASSERT_TRUE(b.has_value()) << b.error().chained();
    EXPECT_NE(a->upgraded, b->upgraded);
    const std::string dir = std::string(kRepo) + "/releases/download/1.19.0/";
    const std::string version = std::string(kRepo) + "/releases/latest/download/version.txt";
    EXPECT_EQ(requested_paths(),
              (std::vector<std::string>{version, dir + "mihomo-linux-amd64-v2-1.19.0.gz",
                                        dir + "checksums.txt", version}));
    EXPECT_EQ(installed_version(), "1.19.0");
}

TEST_F(CoreUpgradeTest, CommandAnswersItsReportAndItsFailureWithTheStableCode) {
    publish("v1.19.12", tw_test::gzip(core_reporting("v1.19.12")));
    auto same =
        invoke_command("upgrade_ruruv_core", {{"force", false}}, ipc::Contexts(release_->commands));
    ASSERT_EQ(same["ok"], true) << same.dump();
    EXPECT_EQ(same["value"], nlohmann::ordered_json({{"upgraded", false}}));

    server_->route(std::string(kRepo) + "/releases/latest/download/version.txt",
                   {200, "OK", {}, "two words\n"});
    auto failed =
        invoke_command("upgrade_ruruv_core", {{"force", false}}, ipc::Contexts(release_->commands));
    ASSERT_EQ(failed["ok"], false) << failed.dump();
    EXPECT_EQ(failed["error"]["code"], "CORE_UPGRADE_FAILED");
    EXPECT_EQ(failed["error"]["detail"], server_->url(kRepo) +
                                             "/releases/latest/download/version.txt" +
                                             " returned an unusable version");

    // "force" is required and must be a boolean: refused before anything runs.
    const auto asked = server_->requests().size();
    for (auto args : {nlohmann::ordered_json::object(), nlohmann::ordered_json{{"force", "yes"}}}) {
        auto refused =
            invoke_command("upgrade_ruruv_core", args, ipc::Contexts(release_->commands));
        EXPECT_EQ(refused["ok"], false) << refused.dump();
    }
    EXPECT_EQ(server_->requests().size(), asked);
}

// Each bad release leaves the previous core in place and running, and says why.
TEST_F(CoreUpgradeTest, BadReleasesLeaveTheOldCoreRunning) {
    const int pid = start_sidecar();
    const std::string good = tw_test::gzip(core_reporting("1.19.0"));
    std::string corrupt = good;
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
    std::string cut = good.substr(0, good.size() - 100);

    struct Case {
        std::string name;
        std::string package;
        std::optional<std::string> checksums;  // empty text: the right list
        std::uint64_t limit = roomy_limit();
        std::string detail;  // the start of the error with its causes
    };
    std::vector<Case> cases = {
        {"corrupt gzip", corrupt, std::nullopt, roomy_limit(),
         "failed to unpack the core package for 1.19.0: failed to extract the core: corrupt gzip "
         "stream"},
        {"cut gzip", cut, std::nullopt, roomy_limit(),
         "failed to unpack the core package for 1.19.0: failed to extract the core: the gzip "
         "stream is cut short"},
        {"not gzip", core_reporting("1.19.0"), std::nullopt, roomy_limit(),
         "failed to unpack the core package for 1.19.0: invalid core archive: not a gzip stream"},
        {"checksum mismatch", good, std::string(64, 'a') + "  mihomo-linux-amd64-v2-1.19.0.gz\n",
         roomy_limit(),
         "failed to verify the core package of 1.19.0: the SHA-256 of "
         "mihomo-linux-amd64-v2-1.19.0.gz is " +
             platform::sha256_hex(good) + ", the release lists " + std::string(64, 'a')},
        {"list without the package", good,
         std::string(64, 'a') + "  mihomo-windows-amd64-v2-1.19.0.zip\n", roomy_limit(),
         "failed to verify the core package of 1.19.0: the release's checksum list has no entry "
         "for mihomo-linux-amd64-v2-1.19.0.gz"},
        {"oversize", good, std::string{}, good.size() - 1,
         "failed to download %RELEASE%mihomo-linux-amd64-v2-1.19.0.gz: response exceeded the " +
             std::to_string(good.size() - 1) + " byte limit"},
        {"wrong version", tw_test::gzip(core_reporting("1.18.0")), std::string{}, roomy_limit(),
         "the staged core reports 1.18.0, expected 1.19.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.emplace(ca_.issue());
        upgrade::ReleaseSettings s;
        s.base = server_->url(kRepo);
        s.package_limit = c.limit;
        release_.reset();
        release_.emplace(manager(), s);
        publish("1.19.0", c.package, false, c.checksums);
        auto failed = tw_test::block_on(release_->upgrader.upgrade(false));
        ASSERT_FALSE(failed.has_value());
        // The server (and so its address) is new for each case.
        std::string detail = c.detail;
        if (auto at = detail.find("%RELEASE%"); at != std::string::npos)
            detail.replace(at, 9, server_->url(kRepo) + "/releases/download/1.19.0/");
        EXPECT_TRUE(failed.error().chained().starts_with(detail)) << failed.error().chained();
        EXPECT_EQ(read_file(core_dir_ / "pelmar-mihomo"), original_);
        EXPECT_EQ(core_dir_entries(),
                  (std::set<std::string>{"pelmar-mihomo", "pelmar-mihomo-alpha"}));
        EXPECT_EQ(sidecar_pid(), std::optional<std::uint32_t>(pid));
        EXPECT_TRUE(process_alive(pid));
    }
}

// A process runs a staged executable (named ".pelmar-mihomo.<pid>.<n>.tmp").
bool staged_core_running(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::error_code ec;
        auto exe = fs::read_symlink(e.path() / "exe", ec);
        if (ec) continue;
        if (exe.parent_path() == dir && exe.filename().string().starts_with(".pelmar-mihomo."))
            return true;
    }
    return false;
}

TEST_F(CoreUpgradeTest, StagedCoreThatNeverAnswersIsStoppedAtTheProbeLimit) {
    const int pid = start_sidecar();
    publish("1.19.0", tw_test::gzip(core_reporting("hang")));
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    std::promise<base::Result<upgrade::CoreUpgradeReport>> p;
    auto f = p.get_future();
    boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                          release_->upgrader.upgrade(false),
                          [&p](std::exception_ptr ep, base::Result<upgrade::CoreUpgradeReport> v) {
                              if (ep)
                                  p.set_exception(ep);
                              else
                                  p.set_value(std::move(v));
                          });
    // The clock moves only once the staged core runs, so the installed core's probe keeps
    // its whole time.
    const auto started = clock_.now();
    while (f.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        if (staged_core_running(core_dir_)) clock_.advance(std::chrono::seconds(1));
    }
    auto failed = f.get();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(
        failed.error().chained().starts_with("the staged core is not runnable: failed to run "))
        << failed.error().chained();
    EXPECT_NE(failed.error().chained().find("did not finish within 10000 ms"), std::string::npos)
        << failed.error().chained();
    EXPECT_GE(clock_.now() - started, upgrade::kProbeLimit);
    EXPECT_FALSE(staged_core_running(core_dir_));
    EXPECT_EQ(read_file(core_dir_ / "pelmar-mihomo"), original_);
    EXPECT_EQ(core_dir_entries(), (std::set<std::string>{"pelmar-mihomo", "pelmar-mihomo-alpha"}));
    EXPECT_TRUE(process_alive(pid));
}

TEST_F(CoreUpgradeTest, CoreThatWillNotStartIsRolledBackAndTheOldOneStartedAgain) {
    const int pid = start_sidecar();
    publish("1.19.0", tw_test::gzip(core_reporting("1.19.0", "#standin-refuse-start\n")));
    auto failed = tw_test::block_on(release_->upgrader.upgrade(false));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "core replaced but failed to restart");
    EXPECT_EQ(read_file(core_dir_ / "pelmar-mihomo"), original_);
    EXPECT_EQ(core_dir_entries(), (std::set<std::string>{"pelmar-mihomo", "pelmar-mihomo-alpha"}));
    EXPECT_TRUE(wait_process_gone(pid, std::chrono::seconds(5)));
    // Started once more, on the previous executable.
    auto again = sidecar_pid();
    ASSERT_TRUE(again);
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_EQ(processes_of(core_dir_ / "pelmar-mihomo"),
              std::vector<int>{static_cast<int>(*again)});
    EXPECT_EQ(installed_version(), "v1.19.12");
}

TEST_F(CoreUpgradeTest, AlphaChannelReadsThePrereleaseAndStartsAStoppedCore) {
    set_core("pelmar-mihomo-alpha");
    const std::string new_core = core_reporting("alpha-0f3c2e1");
    publish("alpha-0f3c2e1", tw_test::gzip(new_core), true);
    ASSERT_EQ(run_state().running_mode(), RunningMode::NotRunning);

    auto done = tw_test::block_on(release_->upgrader.upgrade(false));
    ASSERT_TRUE(done.has_value()) << done.error().chained();
    EXPECT_TRUE(done->upgraded);
    EXPECT_EQ(read_file(core_dir_ / "pelmar-mihomo-alpha"), new_core);
    EXPECT_EQ(read_file(core_dir_ / "pelmar-mihomo"), original_);
    const std::string dir = std::string(kRepo) + "/releases/download/Prerelease-Alpha/";
    EXPECT_EQ(requested_paths(),
              (std::vector<std::string>{dir + "version.txt",
                                        dir + "mihomo-linux-amd64-v2-alpha-0f3c2e1.gz",
                                        dir + "checksums.txt"}));
    auto pid = sidecar_pid();
    ASSERT_TRUE(pid);
    EXPECT_EQ(processes_of(core_dir_ / "pelmar-mihomo-alpha"),
              std::vector<int>{static_cast<int>(*pid)});
}

TEST_F(CoreUpgradeTest, ReleaseWithoutChecksumListIsTakenOnTransportAlone) {
    publish("1.19.0", tw_test::gzip(core_reporting("1.19.0")), false, std::nullopt);
    auto done = tw_test::block_on(release_->upgrader.upgrade(false));
    ASSERT_TRUE(done.has_value()) << done.error().chained();
    EXPECT_TRUE(done->upgraded);
    EXPECT_EQ(installed_version(), "1.19.0");
}

TEST_F(CoreUpgradeTest, UnreadableInstalledCoreIsReplacedWithoutARollbackCopy) {
    // A core that prints nothing usable counts as no version at all.
    {
        std::ofstream out(core_dir_ / "pelmar-mihomo", std::ios::trunc);
        out << "#!/bin/sh\necho broken\n";
    }
    fs::permissions(core_dir_ / "pelmar-mihomo", fs::perms::owner_all);
    tw_test::LogCapture logs;
    publish("1.19.0", tw_test::gzip(core_reporting("1.19.0")));
    auto done = tw_test::block_on(release_->upgrader.upgrade(false));
    ASSERT_TRUE(done.has_value()) << done.error().chained();
    EXPECT_TRUE(done->upgraded);
    EXPECT_TRUE(logs.contains("core upgrade: unreadable installed core: unexpected version output"))
        << logs.text();
    EXPECT_EQ(installed_version(), "1.19.0");
    EXPECT_EQ(core_dir_entries(), (std::set<std::string>{"pelmar-mihomo", "pelmar-mihomo-alpha"}));
}

// The version file's routes: the core's own proxy, then the system's, then direct; the
// package comes over the route that answered.
TEST_F(CoreUpgradeTest, EachRouteCarriesTheLookupAndThePackage) {
    publish("1.19.0", tw_test::gzip(core_reporting("1.19.0")));
    const std::string host = fmt::format("127.0.0.1:{}", server_->port());
    struct Case {
        std::string name;
        bool local_proxy;
        bool system_proxy;
        upgrade::Route route;
    };
    for (const Case& c : {Case{"Localhost", true, false, upgrade::Route::LocalCore},
                          Case{"System", false, true, upgrade::Route::System},
                          Case{"None", false, false, upgrade::Route::None}}) {
        SCOPED_TRACE(c.name);
        tw_test::ForwardProxy local, system;
        const auto local_port = c.local_proxy ? local.port() : tw_test::closed_port();
        const auto system_port = c.system_proxy ? system.port() : tw_test::closed_port();
        proxies_.mixed = [local_port] { return local_port; };
        proxies_.system = [system_port] {
            return base::Result<utils::network::SystemProxy>(
                utils::network::SystemProxy{"127.0.0.1", system_port, true});
        };
        auto found =
            tw_test::block_on(upgrade::resolve_latest_version(release_->upgrader.release(), false));
        ASSERT_TRUE(found.has_value()) << found.error().chained();
        EXPECT_EQ(found->first, "1.19.0");
        EXPECT_EQ(found->second, c.route);
        EXPECT_EQ(upgrade::route_name(found->second), c.name);
        auto bytes = tw_test::block_on(upgrade::download_core_package(
            release_->upgrader.release(),
            upgrade::core_package_url(release_->upgrader.release(), false, "1.19.0"),
            found->second));
        ASSERT_TRUE(bytes.has_value()) << bytes.error().chained();
        // One tunnel for the version file and one for the package, through that proxy only.
        const std::vector<std::string> two(2, "CONNECT " + host);
        EXPECT_EQ(local.log(), c.local_proxy ? two : std::vector<std::string>{});
        EXPECT_EQ(system.log(), c.system_proxy ? two : std::vector<std::string>{});
    }
}

TEST_F(CoreUpgradeTest, VersionFileFailuresEndWithTheDirectRoutesError) {
    const std::string path = std::string(kRepo) + "/releases/latest/download/version.txt";
    const std::string url = server_->url(path);
    struct Case {
        std::string body;
        unsigned status;
        std::string error;
    };
    for (const Case& c : {Case{"1.19.0 beta\n", 200, url + " returned an unusable version"},
                          Case{std::string(65, 'a'), 200, url + " returned an unusable version"},
                          Case{".1.19.0", 200, url + " returned an unusable version"},
                          Case{"", 200, url + " returned an unusable version"},
                          Case{"1.19.0", 404, url + " returned status 404"}}) {
        SCOPED_TRACE(c.body);
        server_->route(path, {c.status, c.status == 200 ? "OK" : "Not Found", {}, c.body});
        auto found =
            tw_test::block_on(upgrade::resolve_latest_version(release_->upgrader.release(), false));
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error().chained(), c.error);
    }
    server_->route(path, {200, "OK", {}, "\u00a0" + std::string(64, 'a') + "\r\n"});
    auto longest =
        tw_test::block_on(upgrade::resolve_latest_version(release_->upgrader.release(), false));
    ASSERT_TRUE(longest.has_value()) << longest.error().chained();
    EXPECT_EQ(longest->first, std::string(64, 'a'));

    // Nobody answers: the direct route's failure is the one reported.
    server_.reset();
    auto unreachable =
        tw_test::block_on(upgrade::resolve_latest_version(release_->upgrader.release(), false));
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(unreachable.error().message(), "None could not reach " + url);
}

TEST_F(CoreUpgradeTest, PackageIsFetchedOnlyOverHttps) {
    tw_test::HttpServer plain;
    plain.route("/core.gz", {200, "OK", {}, tw_test::gzip("core")});
    auto refused = tw_test::block_on(upgrade::download_core_package(
        release_->upgrader.release(), plain.url("/core.gz"), upgrade::Route::None));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().chained(), "failed to download " + plain.url("/core.gz") +
                                             ": the core is only fetched over https");
    // Nor after a redirect from https to plain HTTP.
    server_->route("/moved.gz", {302, "Found", {{"Location", plain.url("/core.gz")}}, ""});
    auto redirected = tw_test::block_on(upgrade::download_core_package(
        release_->upgrader.release(), server_->url("/moved.gz"), upgrade::Route::None));
    ASSERT_FALSE(redirected.has_value());
    EXPECT_TRUE(plain.requests().empty());
}

struct FakeServiceInstaller final : feat::core_upgrade::ServiceInstaller {
    boost::asio::awaitable<base::Status> install_service_blocking(fs::path core) override {
        calls.push_back(core);
        if (refuse) co_return base::fail("the service refused the core");
        co_return base::Status{};
    }
    std::vector<fs::path> calls;
    bool refuse = false;
};

TEST_F(CoreUpgradeTest, ServiceThatRefusesTheNewCoreGetsTheOldOneBackWithoutARestart) {
    run_state().store_running_mode(RunningMode::Service);
    FakeServiceInstaller installer;
    installer.refuse = true;
    feat::core_upgrade::CoreUpgrade own(manager(), installer, release_->upgrader.release());
    publish("1.19.0", tw_test::gzip(core_reporting("1.19.0")));

    auto failed = tw_test::block_on(own.upgrade(false));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().chained(),
              "core replaced but not accepted by the service: the service refused the core");
    EXPECT_EQ(installer.calls, std::vector<fs::path>{core_dir_ / "pelmar-mihomo"});
    EXPECT_EQ(read_file(core_dir_ / "pelmar-mihomo"), original_);
    EXPECT_EQ(core_dir_entries(), (std::set<std::string>{"pelmar-mihomo", "pelmar-mihomo-alpha"}));
    EXPECT_FALSE(sidecar_pid().has_value());
    EXPECT_EQ(run_state().running_mode(), RunningMode::Service);
}

}  // namespace
}  // namespace manager_test
