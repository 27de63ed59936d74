#include "service_ipc/execution.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <variant>

#include <fcntl.h>
#include <poll.h>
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
#include "base/runtime.hpp"
#include "service_ipc/client.hpp"
#include "service_ipc/protocol.hpp"
#include "service_ipc/scm.hpp"

namespace tarnwick_service_ipc::execution {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {
std::mutex g_mutex;
std::optional<std::string> g_dir;
std::optional<int> g_open_fault;
}  // namespace

std::string coordination_dir() {
    {
        std::lock_guard lock(g_mutex);
        if (g_dir) return *g_dir;
    }
    if (const char* d = std::getenv("TARNWICK_COORDINATION_DIR"); d != nullptr && *d != '\0')
        return d;
    return "/var/tmp";
}

void set_coordination_dir(std::optional<std::string> dir) {
    std::lock_guard lock(g_mutex);
    g_dir = std::move(dir);
}

void set_lock_file_open_fault(std::optional<int> errno_value) {
    std::lock_guard lock(g_mutex);
    g_open_fault = errno_value;
}

// ---- the lock-owner thread ----

struct Held {
    bool legacy_lock_held;
};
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
    bool legacy = false;
};

namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Hands the report over and waits until the caller took it; false when the caller is gone.
bool deliver(OwnerState& s, Report r) {
    std::unique_lock lock(s.m);
    s.report = std::move(r);
    s.cv.notify_all();
    s.cv.wait(lock, [&] { return s.taken || s.caller_gone; });
    return s.taken;
}

void run_lock_owner(std::shared_ptr<OwnerState> s, std::string mutex_path, std::string lock_path) {
    base::name_current_thread("core-execution-lock");
    auto finish = [&] {
        std::lock_guard lock(s->m);
        s->exited = true;
        s->cv.notify_all();
    };

    Fd mutex(::open(mutex_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (mutex.fd < 0) {
        deliver(*s, base::os_error(
                        fmt::format("could not open core execution mutex {}", kMutexName), errno));
        return finish();
    }
    // Every account takes the same object, whoever created it.
    ::fchmod(mutex.fd, 0666);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(mutex.fd, F_OFD_SETLK, &whole) != 0) {
        int e = errno;
        mutex.reset();
        if (e == EAGAIN || e == EACCES) {
            deliver(*s, Busy{});
        } else {
            deliver(*s, base::Error(fmt::format("could not reserve core execution mutex {}: {}",
                                                kMutexName, std::strerror(e))));
        }
        return finish();
    }

    // From here on, a failure lets go of the mutex before it is reported.
    bool legacy_held = true;
    Fd file;
    std::optional<base::Error> failure;
    int open_errno = 0;
    std::optional<int> fault;
    {
        std::lock_guard lock(g_mutex);
        fault = g_open_fault;
    }
    if (fault) {
        open_errno = *fault;
    } else {
        file.fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (file.fd < 0) open_errno = errno;
    }
    if (file.fd < 0) {
        struct stat st {};
        if (open_errno == ELOOP || open_errno == EISDIR) {
            failure = base::Error("coordination entry is not a regular file");
        } else if (open_errno == EACCES && ::lstat(lock_path.c_str(), &st) != 0 &&
                   errno == ENOENT) {
            legacy_held = false;  // this account may not create it: the mutex alone
        } else {
            failure = base::os_error(
                fmt::format("could not open or create legacy core execution lock {}", lock_path),
                open_errno);
        }
    } else {
        struct stat st {};
        struct stat lst {};
        if (::fstat(file.fd, &st) != 0) {
            failure = base::os_error("cannot read the coordination entry", errno);
        } else if (!S_ISREG(st.st_mode)) {
            failure = base::Error("coordination entry is not a regular file");
        } else if (::lstat(lock_path.c_str(), &lst) != 0) {
            failure = base::os_error("cannot read the coordination entry", errno);
        } else if (S_ISLNK(lst.st_mode) || lst.st_ino != st.st_ino) {
            failure = base::Error("coordination entry is not a regular file");
        } else if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            if (e == EWOULDBLOCK) {
                file.reset();
                mutex.reset();
                deliver(*s, Busy{});
                return finish();
            }
            failure = base::os_error(
                fmt::format("could not reserve legacy core execution lock {}", lock_path), e);
        }
    }
    if (failure) {
        file.reset();
        mutex.reset();
        deliver(*s, std::move(*failure));
        return finish();
    }

    if (deliver(*s, Held{legacy_held})) {
        std::unique_lock lock(s->m);
        s->cv.wait(lock, [&] { return s->release; });
    }
    // Closing the descriptors drops both locks.
    file.reset();
    mutex.reset();
    finish();
}

base::Status registered_service_check() {
    for (auto name : {kServiceName, kDevServiceName}) {
        auto rec = scm::open_service(name);
        if (!rec)
            return base::fail(rec.error().context(
                "cannot rule out a registered service using the legacy core execution lock"));
        if (*rec)
            return base::failf(
                "legacy core execution lock is unavailable while service {} is registered; start "
                "or upgrade the "
                "service before Sidecar fallback",
                name);
    }
    return {};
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

bool CoreExecutionLock::legacy_lock_held() const {
    return state_ && state_->legacy;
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

base::Result<CoreExecutionLock> acquire_core_execution_lock() {
    std::string dir = coordination_dir();
    std::string lock_path = dir + "/" + std::string(kLockFileName);
    std::string mutex_path = dir + "/tarnwick-service.core-execution.mutex";

    auto state = std::make_shared<OwnerState>();
    std::thread owner;
    try {
        owner = std::thread(run_lock_owner, state, mutex_path, lock_path);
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
            owner.join();
            return base::fail("core execution lock owner exited before reporting readiness");
        }
        report = std::move(*state->report);
        state->taken = true;
        state->cv.notify_all();
    }
    if (!std::holds_alternative<Held>(report)) {
        owner.join();
        if (std::holds_alternative<Busy>(report))
            return base::fail("another Service or Sidecar owns core execution");
        return base::fail(std::get<base::Error>(std::move(report)));
    }
    state->legacy = std::get<Held>(report).legacy_lock_held;
    CoreExecutionLock guard(state, std::move(owner));
    if (!guard.legacy_lock_held()) {
        if (auto ok = registered_service_check(); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = scm::inspect_core_processes(false); !ok) return std::unexpected(ok.error());
    return guard;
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

base::Status process_check_task(bool installation_unknown) {
    if (installation_unknown) {
        if (auto ok = scm::confirm_service_stopped(); !ok) return ok;
    }
    return scm::inspect_core_processes(false);
}

namespace {
asio::awaitable<base::Status> handoff_on_strand() {
    std::vector<ExpectedCore> none;
    auto r = co_await (client::inspect_installation(std::move(none)) ||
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
        co_return co_await base::spawn_blocking([unknown] { return process_check_task(unknown); });
    } catch (const std::exception& e) {
        co_return base::fail(base::Error("core process inspection failed", base::Error(e.what())));
    } catch (...) {
        co_return base::fail(
            base::Error("core process inspection failed", base::Error("the task aborted")));
    }
}
}  // namespace

asio::awaitable<base::Status> check_sidecar_handoff() {
    // The deadline and the inspection race as separate tasks; a strand keeps them apart.
    auto ex = co_await asio::this_coro::executor;
    co_return co_await asio::co_spawn(asio::make_strand(ex), handoff_on_strand(),
                                      asio::use_awaitable);
}

}  // namespace tarnwick_service_ipc::execution
