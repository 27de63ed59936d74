#include "platform/process_sidecar.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "draft/notify.hpp"
#include "platform/descriptors.hpp"

extern char** environ;

namespace platform::sidecar {

namespace asio = boost::asio;

namespace {

// Process groups of children not yet reaped; ended at exit. Process-wide: the children
// are the process's, and the exit handler reaches them all. Never destroyed: a watcher may
// still reap and notify while the exit destroys the static objects.
std::mutex& g_groups_mutex = *new std::mutex();
std::condition_variable& g_groups_gone = *new std::condition_variable();
std::set<pid_t>& live_groups() {
    static auto* groups = new std::set<pid_t>();
    return *groups;
}

void end_guardian();

void stop_groups_at_exit() {
    terminate_all_children();
    kill_children_after(kExitGrace);
    end_guardian();
}

// What the guardian hears: a group to watch, with its leader's start time so that a later
// process under the same id is never taken for it, or (start 0) a group that has gone.
struct GuardNote {
    std::int32_t group = 0;
    std::uint64_t start = 0;
};

struct Look {
    std::uint64_t start = 0;  // 0: no such process
    bool ended = true;        // gone, or a zombie
    pid_t parent = 0;
};

// Fields 3, 4 and 22 of /proc/<pid>/stat. Async-signal-safe: the guardian is a fork of a
// threaded process and may call nothing else.
Look look_at(pid_t pid) {
    char path[40] = "/proc/";
    char digits[16];
    int n = 0;
    for (auto v = static_cast<unsigned long>(pid); n == 0 || v != 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    int at = 6;
    while (n > 0) path[at++] = digits[--n];
    for (const char* tail = "/stat"; *tail != '\0'; ++tail) path[at++] = *tail;
    path[at] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[1024];
    const ssize_t got = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (got <= 0) return {};
    // The name may hold anything, so the fields start after its last ')'.
    const char* p = nullptr;
    for (ssize_t i = 0; i < got; ++i)
        if (buf[i] == ')') p = buf + i;
    const char* end = buf + got;
    if (p == nullptr || end - p < 4) return {};
    auto skip_fields = [&](int count) {
        for (; p < end && count > 0; ++p)
            if (*p == ' ') --count;
    };
    auto number = [&] {
        std::uint64_t value = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            value = value * 10 + static_cast<unsigned>(*p - '0');
        return value;
    };
    p += 2;
    Look look;
    look.ended = *p == 'Z' || *p == 'X';
    skip_fields(1);
    look.parent = static_cast<pid_t>(number());
    skip_fields(18);
    look.start = number();
    return look;
}

// The guardian's whole life: it learns the groups while the application lives, and once
// the application has gone (its socket closes) gives their leaders, which the kernel sent
// SIGTERM, the grace to end and kills the groups of those still there.
[[noreturn]] void guard_groups(int in) {
    constexpr int kMaxGroups = 256;
    GuardNote watched[kMaxGroups];
    int count = 0;
    for (;;) {
        GuardNote note;
        const ssize_t got = ::recv(in, &note, sizeof note, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof note)) break;
        if (note.start != 0) {
            if (count < kMaxGroups) watched[count++] = note;
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (watched[i].group != note.group) continue;
            watched[i] = watched[--count];
            break;
        }
    }
    timespec began{};
    ::clock_gettime(CLOCK_MONOTONIC, &began);
    for (;;) {
        bool waiting = false;
        for (int i = 0; i < count; ++i) {
            const Look look = look_at(watched[i].group);
            waiting |= look.start == watched[i].start && !look.ended;
        }
        if (!waiting) ::_exit(0);
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - began.tv_sec >= kExitGrace.count()) break;
        ::poll(nullptr, 0, 20);
    }
    for (int i = 0; i < count; ++i) {
        if (look_at(watched[i].group).start == watched[i].start) ::kill(-watched[i].group, SIGKILL);
    }
    ::_exit(0);
}

// The writing end of the guardian's socket (-1 when it could not be started) and its pid.
std::atomic<int> g_guardian{-1};
std::atomic<pid_t> g_guardian_pid{-1};
// Held from reading the descriptor to the end of its send, and around its close: a watcher
// that reaps a child at exit must not send to the number once it is closed and maybe reused.
std::mutex g_guardian_mutex;

void tell_guardian(pid_t group, std::uint64_t start) {
    std::lock_guard lock(g_guardian_mutex);
    const int fd = g_guardian.load();
    if (fd < 0) return;
    GuardNote note{static_cast<std::int32_t>(group), start};
    // Never blocks, never raises SIGPIPE: a guardian that has gone costs only its bound.
    [[maybe_unused]] auto sent = ::send(fd, &note, sizeof note, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Forked (not executed) from the launcher thread before any child. Its own process group,
// so what ends the application's group leaves it to do its work.
void start_guardian() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_NAME, "tarnwick-guard");
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
        if (pair[0] != 0) ::dup2(pair[0], 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Nothing of the application stays open here: no lock it holds, no socket it serves.
        descriptors::close_from(3);
        guard_groups(0);
    }
    ::close(pair[0]);
    if (pid < 0) {
        ::close(pair[1]);
        return;
    }
    g_guardian_pid.store(pid);
    g_guardian.store(pair[1]);
}

// At a normal exit, after the children: the guardian finds nothing left to wait for and
// ends, so no process of ours outlives the application.
void end_guardian() {
    {
        std::lock_guard lock(g_guardian_mutex);
        const int fd = g_guardian.exchange(-1);
        if (fd < 0) return;
        ::close(fd);
    }
    const pid_t pid = g_guardian_pid.load();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The one thread that forks. It must outlive every child: the kernel sends the death
// signal when the forking thread ends, not the process.
class Forker {
  public:
    static Forker& instance() {
        static auto* f = new Forker();
        return *f;
    }
    template <class F>
    auto run(F f) -> std::invoke_result_t<F> {
        std::packaged_task<std::invoke_result_t<F>()> task(std::move(f));
        auto fut = task.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.emplace_back([t = std::move(task)]() mutable { t(); });
        }
        cv_.notify_one();
        return fut.get();
    }

  private:
    Forker() {
        std::atexit(stop_groups_at_exit);
        std::thread([this] { loop(); }).detach();
    }
    void loop() {
        start_guardian();
        for (;;) {
            std::move_only_function<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::move_only_function<void()>> jobs_;
};

std::string errno_text(int e) {
    return std::strerror(e);
}

}  // namespace

struct EventReceiver::State {
    std::mutex mutex;
    std::deque<Event> events;
    bool closed = false;
    draft::Notify notify;

    void push(Event e) {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        }
        notify.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        notify.notify_one();
    }
};

asio::awaitable<std::optional<Event>> EventReceiver::next() {
    for (;;) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->events.empty()) {
                Event e = std::move(state_->events.front());
                state_->events.pop_front();
                co_return e;
            }
            if (state_->closed) co_return std::nullopt;
        }
        co_await state_->notify.async_wait(asio::use_awaitable);
    }
}

