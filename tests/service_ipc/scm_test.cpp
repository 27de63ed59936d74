#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service_ipc/protocol.hpp"
#include "service_ipc/scm.hpp"

namespace {

using namespace tarnwick_service_ipc;
namespace fs = std::filesystem;

class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tw-scm-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        reg_ = scm::Registry(dir_ + "/registry.json");
    }
    void TearDown() override { fs::remove_all(dir_); }
    void put(std::uint32_t state, std::uint32_t pid, std::optional<std::string> account,
             std::uint32_t uid = 0) {
        scm::ServiceRecord r;
        r.state = state;
        r.pid = pid;
        r.account = std::move(account);
        r.uid = uid;
        ASSERT_TRUE(reg_.register_service(kServiceName, r));
    }
    std::string dir_;
    scm::Registry reg_{""};
};

constexpr const char* kMismatch =
    "Windows named-pipe server does not match the registered LocalSystem service process";

// A pid that named a process which has ended.
std::uint32_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return static_cast<std::uint32_t>(child);
}

TEST_F(Registry, RegisteredServiceMustRunWithThePeersPidAccountAndUser) {
    // The registered process must exist: this one stands for the service.
    const auto self = static_cast<std::uint32_t>(::getpid());
    const auto peer = static_cast<pid_t>(self);
    struct Case {
        std::uint32_t state;
        std::uint32_t registered_pid;
        std::optional<std::string> account;
        std::uint32_t registered_uid;
        pid_t peer_pid;
        uid_t peer_uid;
        bool accepted;
    };
    const std::uint32_t ended = ended_pid();
    for (const auto& c : {
             Case{4, self, "LocalSystem", 0, peer, 0, true},
             Case{4, self, "NT AUTHORITY\\SYSTEM", 0, peer, 0, true},
             Case{4, self, "localSYSTEM", 5, peer, 5, true},
             Case{4, self, "LocalSystem", 0, 0, 0, false},         // pid 0
             Case{4, self, "LocalSystem", 0, peer + 1, 0, false},  // another process
             Case{2, self, "LocalSystem", 0, peer, 0, false},      // not Running
             Case{4, self, "NetworkService", 0, peer, 0, false},   // another account
             Case{4, self, std::nullopt, 0, peer, 0, false},       // no account
             Case{4, self, "LocalSystem", 0, peer, 1000, false},   // socket owned by another user
             // A crashed service's record still says running; its process has ended.
             Case{4, ended, "LocalSystem", 0, static_cast<pid_t>(ended), 0, false},
         }) {
        put(c.state, c.registered_pid, c.account, c.registered_uid);
        auto r = reg_.query_registered_service(c.peer_pid, c.peer_uid);
        EXPECT_EQ(r.has_value(), c.accepted) << c.state << " " << c.peer_pid << " " << c.peer_uid;
        if (!r) {
            EXPECT_EQ(r.error().chained(), kMismatch);
        }
    }
}

TEST_F(Registry, UnregisteredAndInvalidServices) {
    auto none = reg_.query_registered_service(1, 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "failed to query registered service tarnwick_service");
    EXPECT_TRUE(reg_.confirm_service_stopped());

    put(9, 1, "LocalSystem");
    auto invalid = reg_.query_registered_service(1, 0);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().chained(),
              "failed to query status for service tarnwick_service: invalid service status value: "
              "invalid unsigned "
              "integer for the target type: 9");
    EXPECT_EQ(reg_.confirm_service_stopped().error().message(), "invalid service status value");

    std::ofstream(dir_ + "/registry.json") << "{not json";
    auto broken = reg_.confirm_service_stopped();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "cannot confirm that the service has stopped");
    EXPECT_EQ(reg_.query_registered_service(1, 0).error().message(),
              "failed to connect to the Windows Service Control Manager");
}

TEST_F(Registry, OnlyAStoppedServiceAllowsASidecar) {
    put(1, 0, "LocalSystem");
    EXPECT_TRUE(reg_.confirm_service_stopped());
    for (auto [state, name] :
         {std::pair{3u, "StopPending"}, std::pair{4u, "Running"}, std::pair{7u, "Paused"}}) {
        put(state, static_cast<std::uint32_t>(::getpid()), "LocalSystem");
        auto r = reg_.confirm_service_stopped();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  fmt::format("service is {}; Sidecar fallback requires a stopped service", name));
    }
    // A running record whose process has ended is a crashed service: stopped.
    put(4u, ended_pid(), "LocalSystem");
    EXPECT_TRUE(reg_.confirm_service_stopped());
    ASSERT_TRUE(reg_.unregister_service(kServiceName));
    EXPECT_TRUE(reg_.confirm_service_stopped());
}

