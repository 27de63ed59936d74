#include "service_ipc/execution.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/on_strand.hpp"
#include "base/runtime.hpp"
#include "service_ipc/client.hpp"
#include "service_ipc/protocol.hpp"
#include "service_ipc/scm.hpp"

namespace tarnwick_service_ipc::execution {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The account's home directory from the user database; empty when it has none.
std::string account_home(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::string buf(16384, '\0');
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

}  // namespace

std::string coordination_dir(const Places& places, uid_t uid) {
    if (places.coordination)
        return fmt::format("{}/tarnwick-{}", *places.coordination, static_cast<unsigned long>(uid));
    const std::string run = fmt::format("/run/user/{}", static_cast<unsigned long>(uid));
    struct stat st {};
    if (::lstat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
        (st.st_mode & 022) == 0)
        return run + "/tarnwick";
    // Never a shared place such as /tmp, where another account could make the directory
    // first and so keep this user's core from starting.
    if (uid == ::getuid() && places.own_fallback) return *places.own_fallback;
    const std::string home = account_home(uid);
    if (home.empty()) return {};
    return fmt::format("{}/{}", home, kDefaultFallbackDir);
}

std::string coordination_dir(const Places& places) {
    return coordination_dir(places, ::getuid());
}

std::string service_coordination_dir(const Places& places) {
    if (places.coordination) return *places.coordination;
    return "/run/tarnwick-service";
}

// ---- the lock-owner thread ----

struct Held {};
struct Busy {};
using Report = std::variant<Held, Busy, base::Error>;

struct OwnerState {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Report> report;
    bool taken = false;
    bool caller_gone = false;
    bool release = false;
    bool exited = false;
};

namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// One lock file: its directory, the account both must belong to, and whether the
// directory is a user's (kept 0700) or the service's (which others may read, never write).
struct LockPlace {
    std::string dir;
    std::string name;
    uid_t owner = 0;
    bool user_dir = true;
    std::optional<int> open_fault;
};

base::Error no_lock_dir(uid_t uid) {
    return base::Error(fmt::format(
        "no private directory for the core lock of user {}: neither /run/user/{} nor a home",
        static_cast<unsigned long>(uid), static_cast<unsigned long>(uid)));
}

base::Error not_private(const std::string& dir) {
    return base::Error(
        fmt::format("core lock directory {} is not a private directory of its user", dir));
}

// Opens the directory without following a link, creating it (for its owner) when missing.
base::Result<Fd> open_lock_dir(const LockPlace& place) {
    const bool created = ::mkdir(place.dir.c_str(), 0700) == 0;
    if (!created && errno != EEXIST)
        return std::unexpected(base::os_error(
            fmt::format("could not create core lock directory {}", place.dir), errno));
    Fd d(::open(place.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d.fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(not_private(place.dir));
        return std::unexpected(
            base::os_error(fmt::format("could not open core lock directory {}", place.dir), errno));
    }
    struct stat st {};
    if (::fstat(d.fd, &st) != 0)
        return std::unexpected(base::os_error("cannot read the coordination entry", errno));
    // The service makes a missing directory of a user's for that user.
    if (created && st.st_uid != place.owner &&
        ::fchown(d.fd, place.owner, static_cast<gid_t>(-1)) == 0)
        st.st_uid = place.owner;
    if (st.st_uid != place.owner) return std::unexpected(not_private(place.dir));
    if (place.user_dir) {
        if ((st.st_mode & 077) != 0 && ::fchmod(d.fd, 0700) != 0)
            return std::unexpected(base::os_error(
                fmt::format("could not restrict core lock directory {}", place.dir), errno));
    } else if ((st.st_mode & 022) != 0) {
        return std::unexpected(not_private(place.dir));
    }
    return d;
}

// Opens the lock file inside, never through a link; a file of another account is refused,
// as it could be held by someone who must not decide about this user's core.
base::Result<Fd> open_lock_file(const LockPlace& place, int dir) {
    const std::string path = place.dir + "/" + place.name;
    int open_errno = 0;
    bool created = false;
    Fd file;
    if (place.open_fault) {
        open_errno = *place.open_fault;
    } else {
        file.fd = ::openat(dir, place.name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        created = file.fd >= 0;
        if (!created && errno == EEXIST)
            file.fd =
                ::openat(dir, place.name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (file.fd < 0) open_errno = errno;
    }
    if (file.fd < 0) {
        if (open_errno == ELOOP || open_errno == EISDIR)
            return std::unexpected(base::Error("coordination entry is not a regular file"));
        return std::unexpected(base::os_error(
            fmt::format("could not open or create core execution lock {}", path), open_errno));
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return std::unexpected(base::os_error("cannot read the coordination entry", errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(base::Error("coordination entry is not a regular file"));
    if (created && st.st_uid != place.owner &&
        ::fchown(file.fd, place.owner, static_cast<gid_t>(-1)) == 0)
        st.st_uid = place.owner;
    if (st.st_uid != place.owner)
        return std::unexpected(
            base::Error(fmt::format("core execution lock {} belongs to another user", path)));
    if ((st.st_mode & 077) != 0 && ::fchmod(file.fd, 0600) != 0)
        return std::unexpected(
            base::os_error(fmt::format("could not restrict core execution lock {}", path), errno));
    return file;
}

// Hands the report over and waits until the caller took it; false when the caller is gone.
bool deliver(OwnerState& s, Report r) {
    std::unique_lock lock(s.m);
    s.report = std::move(r);
    s.cv.notify_all();
    s.cv.wait(lock, [&] { return s.taken || s.caller_gone; });
    return s.taken;
}

// Takes each lock in order; on any failure lets go of all taken before it reports.
Report take_locks(const std::vector<LockPlace>& places, std::vector<Fd>& held) {
    for (const auto& place : places) {
        if (place.dir.empty()) return no_lock_dir(place.owner);
        auto dir = open_lock_dir(place);
        if (!dir) return dir.error();
        auto file = open_lock_file(place, dir->fd);
        if (!file) return file.error();
        if (::flock(file->fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return Busy{};
            return base::os_error(
                fmt::format("could not reserve core execution lock {}/{}", place.dir, place.name),
                errno);
        }
        held.push_back(std::move(*file));
    }
    return Held{};
}

void run_lock_owner(std::shared_ptr<OwnerState> s, std::vector<LockPlace> places) {
    base::name_current_thread("core-execution-lock");
    std::vector<Fd> held;
    Report report = take_locks(places, held);
    if (!std::holds_alternative<Held>(report)) held.clear();
    if (deliver(*s, std::move(report)) && !held.empty()) {
        std::unique_lock lock(s->m);
        s->cv.wait(lock, [&] { return s->release; });
    }
    // Closing the descriptors drops the locks.
    held.clear();
    std::lock_guard lock(s->m);
    s->exited = true;
    s->cv.notify_all();
}

base::Result<CoreExecutionLock> acquire(std::vector<LockPlace> places, uid_t owner,
                                        scm::ProcessSource& processes) {
    auto state = std::make_shared<OwnerState>();
    std::thread thread;
    try {
        thread = std::thread(run_lock_owner, state, std::move(places));
    } catch (const std::system_error& e) {
        return base::fail(base::Error("could not start core execution lock owner",
                                      base::Error(e.what(), e.code())));
    }

    Report report;
    {
        std::unique_lock lock(state->m);
        state->cv.wait(lock, [&] { return state->report.has_value() || state->exited; });
        if (!state->report) {
            state->caller_gone = true;
            lock.unlock();
            thread.join();
            return base::fail("core execution lock owner exited before reporting readiness");
        }
        report = std::move(*state->report);
        state->taken = true;
        state->cv.notify_all();
    }
    if (!std::holds_alternative<Held>(report)) {
        thread.join();
        if (std::holds_alternative<Busy>(report))
            return base::fail("another Service or Sidecar owns core execution");
        return base::fail(std::get<base::Error>(std::move(report)));
    }
    CoreExecutionLock guard(state, std::move(thread));
    if (auto ok = scm::inspect_core_processes(processes, false, owner); !ok)
        return std::unexpected(ok.error());
    return guard;
}

LockPlace user_lock(const Places& places, uid_t uid) {
    return LockPlace{coordination_dir(places, uid), std::string(kLockFileName), uid, true,
                     places.lock_open_fault};
}

}  // namespace

CoreExecutionLock::CoreExecutionLock(std::shared_ptr<OwnerState> state, std::thread owner)
    : state_(std::move(state)), owner_(std::move(owner)) {}

CoreExecutionLock::CoreExecutionLock(CoreExecutionLock&& o) noexcept
    : state_(std::move(o.state_)), owner_(std::move(o.owner_)) {}

CoreExecutionLock& CoreExecutionLock::operator=(CoreExecutionLock&& o) noexcept {
    if (this != &o) {
        release();
        state_ = std::move(o.state_);
        owner_ = std::move(o.owner_);
    }
    return *this;
}

CoreExecutionLock::~CoreExecutionLock() {
    release();
}

void CoreExecutionLock::release() {
    if (state_) {
        std::lock_guard lock(state_->m);
        state_->release = true;
        state_->cv.notify_all();
    }
    if (owner_.joinable()) owner_.join();
    state_.reset();
}

base::Result<CoreExecutionLock> acquire_core_execution_lock(const Places& places) {
    return acquire({user_lock(places, ::getuid())}, ::getuid(), places.process_source());
}

base::Result<CoreExecutionLock> acquire_core_execution_lock_for(const Places& places, uid_t owner) {
    return acquire({LockPlace{service_coordination_dir(places), std::string(kServiceLockFileName),
                              ::geteuid(), false, places.lock_open_fault},
                    user_lock(places, owner)},
                   owner, places.process_source());
}

// ---- release one-shot and the lock-holding task ----

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct ReleaseState {
    explicit ReleaseState(asio::any_io_executor ex) : channel(ex, 1) {}
    Channel channel;
    std::atomic<bool> sent{false};
};

ReleaseSender::~ReleaseSender() {
    if (state_ && !state_->sent.load()) state_->channel.close();
}

void ReleaseSender::send() {
    if (state_ && !state_->sent.exchange(true))
        state_->channel.try_send(boost::system::error_code{});
}

std::pair<ReleaseSender, ReleaseReceiver> release_channel(asio::any_io_executor ex) {
    auto s = std::make_shared<ReleaseState>(ex);
    return {ReleaseSender(s), ReleaseReceiver(s)};
}

struct WatchState {
    explicit WatchState(asio::any_io_executor ex) : done_channel(ex, 1) {}
    std::atomic<bool> done{false};
    Channel done_channel;
};

bool LockWatch::finished() const {
    return state_->done.load();
}

asio::awaitable<void> LockWatch::wait() {
    if (state_->done.load()) co_return;
    co_await state_->done_channel.async_receive(asio::as_tuple(asio::use_awaitable));
}

namespace {

// Whether the watched process has ended. A pidfd names the process itself, so a later
// process that reuses the id keeps nothing alive.
bool process_ended(int pidfd, pid_t pid) {
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

asio::awaitable<void> hold_lock(std::shared_ptr<CoreExecutionLock> lock, pid_t pid,
                                ReleaseReceiver release, std::shared_ptr<WatchState> watch) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool gone = pidfd < 0 && errno == ESRCH;
    bool one_shot_open = true;
    while (!gone && !process_ended(pidfd, pid)) {
        if (one_shot_open) {
            auto r = co_await (
                release.state_->channel.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                base::sleep_for(std::chrono::milliseconds(50)));
            if (r.index() == 0) {
                auto [ec] = std::get<0>(r);
                if (!ec) break;         // a release value
                one_shot_open = false;  // the sender went away without one
            }
        } else {
            co_await base::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    lock.reset();
    release.state_->channel.close();
    watch->done.store(true);
    watch->done_channel.close();
}

}  // namespace

LockWatch spawn_lock_watch(asio::any_io_executor ex, CoreExecutionLock lock, pid_t core_pid,
                           ReleaseReceiver release) {
    auto watch = std::make_shared<WatchState>(ex);
    auto held = std::make_shared<CoreExecutionLock>(std::move(lock));
    asio::co_spawn(asio::make_strand(ex), hold_lock(held, core_pid, std::move(release), watch),
                   asio::detached);
    return LockWatch(watch);
}

// ---- the handoff check ----

base::Status process_check_task(const Places& places, bool installation_unknown) {
    if (installation_unknown) {
        if (auto ok = scm::Registry(places.registry).confirm_service_stopped(); !ok) return ok;
    }
    return scm::inspect_core_processes(places.process_source(), false);
}

namespace {
asio::awaitable<base::Status> handoff_on_strand(Places places) {
    std::vector<ExpectedCore> none;
    auto r = co_await (client::inspect_installation(places, std::move(none)) ||
                       base::sleep_for(std::chrono::seconds(1)));
    bool unknown = true;
    if (r.index() == 0) {
        auto& status = std::get<0>(r);
        if (status) {
            if (!protocol_accepts_client(status->protocol))
                co_return base::fail("service upgrade is required before Sidecar handoff");
            if (status->core_busy)
                co_return base::fail("the service has an active or recovering core session");
            unknown = false;
        }
    }
    try {
        co_return co_await base::spawn_blocking(
            [&places, unknown] { return process_check_task(places, unknown); });
    } catch (const std::exception& e) {
        co_return base::fail(base::Error("core process inspection failed", base::Error(e.what())));
    } catch (...) {
        co_return base::fail(
            base::Error("core process inspection failed", base::Error("the task aborted")));
    }
}
}  // namespace

asio::awaitable<base::Status> check_sidecar_handoff(Places places) {
    // The deadline and the inspection race as separate tasks; a strand keeps them apart.
    co_return co_await base::serialized(handoff_on_strand(std::move(places)));
}

}  // namespace tarnwick_service_ipc::execution