struct Child::State {
    pid_t pid = -1;
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool reaped = false;
};

pid_t Child::pid() const {
    return state_->pid;
}

bool Child::reaped() const {
    std::lock_guard lock(state_->mutex);
    return state_->reaped;
}

base::Status Child::kill() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->reaped) return {};
        if (::kill(-state_->pid, SIGKILL) != 0 && errno != ESRCH) {
            return base::fail(
                base::os_error(fmt::format("failed to kill process {}", state_->pid), errno));
        }
    }
    // A killed process is reaped within moments; the bound only guards against a stuck
    // watcher.
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_for(lock, std::chrono::seconds(5), [&] { return state_->reaped; })) {
        return base::failf("process {} was not reaped after the kill", state_->pid);
    }
    return {};
}

base::Result<bool> Child::terminate() {
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return false;
    if (::kill(-state_->pid, SIGTERM) != 0 && errno != ESRCH)
        return base::fail(base::os_error(
            fmt::format("failed to send SIGTERM to process {}", state_->pid), errno));
    return true;
}

base::Status Child::end(std::chrono::nanoseconds grace) {
    auto asked = terminate();
    if (asked && !*asked) return {};
    if (asked) {
        std::unique_lock lock(state_->mutex);
        if (state_->cv.wait_for(lock, grace, [&] { return state_->reaped; })) return {};
    }
    return kill();
}