class FakeProcesses : public scm::ProcessSource {
  public:
    std::vector<scm::ProcessEntry> list;
    bool fail_snapshot = false;
    std::optional<std::size_t> fail_after;

    base::Result<std::unique_ptr<scm::ProcessWalk>> snapshot() override {
        if (fail_snapshot)
            return std::unexpected(
                base::os_error("cannot inspect existing core processes", EMFILE));
        struct Walk : scm::ProcessWalk {
            FakeProcesses* f;
            std::size_t i = 0;
            base::Result<std::optional<scm::ProcessEntry>> next() override {
                if (f->fail_after && i == *f->fail_after)
                    return std::unexpected(
                        base::os_error("core process enumeration did not complete", EIO));
                if (i >= f->list.size()) return std::optional<scm::ProcessEntry>{};
                return std::optional<scm::ProcessEntry>{f->list[i++]};
            }
        };
        auto w = std::make_unique<Walk>();
        w->f = this;
        return std::unique_ptr<scm::ProcessWalk>(std::move(w));
    }
};

TEST(CoreProcesses, NamesMatchExactlyIgnoringLetterCase) {
    FakeProcesses f;
    f.list = {{10, 1, "bash"},
              {11, 1, "xpelmar-mihomo"},
              {12, 1, "pelmar-mihomo-beta"},
              {13, 1, "tarnwick-service"}};
    EXPECT_TRUE(scm::inspect_core_processes(f, false));
    auto svc = scm::inspect_core_processes(f, true);
    ASSERT_FALSE(svc);
    EXPECT_EQ(svc.error().message(),
              "process tarnwick-service (PID 13) is still running; refusing a second core");

    f.list.push_back({20, 1, "PELMAR-MIHOMO-Alpha"});
    f.list.push_back({21, 1, "pelmar-mihomo"});
    auto first = scm::inspect_core_processes(f, false);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(),
              "process PELMAR-MIHOMO-Alpha (PID 20) is still running; refusing a second core");
}

TEST(CoreProcesses, OnlyCoresOfTheOwnerAndOfThisUserCount) {
    FakeProcesses f;
    const uid_t self = ::getuid();
    const uid_t other = self + 1000;
    f.list = {{30, 1, "pelmar-mihomo", other}, {31, 1, "tarnwick-service", other}};
    // Another account's core and service block nothing of this user.
    EXPECT_TRUE(scm::inspect_core_processes(f, false));
    EXPECT_TRUE(scm::inspect_core_processes(f, true));
    // The service asking for that account sees its core, and says which one.
    auto owner = scm::inspect_core_processes(f, false, other);
    ASSERT_FALSE(owner);
    EXPECT_EQ(owner.error().message(),
              "process pelmar-mihomo (PID 30) is still running; refusing a second core");
    const auto* found = owner.error().context("outer").find_tag<scm::RunningCore>();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->pid, 30);
    EXPECT_EQ(found->exe_name, "pelmar-mihomo");
    EXPECT_EQ(found->uid, other);
    // This user's own core counts whoever the owner is.
    f.list.push_back({32, 1, "pelmar-mihomo-alpha", self});
    for (uid_t asked : {self, other + 1}) {
        auto mine = scm::inspect_core_processes(f, false, asked);
        ASSERT_FALSE(mine);
        EXPECT_EQ(mine.error().message(),
                  "process pelmar-mihomo-alpha (PID 32) is still running; refusing a second core");
    }
}

TEST(CoreProcesses, UnreadableListsAreErrors) {
    FakeProcesses f;
    f.fail_snapshot = true;
    EXPECT_EQ(scm::inspect_core_processes(f, false).error().message(),
              "cannot inspect existing core processes");
    f.fail_snapshot = false;
    f.list = {{10, 1, "bash"}};
    f.fail_after = 1;
    auto walk = scm::inspect_core_processes(f, false);
    ASSERT_FALSE(walk);
    EXPECT_EQ(walk.error().message(), "core process enumeration did not complete");
    EXPECT_NE(walk.error().cause(), nullptr);
}

