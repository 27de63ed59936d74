#include <gtest/gtest.h>

#include <sched.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/clock.hpp"
#include "service_ipc/client.hpp"
#include "service_ipc/execution.hpp"
#include "service_ipc/protocol.hpp"
#include "standin.hpp"
#include "support/run_as.hpp"

namespace {

using namespace tarnwick_service_ipc;
using nlohmann::json;
using standin::block_on;
namespace fs = std::filesystem;

constexpr const char* kBusy = "another Service or Sidecar owns core execution";

std::string lock_error(const Places& places) {
    auto r = execution::acquire_core_execution_lock(places);
    return r ? std::string() : r.error().chained();
}

std::string lock_error_for(const Places& places, uid_t owner) {
    auto r = execution::acquire_core_execution_lock_for(places, owner);
    return r ? std::string() : r.error().chained();
}

// This user's lock directory, made beforehand where a test plants something in it.
std::string user_dir(const Places& places) {
    std::string d = execution::coordination_dir(places);
    fs::create_directories(d);
    return d;
}

std::string lock_path(const Places& places) {
    return user_dir(places) + "/" + std::string(execution::kLockFileName);
}

constexpr uid_t kOtherUser = 65534;

OwnerSession start_core(standin::Sandbox& box) {
    std::string token = new_session_token();
    auto r = block_on(
        client::start_ruruv(box.places(), box.credentials(),
                            StartRuruvRequest{RuntimeSpec{"mode: rule\n", {}, {}, box.core_path()},
                                              token, std::nullopt}));
    if (!r || r->code != 0 || !r->data)
        throw std::runtime_error(r ? r->message : r.error().chained());
    return OwnerSession{r->data->session.generation, token};
}

TEST(CoreExecutionLock, HeldByTheServicesCoreAndRefusedToThisProcess) {
    standin::Sandbox box;
    standin::Service svc(box);
    auto session = start_core(box);
    EXPECT_EQ(lock_error(box.places()), kBusy);

    auto stop = block_on(client::stop_ruruv(box.places(), box.credentials(), session));
    ASSERT_TRUE(stop && stop->code == 0);
    auto held = execution::acquire_core_execution_lock(box.places());
    ASSERT_TRUE(held) << held.error().chained();

    // Now the service is the one refused.
    auto refused =
        block_on(client::start_ruruv(box.places(), box.credentials(),
                                     StartRuruvRequest{RuntimeSpec{"", {}, {}, box.core_path()},
                                                       new_session_token(), std::nullopt}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, 1010);
    EXPECT_EQ(refused->message, kBusy);
}

TEST(CoreExecutionLock, SecondAcquisitionInTheSameProcessIsRefused) {
    standin::Sandbox box;
    {
        auto first = execution::acquire_core_execution_lock(box.places());
        ASSERT_TRUE(first) << first.error().chained();
        EXPECT_EQ(lock_error(box.places()), kBusy);
        EXPECT_EQ(lock_error(box.places()), kBusy);  // the first guard is still valid
    }
    EXPECT_EQ(lock_error(box.places()), "");
}

TEST(CoreExecutionLock, AbandonedByAKilledServiceIsTakenNormally) {
    // The killed service's core is handed to this process, which sees it end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    standin::Sandbox box;
    standin::Service svc(box);
    start_core(box);
    pid_t core = svc.state()["core_pid"].get<pid_t>();
    EXPECT_EQ(lock_error(box.places()), kBusy);
    svc.kill_hard();
    ASSERT_EQ(::waitpid(core, nullptr, 0), core);  // the core ends with its service
    EXPECT_EQ(lock_error(box.places()), "");
}

TEST(CoreExecutionLock, CoordinationEntryMustBeARegularFile) {
    standin::Sandbox box;
    std::string path = lock_path(box.places());
    fs::create_directory(path);
    EXPECT_EQ(lock_error(box.places()), "coordination entry is not a regular file");
    fs::remove(path);
    fs::create_symlink(box.dir() + "/elsewhere", path);
    EXPECT_EQ(lock_error(box.places()), "coordination entry is not a regular file");
    fs::remove(path);
    // The mutex was let go each time.
    EXPECT_EQ(lock_error(box.places()), "");
}

TEST(CoreExecutionLock, LockFileHeldElsewhereIsBusyAndLeavesNothingHeld) {
    standin::Sandbox box;
    std::string path = lock_path(box.places());
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(lock_error(box.places()), kBusy);
    ::close(fd);
    EXPECT_EQ(lock_error(box.places()), "");
}

TEST(CoreExecutionLock, LockFileThatCannotBeOpenedIsAnErrorAndHoldsNothing) {
    standin::Sandbox box;
    std::string path = lock_path(box.places());
    auto faulted = box.places();
    faulted.lock_open_fault = EACCES;
    auto denied = lock_error(faulted);
    EXPECT_TRUE(denied.starts_with("could not open or create core execution lock " + path + ": "))
        << denied;
    EXPECT_EQ(lock_error(box.places()), "");
}

TEST(CoreExecutionLock, RunningCoreExecutableRefusesAndLeavesTheLockFree) {
    standin::Sandbox box;
    pid_t core = box.start_core_copy("Pelmar-Mihomo");
    EXPECT_EQ(lock_error(box.places()),
              fmt::format("process Pelmar-Mihomo (PID {}) is still running; refusing a second core",
                          core));
    box.stop_process(core);
    EXPECT_EQ(lock_error(box.places()), "");
}

// Each user's directory lies where only that user (or root) can make it: the runtime
// directory, else under the home. A shared place such as /tmp would let another account make
// it first and so keep the user's core from ever starting.
TEST(CoreExecutionLock, EachUserHasADirectoryOfTheirOwnThatNoOtherAccountCanMake) {
    // The machine's own places: no test directory stands in for it.
    const Places machine;
    // An account without a login session: below its home; one without a home: none at all.
    struct passwd* nobody = ::getpwnam("nobody");
    if (nobody != nullptr && nobody->pw_dir != nullptr && nobody->pw_dir[0] == '/' &&
        !fs::exists(fmt::format("/run/user/{}", nobody->pw_uid))) {
        EXPECT_EQ(execution::coordination_dir(machine, nobody->pw_uid),
                  std::string(nobody->pw_dir) + "/" + std::string(execution::kDefaultFallbackDir));
    }
    if (::getpwuid(3999998) == nullptr) {
        EXPECT_EQ(execution::coordination_dir(machine, 3999998), "");
    }
    struct stat st {};
    const std::string run = fmt::format("/run/user/{}", ::getuid());
    const bool session = ::lstat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                         st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
    // The sandbox's only for the scan of running cores, kept to this test's own children.
    standin::Sandbox box;
    Places own = box.places();
    own.coordination.reset();
    const fs::path home = fs::path(box.app_home());
    own.own_fallback = (home / "run").string();
    if (session) {
        EXPECT_EQ(execution::coordination_dir(own), run + "/tarnwick");
    } else {
        // The application's own place: the lock is taken there, private to this user.
        EXPECT_EQ(execution::coordination_dir(own), (home / "run").string());
        auto lock = execution::acquire_core_execution_lock(own);
        ASSERT_TRUE(lock) << lock.error().chained();
        EXPECT_TRUE(fs::exists(home / "run" / std::string(execution::kLockFileName)));
        EXPECT_EQ(fs::status(home / "run").permissions() & fs::perms::all, fs::perms::owner_all);
    }
    // Another user's directory never falls back to this process's own place.
    if (nobody != nullptr && nobody->pw_uid != ::getuid()) {
        EXPECT_NE(execution::coordination_dir(own, nobody->pw_uid), (home / "run").string());
    }
}

mode_t mode_of(const std::string& path, uid_t* owner = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    if (owner != nullptr) *owner = st.st_uid;
    return st.st_mode;
}

TEST(CoreExecutionLock, LockAndItsDirectoryAreTheUsersAlone) {
    standin::Sandbox box;
    const std::string dir = execution::coordination_dir(box.places());
    const std::string file = dir + "/" + std::string(execution::kLockFileName);
    for (bool left_open : {false, true}) {
        SCOPED_TRACE(left_open ? "left open to others before" : "made fresh");
        fs::remove_all(dir);
        if (left_open) {
            fs::create_directories(dir);
            ::chmod(dir.c_str(), 0777);
            std::ofstream(file).put('\n');
            ::chmod(file.c_str(), 0666);
        }
        auto held = execution::acquire_core_execution_lock(box.places());
        ASSERT_TRUE(held) << held.error().chained();
        uid_t owner = 1;
        const mode_t d = mode_of(dir, &owner);
        EXPECT_TRUE(S_ISDIR(d));
        EXPECT_EQ(d & 07777, 0700u);
        EXPECT_EQ(owner, ::getuid());
        owner = 1;
        const mode_t f = mode_of(file, &owner);
        EXPECT_TRUE(S_ISREG(f));
        EXPECT_EQ(f & 07777, 0600u);
        EXPECT_EQ(owner, ::getuid());
    }
}

TEST(CoreExecutionLock, EntriesPlantedByAnotherAccountAreRefusedNeverFollowed) {
    standin::Sandbox box;
    const std::string dir = execution::coordination_dir(box.places());
    const std::string file = dir + "/" + std::string(execution::kLockFileName);
    const std::string elsewhere = box.dir() + "/elsewhere";
    const std::string not_private =
        fmt::format("core lock directory {} is not a private directory of its user", dir);
    const std::string planted_file = elsewhere + "/" + std::string(execution::kLockFileName);
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string error;
        std::function<void()> unchanged;
    };
    const Case cases[] = {
        {"a directory of another account",
         [&] {
             fs::create_directory(dir);
             ASSERT_EQ(::chown(dir.c_str(), kOtherUser, kOtherUser), 0);
             ::chmod(dir.c_str(), 0777);
         },
         not_private,
         [&] {
             uid_t owner = 0;
             EXPECT_EQ(mode_of(dir, &owner) & 07777, 0777u);
             EXPECT_EQ(owner, kOtherUser);
             EXPECT_FALSE(fs::exists(file));
         }},
        {"a link to a directory of this user",
         [&] {
             fs::create_directory(elsewhere);
             ::chmod(elsewhere.c_str(), 0750);
             fs::create_directory_symlink(elsewhere, dir);
         },
         not_private,
         [&] {
             EXPECT_TRUE(fs::is_symlink(dir));
             EXPECT_EQ(mode_of(elsewhere) & 07777, 0750u);
             EXPECT_FALSE(fs::exists(planted_file));
         }},
        {"a lock file of another account",
         [&] {
             user_dir(box.places());
             std::ofstream(file).put('\n');
             ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
             ::chmod(file.c_str(), 0644);
         },
         fmt::format("core execution lock {} belongs to another user", file),
         [&] {
             uid_t owner = 0;
             EXPECT_EQ(mode_of(file, &owner) & 07777, 0644u);
             EXPECT_EQ(owner, kOtherUser);
         }},
        {"a lock file that links elsewhere",
         [&] {
             user_dir(box.places());
             fs::create_directory(elsewhere);
             fs::create_symlink(elsewhere + "/target", file);
         },
         "coordination entry is not a regular file",
         [&] {
             EXPECT_TRUE(fs::is_symlink(file));
             EXPECT_FALSE(fs::exists(elsewhere + "/target"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        EXPECT_EQ(lock_error(box.places()), c.error);
        c.unchanged();
        fs::remove_all(dir);  // a link itself, not what it names
        fs::remove_all(elsewhere);
    }
    EXPECT_EQ(lock_error(box.places()), "");
}

// Others may read the service's directory but never write it: they could replace its lock and
// so start a second service core. Unlike a user's, it is refused as found, not restricted.
TEST(CoreExecutionLock, ServiceLockDirectoryWritableByOthersIsRefusedAsFound) {
    standin::Sandbox box;
    const std::string dir = execution::service_coordination_dir(box.places());
    const std::string file = dir + "/" + std::string(execution::kServiceLockFileName);
    const std::string refused =
        fmt::format("core lock directory {} is not a private directory of its user", dir);
    struct Case {
        mode_t mode;
        std::string error;
    };
    const Case cases[] = {{0775, refused}, {0757, refused}, {0755, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{:o}", c.mode));
        fs::remove(file);
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        EXPECT_EQ(lock_error_for(box.places(), ::getuid()), c.error);
        EXPECT_EQ(mode_of(dir) & 07777, c.mode);
        EXPECT_EQ(fs::exists(file), c.error.empty());
    }
}

// A copy of the minimal core run by another account: started before the test goes on.
pid_t start_foreign_core(standin::Sandbox& box) {
    const std::string dir = box.dir() + "/foreign";
    fs::create_directories(dir);
    ::chmod(box.dir().c_str(), 0711);
    ::chmod(dir.c_str(), 0755);
    const std::string path = dir + "/pelmar-mihomo";
    fs::copy_file(standin::binary_dir() + "/tests/standins/service/standin-service-core", path,
                  fs::copy_options::overwrite_existing);
    const pid_t pid = tw_test::start_as(kOtherUser, path);
    return pid;
}

TEST(CoreExecutionLock, UsersTakeTheirOwnLocksAndTheServiceRunsOneCore) {
    standin::Sandbox box;
    // The service starts a core for another account: it takes that account's lock, in that
    // account's directory, as that account's file.
    auto for_other = execution::acquire_core_execution_lock_for(box.places(), kOtherUser);
    ASSERT_TRUE(for_other) << for_other.error().chained();
    const std::string other_dir = execution::coordination_dir(box.places(), kOtherUser);
    uid_t owner = 0;
    EXPECT_EQ(mode_of(other_dir, &owner) & 07777, 0700u);
    EXPECT_EQ(owner, kOtherUser);
    owner = 0;
    EXPECT_EQ(mode_of(other_dir + "/" + std::string(execution::kLockFileName), &owner) & 07777,
              0600u);
    EXPECT_EQ(owner, kOtherUser);

    // A core of that account, running, blocks neither: this user's Sidecar starts beside it.
    pid_t foreign = start_foreign_core(box);
    ASSERT_GT(foreign, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reap{foreign};
    std::error_code ec;
    ASSERT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", foreign), ec).filename(),
              "pelmar-mihomo");
    {
        auto own = execution::acquire_core_execution_lock(box.places());
        ASSERT_TRUE(own) << own.error().chained();
        EXPECT_EQ(lock_error(box.places()), kBusy);
    }
    // The service itself runs one core at a time, whoever it is for.
    EXPECT_EQ(lock_error_for(box.places(), ::getuid()), kBusy);
    for_other = base::fail("released");
    // For the account whose core still runs, the service refuses it by name.
    EXPECT_EQ(lock_error_for(box.places(), kOtherUser),
              fmt::format("process pelmar-mihomo (PID {}) is still running; refusing a second core",
                          foreign));
    ::kill(foreign, SIGKILL);
    ::waitpid(foreign, nullptr, 0);
    reap.pid = -1;
    EXPECT_EQ(lock_error_for(box.places(), kOtherUser), "");
    EXPECT_EQ(lock_error_for(box.places(), ::getuid()), "");
}

TEST(LockWatch, ReleasedWhenTheCoreEnds) {
    standin::Sandbox box;
    pid_t child = box.start_core_copy("watched-core");
    auto lock = execution::acquire_core_execution_lock(box.places());
    ASSERT_TRUE(lock) << lock.error().chained();
    auto [tx, rx] = execution::release_channel(standin::runtime().executor());
    auto watch = execution::spawn_lock_watch(standin::runtime().executor(), std::move(*lock), child,
                                             std::move(rx));
    EXPECT_EQ(lock_error(box.places()), kBusy);
    EXPECT_FALSE(watch.finished());
    box.stop_process(child);
    block_on(watch.wait());
    EXPECT_TRUE(watch.finished());
    EXPECT_EQ(lock_error(box.places()), "");
}

TEST(LockWatch, ReleaseValueEndsItWhileTheCoreRuns) {
    standin::Sandbox box;
    pid_t child = box.start_core_copy("watched-core");
    auto lock = execution::acquire_core_execution_lock(box.places());
    ASSERT_TRUE(lock);
    auto [tx, rx] = execution::release_channel(standin::runtime().executor());
    auto watch = execution::spawn_lock_watch(standin::runtime().executor(), std::move(*lock), child,
                                             std::move(rx));
    tx.send();
    block_on(watch.wait());
    EXPECT_EQ(::kill(child, 0), 0);
    EXPECT_EQ(lock_error(box.places()), "");
}

TEST(LockWatch, DroppedSenderKeepsTheLockUntilTheCoreEnds) {
    standin::Sandbox box;
    pid_t child = box.start_core_copy("watched-core");
    auto lock = execution::acquire_core_execution_lock(box.places());
    ASSERT_TRUE(lock);
    std::optional<execution::LockWatch> watch;
    {
        auto [tx, rx] = execution::release_channel(standin::runtime().executor());
        watch.emplace(execution::spawn_lock_watch(standin::runtime().executor(), std::move(*lock),
                                                  child, std::move(rx)));
    }
    EXPECT_EQ(lock_error(box.places()), kBusy);
    EXPECT_FALSE(watch->finished());
    box.stop_process(child);
    block_on(watch->wait());
    EXPECT_EQ(lock_error(box.places()), "");
}

// ---- the handoff check ----

std::string handoff(const Places& places) {
    auto r = block_on(execution::check_sidecar_handoff(places));
    return r ? std::string() : r.error().chained();
}

// The check gives the service one second. Where the service answers, the test's clock
// stands still, so a loaded machine cannot turn an answer into silence.
std::string handoff_answered(const Places& places) {
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    return handoff(places);
}

TEST(SidecarHandoff, CompatibleIdleServiceWithoutCoresAllowsIt) {
    standin::Sandbox box;
    standin::Service svc(box);
    EXPECT_EQ(handoff_answered(box.places()), "");
    auto inst = svc.requests().back();
    EXPECT_EQ(inst["path"], "/installation");
    EXPECT_EQ(inst["body"], "[]");
}

TEST(SidecarHandoff, BusyOrIncompatibleServiceRefusesBeforeAnyProcessScan) {
    standin::Sandbox box;
    standin::Service svc(box);
    pid_t leftover = box.start_core_copy("pelmar-mihomo");
    svc.control("POST", "/__standin/core-busy", true);
    EXPECT_EQ(handoff_answered(box.places()),
              "the service has an active or recovering core session");

    for (
        json version :
        {json::parse(
             R"({"build_version": "2.7.7", "protocol": {"epoch": 2, "revision": 4}, "min_client_revision": 5})"),
         json::parse(
             R"({"build_version": "2.7.7", "protocol": {"epoch": 2, "revision": 6}, "min_client_revision": 7})"),
         json::parse(
             R"({"build_version": "2.7.7", "protocol": {"epoch": 3, "revision": 6}, "min_client_revision": 1})")}) {
        svc.control("POST", "/__standin/version", version);
        EXPECT_EQ(handoff_answered(box.places()),
                  "service upgrade is required before Sidecar handoff")
            << version.dump();
    }
    box.stop_process(leftover);
}

TEST(SidecarHandoff, LeftoverCoreRefusesEvenWithAnIdleService) {
    standin::Sandbox box;
    standin::Service svc(box);
    pid_t leftover = box.start_core_copy("pelmar-mihomo");
    EXPECT_EQ(handoff_answered(box.places()),
              fmt::format("process pelmar-mihomo (PID {}) is still running; refusing a second core",
                          leftover));
}

TEST(SidecarHandoff, WithoutAServiceTheProcessScanDecides) {
    standin::Sandbox box;
    EXPECT_EQ(handoff(box.places()), "");
    pid_t leftover = box.start_core_copy("pelmar-mihomo-alpha");
    EXPECT_EQ(
        handoff(box.places()),
        fmt::format("process pelmar-mihomo-alpha (PID {}) is still running; refusing a second core",
                    leftover));
}

// A service that crashed leaves its registration "running" and its socket file behind;
// neither holds the check, and the registration's ended process lets the Sidecar run.
TEST(SidecarHandoff, MissingOrCrashedServiceIsNoServiceAtOnce) {
    standin::Sandbox box;
    block_on(client::store_ipc_config(client::startup_ipc_config()));
    auto missing = standin::without_waiting(execution::check_sidecar_handoff(box.places()));
    EXPECT_FALSE(missing.waited);
    EXPECT_TRUE(missing.value) << missing.value.error().chained();

    standin::Service svc(box);
    svc.kill_hard();
    ASSERT_TRUE(fs::exists(box.socket()));
    auto crashed = standin::without_waiting(execution::check_sidecar_handoff(box.places()));
    EXPECT_FALSE(crashed.waited);
    EXPECT_TRUE(crashed.value) << crashed.value.error().chained();
    block_on(client::store_ipc_config({}));
}

TEST(SidecarHandoff, StoppedServiceAllowsIt) {
    standin::Sandbox box;
    standin::Service svc(box);
    svc.stop();  // marks itself stopped in the registry and closes its socket
    EXPECT_EQ(handoff(box.places()), "");
}

TEST(SidecarHandoff, RefusingServiceThatStillRunsBlocksIt) {
    standin::Sandbox box;
    standin::Service svc(box);
    svc.behave("/installation", {{"mode", "refuse"}, {"code", 5}, {"message", "no"}});
    EXPECT_EQ(handoff_answered(box.places()),
              "service is Running; Sidecar fallback requires a stopped service");
}

TEST(SidecarHandoff, SilentServiceIsGivenOneSecond) {
    standin::Sandbox box;
    standin::Service svc(box);
    svc.behave("/installation", {{"mode", "silent"}});
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    std::promise<base::Status> done;
    auto result = done.get_future();
    boost::asio::co_spawn(
        standin::runtime().executor(), execution::check_sidecar_handoff(box.places()),
        [&done](std::exception_ptr, base::Status s) { done.set_value(std::move(s)); });
    // Once the service holds the question unanswered, one second passes.
    while (svc.requests().empty() || svc.requests().back()["path"] != "/installation")
        sched_yield();
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock.advance(std::chrono::milliseconds(1));
    auto r = result.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chained(),
              "service is Running; Sidecar fallback requires a stopped service");
}

}  // namespace