SearchDir executable_dir() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return base::fail(base::os_error("failed to locate the application executable", ec));
    return exe.parent_path();
}

base::Result<Command> command_for(const SearchDir& dir, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
        return base::failf("invalid sidecar name {:?}", std::string(name));
    }
    if (!dir) return std::unexpected(dir.error());
    fs::path program = *dir / std::string(name);
    if (::access(program.c_str(), X_OK) != 0) {
        return base::fail(base::os_error(
            fmt::format("sidecar {} not found at {}", name, program.string()), errno));
    }
    return Command{std::string(name), program, {}, {}};
}

namespace {

void watch(pid_t pid, int out_fd, int err_fd, std::shared_ptr<EventReceiver::State> events,
           std::shared_ptr<Child::State> child) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open = 2;
    char buf[8192];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            events->push(Event{Event::Kind::Error, "poll failed: " + errno_text(errno), {}, {}});
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                events->push(Event{i == 0 ? Event::Kind::Stdout : Event::Kind::Stderr,
                                   std::string(buf, static_cast<std::size_t>(n)),
                                   {},
                                   {}});
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    // Wait without reaping first: a zombie keeps its process group id, so a kill that
    // checks `reaped` under the lock can never hit a reused group.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    int status = 0;
    {
        std::lock_guard lock(child->mutex);
        // Out of the live groups while it is still a zombie: the exit's signals then never
        // reach a group that has been reaped.
        {
            std::lock_guard groups(g_groups_mutex);
            live_groups().erase(pid);
        }
        tell_guardian(pid, 0);
        g_groups_gone.notify_all();
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        child->reaped = true;
    }
    Event end{Event::Kind::Terminated, {}, {}, {}};
    if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    child->cv.notify_all();
    events->push(std::move(end));
    events->close();
}

struct ForkResult {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    int exec_errno = 0;
    int fork_errno = 0;
};