TEST(CoreProcesses, ProcWalkSeesThisProcess) {
    auto walk = scm::proc_process_source().snapshot();
    ASSERT_TRUE(walk);
    bool found = false;
    for (;;) {
        auto e = (*walk)->next();
        ASSERT_TRUE(e);
        if (!*e) break;
        if ((*e)->pid == ::getpid()) {
            found = true;
            EXPECT_EQ((*e)->exe_name, "test_service_ipc");
            EXPECT_EQ((*e)->ppid, ::getppid());
            EXPECT_EQ((*e)->uid, ::getuid());
        }
    }
    EXPECT_TRUE(found);
}

// Two generations below this process, an executable named like the core: the ancestry a
// scoped walk follows. Waits for the exec itself (its close-on-exec pipe closing).
class CoreGrandchild {
  public:
    CoreGrandchild() {
        char tmpl[] = "/tmp/tw-scm-core-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        const fs::path exe = fs::path(dir_) / "pelmar-mihomo";
        fs::copy_file("/bin/sleep", exe);
        int report[2], exec_ack[2];
        if (::pipe(report) != 0 || ::pipe2(exec_ack, O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            const pid_t g = ::fork();
            if (g == 0) {
                ::execl(exe.c_str(), "pelmar-mihomo", "60", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(exec_ack[1]);
            (void)::write(report[1], &g, sizeof g);
            // Reaps the core when it is killed, so no zombie outlives the test.
            ::waitpid(g, nullptr, 0);
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(exec_ack[1]);
        if (::read(report[0], &grandchild_, sizeof grandchild_) != sizeof grandchild_)
            grandchild_ = -1;
        char c;
        while (::read(exec_ack[0], &c, 1) > 0) {
        }
        ::close(report[0]);
        ::close(exec_ack[0]);
    }
    ~CoreGrandchild() {
        if (grandchild_ > 0) ::kill(grandchild_, SIGKILL);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
        fs::remove_all(dir_);
    }
    pid_t child() const { return child_; }
    pid_t grandchild() const { return grandchild_; }

  private:
    std::string dir_;
    pid_t child_ = -1;
    pid_t grandchild_ = -1;
};

TEST(CoreProcesses, NamedWalksReadTheWholeEntryOfWhatTheyKeep) {
    CoreGrandchild core;
    ASSERT_GT(core.grandchild(), 0);
    auto named = scm::proc_process_source().snapshot_named([](std::string_view name) {
        return name == "pelmar-mihomo" || name == "test_service_ipc";
    });
    ASSERT_TRUE(named);
    std::map<pid_t, scm::ProcessEntry> kept;
    for (;;) {
        auto e = (*named)->next();
        ASSERT_TRUE(e);
        if (!*e) break;
        EXPECT_TRUE((*e)->exe_name == "pelmar-mihomo" || (*e)->exe_name == "test_service_ipc")
            << (*e)->exe_name;
        kept[(*e)->pid] = **e;
    }
    ASSERT_TRUE(kept.contains(::getpid()));
    EXPECT_EQ(kept[::getpid()].ppid, ::getppid());
    EXPECT_EQ(kept[::getpid()].uid, ::getuid());
    ASSERT_TRUE(kept.contains(core.grandchild()));
    EXPECT_EQ(kept[core.grandchild()].ppid, core.child());
    EXPECT_EQ(kept[core.grandchild()].uid, ::getuid());
}

TEST(CoreProcesses, ScopedChecksSeeCoresBelowTheirRootOnly) {
    CoreGrandchild core;
    ASSERT_GT(core.grandchild(), 0);
    const std::string refusal =
        fmt::format("process pelmar-mihomo (PID {}) is still running; refusing a second core",
                    core.grandchild());
    // This process and the intermediate one are ancestors; the core itself has no children.
    for (pid_t root : {::getpid(), core.child()}) {
        scm::SubtreeProcessSource below(root);
        auto seen = scm::inspect_core_processes(below, false);
        ASSERT_FALSE(seen) << "root " << root;
        EXPECT_EQ(seen.error().message(), refusal);
    }
    scm::SubtreeProcessSource none(core.grandchild());
    EXPECT_TRUE(scm::inspect_core_processes(none, false));
    // The whole scoped list agrees with the named one.
    scm::SubtreeProcessSource mine(::getpid());
    auto all = mine.snapshot();
    ASSERT_TRUE(all);
    bool listed = false;
    for (;;) {
        auto e = (*all)->next();
        ASSERT_TRUE(e);
        if (!*e) break;
        listed = listed || (*e)->pid == core.grandchild();
    }
    EXPECT_TRUE(listed);
}

}  // namespace
