#include <gtest/gtest.h>

#include <sched.h>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/clock.hpp"
#include "service_ipc/client.hpp"
#include "service_ipc/execution.hpp"
#include "service_ipc/protocol.hpp"
#include "standin.hpp"

namespace {

using namespace tarnwick_service_ipc;
using nlohmann::json;
using standin::block_on;
namespace fs = std::filesystem;

constexpr const char* kBusy = "another Service or Sidecar owns core execution";

std::string lock_error() {
    auto r = execution::acquire_core_execution_lock();
    return r ? std::string() : r.error().chained();
}

OwnerSession start_core(standin::Sandbox& box) {
    std::string token = new_session_token();
    auto r = block_on(client::start_ruruv(
        box.credentials(), StartRuruvRequest{RuntimeSpec{"mode: rule\n", {}, {}, box.core_path()},
                                             token, std::nullopt}));
    if (!r || r->code != 0 || !r->data)
        throw std::runtime_error(r ? r->message : r.error().chained());
    return OwnerSession{r->data->session.generation, token};
}

TEST(CoreExecutionLock, HeldByTheServicesCoreAndRefusedToThisProcess) {
    standin::Sandbox box;
    standin::Service svc(box);
    auto session = start_core(box);
    EXPECT_EQ(lock_error(), kBusy);

    auto stop = block_on(client::stop_ruruv(box.credentials(), session));
    ASSERT_TRUE(stop && stop->code == 0);
    auto held = execution::acquire_core_execution_lock();
    ASSERT_TRUE(held) << held.error().chained();
    EXPECT_TRUE(held->legacy_lock_held());

    // Now the service is the one refused.
    auto refused = block_on(client::start_ruruv(
        box.credentials(), StartRuruvRequest{RuntimeSpec{"", {}, {}, box.core_path()},
                                             new_session_token(), std::nullopt}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, 1010);
    EXPECT_EQ(refused->message, kBusy);
}

TEST(CoreExecutionLock, SecondAcquisitionInTheSameProcessIsRefused) {
    standin::Sandbox box;
    {
        auto first = execution::acquire_core_execution_lock();
        ASSERT_TRUE(first) << first.error().chained();
        EXPECT_EQ(lock_error(), kBusy);
        EXPECT_EQ(lock_error(), kBusy);  // the first guard is still valid
    }
    EXPECT_EQ(lock_error(), "");
}

TEST(CoreExecutionLock, AbandonedByAKilledServiceIsTakenNormally) {
    // The killed service's core is handed to this process, which sees it end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    standin::Sandbox box;
    standin::Service svc(box);
    start_core(box);
    pid_t core = svc.state()["core_pid"].get<pid_t>();
    EXPECT_EQ(lock_error(), kBusy);
    svc.kill_hard();
    ASSERT_EQ(::waitpid(core, nullptr, 0), core);  // the core ends with its service
    EXPECT_EQ(lock_error(), "");
}

TEST(CoreExecutionLock, CoordinationEntryMustBeARegularFile) {
    standin::Sandbox box;
    std::string path = box.coordination() + "/" + std::string(execution::kLockFileName);
    fs::create_directory(path);
    EXPECT_EQ(lock_error(), "coordination entry is not a regular file");
    fs::remove(path);
    fs::create_symlink(box.dir() + "/elsewhere", path);
    EXPECT_EQ(lock_error(), "coordination entry is not a regular file");
    fs::remove(path);
    // The mutex was let go each time.
    EXPECT_EQ(lock_error(), "");
}

TEST(CoreExecutionLock, LockFileHeldElsewhereIsBusyAndFreesTheMutex) {
    standin::Sandbox box;
    std::string path = box.coordination() + "/" + std::string(execution::kLockFileName);
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(lock_error(), kBusy);
    ::close(fd);
    EXPECT_EQ(lock_error(), "");
}

TEST(CoreExecutionLock, LegacyFileThatCannotBeCreated) {
    standin::Sandbox box;
    std::string path = box.coordination() + "/" + std::string(execution::kLockFileName);
    execution::set_lock_file_open_fault(EACCES);

    // Missing and not creatable: the mutex alone, while no service could rely on the file.
    auto held = execution::acquire_core_execution_lock();
    ASSERT_TRUE(held) << held.error().chained();
    EXPECT_FALSE(held->legacy_lock_held());
    held = base::fail("released");

    scm::ServiceRecord rec;
    rec.account = "LocalSystem";
    for (auto name : {kServiceName, kDevServiceName}) {
        ASSERT_TRUE(scm::register_service(name, rec));
        EXPECT_EQ(
            lock_error(),
            fmt::format("legacy core execution lock is unavailable while service {} is registered; "
                        "start or upgrade the service before Sidecar fallback",
                        name));
        ASSERT_TRUE(scm::unregister_service(name));
    }

    // Present but not openable is an error, not a mutex-only hold.
    std::ofstream(path).put('\n');
    auto denied = lock_error();
    EXPECT_TRUE(
        denied.starts_with("could not open or create legacy core execution lock " + path + ": "))
        << denied;
    execution::set_lock_file_open_fault(std::nullopt);
    EXPECT_EQ(lock_error(), "");
}

TEST(CoreExecutionLock, RunningCoreExecutableRefusesAndLeavesTheLockFree) {
    standin::Sandbox box;
    pid_t core = box.start_core_copy("Pelmar-Mihomo");
    EXPECT_EQ(lock_error(),
              fmt::format("process Pelmar-Mihomo (PID {}) is still running; refusing a second core",
                          core));
    box.stop_process(core);
    EXPECT_EQ(lock_error(), "");
}

TEST(LockWatch, ReleasedWhenTheCoreEnds) {
    standin::Sandbox box;
    pid_t child = box.start_core_copy("watched-core");
    auto lock = execution::acquire_core_execution_lock();
    ASSERT_TRUE(lock) << lock.error().chained();
    auto [tx, rx] = execution::release_channel(standin::runtime().executor());
    auto watch = execution::spawn_lock_watch(standin::runtime().executor(), std::move(*lock), child,
                                             std::move(rx));
    EXPECT_EQ(lock_error(), kBusy);
    EXPECT_FALSE(watch.finished());
    box.stop_process(child);
    block_on(watch.wait());
    EXPECT_TRUE(watch.finished());
    EXPECT_EQ(lock_error(), "");
}

TEST(LockWatch, ReleaseValueEndsItWhileTheCoreRuns) {
    standin::Sandbox box;
    pid_t child = box.start_core_copy("watched-core");
    auto lock = execution::acquire_core_execution_lock();
    ASSERT_TRUE(lock);
    auto [tx, rx] = execution::release_channel(standin::runtime().executor());
    auto watch = execution::spawn_lock_watch(standin::runtime().executor(), std::move(*lock), child,
                                             std::move(rx));
    tx.send();
    block_on(watch.wait());
    EXPECT_EQ(::kill(child, 0), 0);
    EXPECT_EQ(lock_error(), "");
}

TEST(LockWatch, DroppedSenderKeepsTheLockUntilTheCoreEnds) {
    standin::Sandbox box;
    pid_t child = box.start_core_copy("watched-core");
    auto lock = execution::acquire_core_execution_lock();
    ASSERT_TRUE(lock);
    std::optional<execution::LockWatch> watch;
    {
        auto [tx, rx] = execution::release_channel(standin::runtime().executor());
        watch.emplace(execution::spawn_lock_watch(standin::runtime().executor(), std::move(*lock),
                                                  child, std::move(rx)));
    }
    EXPECT_EQ(lock_error(), kBusy);
    EXPECT_FALSE(watch->finished());
    box.stop_process(child);
    block_on(watch->wait());
    EXPECT_EQ(lock_error(), "");
}

// ---- the handoff check ----

std::string handoff() {
    auto r = block_on(execution::check_sidecar_handoff());
    return r ? std::string() : r.error().chained();
}

// The check gives the service one second. Where the service answers, the test's clock
// stands still, so a loaded machine cannot turn an answer into silence.
std::string handoff_answered() {
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    return handoff();
}

TEST(SidecarHandoff, CompatibleIdleServiceWithoutCoresAllowsIt) {
    standin::Sandbox box;
    standin::Service svc(box);
    EXPECT_EQ(handoff_answered(), "");
    auto inst = svc.requests().back();
    EXPECT_EQ(inst["path"], "/installation");
    EXPECT_EQ(inst["body"], "[]");
}

TEST(SidecarHandoff, BusyOrIncompatibleServiceRefusesBeforeAnyProcessScan) {
    standin::Sandbox box;
    standin::Service svc(box);
    pid_t leftover = box.start_core_copy("pelmar-mihomo");
    svc.control("POST", "/__standin/core-busy", true);
    EXPECT_EQ(handoff_answered(), "the service has an active or recovering core session");

    for (
        json version :
        {json::parse(
             R"({"build_version": "2.7.7", "protocol": {"epoch": 2, "revision": 4}, "min_client_revision": 5})"),
         json::parse(
             R"({"build_version": "2.7.7", "protocol": {"epoch": 2, "revision": 6}, "min_client_revision": 7})"),
         json::parse(
             R"({"build_version": "2.7.7", "protocol": {"epoch": 3, "revision": 6}, "min_client_revision": 1})")}) {
        svc.control("POST", "/__standin/version", version);
        EXPECT_EQ(handoff_answered(), "service upgrade is required before Sidecar handoff")
            << version.dump();
    }
    box.stop_process(leftover);
}

TEST(SidecarHandoff, LeftoverCoreRefusesEvenWithAnIdleService) {
    standin::Sandbox box;
    standin::Service svc(box);
    pid_t leftover = box.start_core_copy("pelmar-mihomo");
    EXPECT_EQ(handoff_answered(),
              fmt::format("process pelmar-mihomo (PID {}) is still running; refusing a second core",
                          leftover));
}

TEST(SidecarHandoff, WithoutAServiceTheProcessScanDecides) {
    standin::Sandbox box;
    EXPECT_EQ(handoff(), "");
    pid_t leftover = box.start_core_copy("pelmar-mihomo-alpha");
    EXPECT_EQ(
        handoff(),
        fmt::format("process pelmar-mihomo-alpha (PID {}) is still running; refusing a second core",
                    leftover));
}

TEST(SidecarHandoff, StoppedServiceAllowsIt) {
    standin::Sandbox box;
    standin::Service svc(box);
    svc.stop();  // marks itself stopped in the registry and closes its socket
    EXPECT_EQ(handoff(), "");
}

TEST(SidecarHandoff, RefusingServiceThatStillRunsBlocksIt) {
    standin::Sandbox box;
    standin::Service svc(box);
    svc.behave("/installation", {{"mode", "refuse"}, {"code", 5}, {"message", "no"}});
    EXPECT_EQ(handoff_answered(),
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
        standin::runtime().executor(), execution::check_sidecar_handoff(),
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