ForkResult fork_exec(const Command& command) {
    std::vector<std::string> argv_s;
    argv_s.push_back(command.program.string());
    argv_s.insert(argv_s.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_s;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry = *e;
        auto eq = entry.find('=');
        bool replaced = false;
        for (auto& [k, v] : command.env) {
            if (entry.substr(0, eq) == k) replaced = true;
        }
        if (!replaced) env_s.emplace_back(entry);
    }
    for (auto& [k, v] : command.env) env_s.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    ForkResult r;
    int out[2], err[2], status[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        r.fork_errno = errno;
        return r;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        r.fork_errno = errno;
        ::close(out[0]);
        ::close(out[1]);
        return r;
    }
    if (::pipe2(status, O_CLOEXEC) != 0) {
        r.fork_errno = errno;
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        return r;
    }
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        // SIGTERM, so that a core undoes its routes even when the application is killed; the
        // guardian kills it after the grace.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        // Nothing of the application beyond the three standard streams reaches the core,
        // whoever opened it and however; the status pipe still closes only at exec.
        descriptors::close_on_exec_from(3);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        int e = errno;
        [[maybe_unused]] auto w = ::write(status[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(status[1]);
    if (pid < 0) {
        r.fork_errno = errno;
        for (int fd : {out[0], err[0], status[0]}) ::close(fd);
        return r;
    }
    // Also from this side: the group must exist before anyone signals it.
    ::setpgid(pid, pid);
    int e = 0;
    ssize_t n;
    while ((n = ::read(status[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    r.pid = pid;
    r.out = out[0];
    r.err = err[0];
    if (n == static_cast<ssize_t>(sizeof e)) r.exec_errno = e;
    return r;
}

}  // namespace

base::Result<Spawned> spawn(const Command& command) {
    ForkResult r = Forker::instance().run([&] {
        auto res = fork_exec(command);
        if (res.pid > 0 && res.exec_errno == 0) {
            std::lock_guard lock(g_groups_mutex);
            live_groups().insert(res.pid);
            // Not reaped before the watcher starts, so this is the child's own start time.
            tell_guardian(res.pid, look_at(res.pid).start);
        }
        return res;
    });
    if (r.fork_errno != 0) {
        return base::fail(base::os_error(
            fmt::format("failed to spawn {}", command.program.string()), r.fork_errno));
    }
    if (r.exec_errno != 0) {
        int status = 0;
        ::waitpid(r.pid, &status, 0);
        ::close(r.out);
        ::close(r.err);
        return base::fail(base::os_error(
            fmt::format("failed to execute {}", command.program.string()), r.exec_errno));
    }
    auto events = std::make_shared<EventReceiver::State>();
    auto child = std::make_shared<Child::State>();
    child->pid = r.pid;
    std::thread(watch, r.pid, r.out, r.err, events, child).detach();
    return Spawned{std::make_shared<Child>(child), std::make_shared<EventReceiver>(events)};
}

asio::awaitable<base::Result<Output>> run_to_end(Command command, std::chrono::nanoseconds limit) {
    auto spawned = spawn(command);
    if (!spawned) co_return std::unexpected(spawned.error());
    auto out = std::make_shared<Output>();
    auto events = spawned->events;
    auto collect = [events, out]() -> asio::awaitable<void> {
        while (auto e = co_await events->next()) {
            switch (e->kind) {
                case Event::Kind::Stdout:
                    out->out += e->bytes;
                    break;
                case Event::Kind::Stderr:
                    out->err += e->bytes;
                    break;
                case Event::Kind::Error:
                    break;
                case Event::Kind::Terminated:
                    out->code = e->code;
                    break;
            }
        }
    };
    using namespace asio::experimental::awaitable_operators;
    auto collecting = collect();
    auto result = co_await (std::move(collecting) || base::sleep_for(limit));
    if (result.index() == 1) {
        auto killed = spawned->child->kill();
        (void)killed;
        co_return base::failf("{} did not finish within {} ms", command.name,
                              std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    }
    co_return std::move(*out);
}

void terminate_all_children() {
    std::lock_guard lock(g_groups_mutex);
    for (pid_t g : live_groups()) ::kill(-g, SIGTERM);
}

void kill_children_after(std::chrono::nanoseconds grace) {
    std::unique_lock lock(g_groups_mutex);
    // The real clock: this runs at exit, when no runtime is left to sleep on.
    g_groups_gone.wait_for(lock, grace, [] { return live_groups().empty(); });
    for (pid_t g : live_groups()) ::kill(-g, SIGKILL);
}

namespace {

// Every child of this process that /proc shows, zombies included, each held by a descriptor
// that names that very process, never a later holder of its id.
std::vector<int> hold_children() {
    std::vector<int> held;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        pid_t pid = 0;
        const auto [at, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (err != std::errc() || at != name.data() + name.size()) continue;
        if (look_at(pid).parent != self) continue;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) continue;
        // Reaped and its id taken again before the descriptor was made: not ours.
        if (look_at(pid).parent != self) {
            ::close(fd);
            continue;
        }
        held.push_back(fd);
    }
    return held;
}

void signal_held(int fd, int sig) {
    ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
}

// Up to `limit` for the processes of `fds` not yet `ended` to end; marks those that do.
void wait_for_ends(const std::vector<int>& fds, std::vector<bool>& ended,
                   std::chrono::nanoseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<pollfd> waiting;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (ended[i]) continue;
            waiting.push_back({fds[i], POLLIN, 0});
            index.push_back(i);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (waiting.empty() || left.count() <= 0) return;
        if (::poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) < 0 &&
            errno != EINTR)
            return;
        for (std::size_t j = 0; j < waiting.size(); ++j)
            if (waiting[j].revents != 0) ended[index[j]] = true;
    }
}

// Children no group of ours stands for (an opener's launcher, a script): ended as the
// groups are, then reaped.
void end_other_children(std::chrono::nanoseconds grace) {
    const std::vector<int> fds = hold_children();
    std::vector<bool> ended(fds.size(), false);
    for (int fd : fds) signal_held(fd, SIGTERM);
    wait_for_ends(fds, ended, grace);
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (!ended[i]) signal_held(fds[i], SIGKILL);
    // As for a killed sidecar, the bound only guards against one stuck in the kernel.
    wait_for_ends(fds, ended, std::chrono::seconds(5));
    for (int fd : fds) {
        // One of our threads may have reaped it first; a zombie is reaped here.
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG);
        ::close(fd);
    }
}

}  // namespace

void end_children_before_exec() {
    stop_groups_at_exit();
    end_other_children(kExitGrace);
}

}  // namespace platform::sidecar
