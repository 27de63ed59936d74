#include "logging/panic.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <thread>

#include "corvane/sink.hpp"
#include "logging/log.hpp"
#include "logging/pipeline.hpp"
#include "pipeline_state.hpp"

namespace logging {

namespace {
std::atomic<std::int64_t> g_pause_ms{100};
// Set by the first fault; a second one (the abort after a logged exception, a fault
// inside the hook) goes straight to the default handling.
std::atomic<bool> g_panicking{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void restore_default(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void on_terminate() {
    PanicInfo info;
    info.file = "<unknown>";
    if (auto ep = std::current_exception()) {
        try {
            std::rethrow_exception(ep);
        } catch (const Panic& p) {
            info.payload = std::string(p.what());
            info.file = source_path_of(p.where().file_name());
            info.line = p.where().line();
        } catch (const std::exception& e) {
            info.payload = std::string(e.what());
        } catch (const char* s) {
            info.payload = s;
        } catch (const std::string& s) {
            info.payload = s;
        } catch (...) {
        }
    }
    if (!g_panicking.exchange(true)) panic_hook(info);
    restore_default(SIGABRT);
    std::abort();
}

// The writer thread's death ends that thread only; the process goes on.
void on_writer_fault(std::string_view message) {
    PanicInfo info;
    info.payload = std::string(message);
    info.file = "<unknown>";
    panic_hook(info);
}

const char* signal_text(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "fatal signal: SIGSEGV";
        case SIGBUS:
            return "fatal signal: SIGBUS";
        case SIGFPE:
            return "fatal signal: SIGFPE";
        case SIGILL:
            return "fatal signal: SIGILL";
        case SIGABRT:
            return "fatal signal: SIGABRT";
        default:
            return "fatal signal";
    }
}

// A fatal-signal handler may neither allocate nor lock: the crashed thread can hold the
// allocator's lock or the log writer's. Everything it needs is prepared while that is still
// safe, and it writes its one line straight to the current log file with write(2); what the
// writer still buffers is lost with the process.
struct CrashTarget {
    char path[PATH_MAX];
    long utc_offset_s;  // the local offset when prepared; a later DST change is not followed
};
CrashTarget g_crash{};
std::atomic<bool> g_crash_ready{false};

void prepare_crash_target() {
    if (g_crash_ready.load(std::memory_order_acquire)) return;
    if (!detail::pipeline().app_log_dir.get()) return;
    std::string path = app_file_spec().current_path().string();
    if (path.size() >= sizeof g_crash.path) return;
    memcpy(g_crash.path, path.c_str(), path.size() + 1);
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    g_crash.utc_offset_s = tm.tm_gmtoff;
    g_crash_ready.store(true, std::memory_order_release);
}

class FixedLine {
  public:
    void put(std::string_view s) {
        std::size_t n = std::min(s.size(), sizeof buf_ - len_);
        memcpy(buf_ + len_, s.data(), n);
        len_ += n;
    }
    void number(std::int64_t v, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0 && n < static_cast<int>(sizeof digits));
        while (n < width && n < static_cast<int>(sizeof digits)) digits[n++] = '0';
        while (n > 0) put({&digits[--n], 1});
    }
    std::string_view text() const { return {buf_, len_}; }

  private:
    char buf_[512];
    std::size_t len_ = 0;
};

// "[%Y-%m-%d %H:%M:%S.mmm] " of the local time, the file line's own prefix, from arithmetic
// alone: localtime_r may take the time-zone lock.
void put_time_prefix(FixedLine& line, long utc_offset_s) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::int64_t secs = static_cast<std::int64_t>(ts.tv_sec) + utc_offset_s;
    std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    std::int64_t of_day = secs - days * 86400;
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    line.put("[");
    line.number(year, 4);
    line.put("-");
    line.number(month, 2);
    line.put("-");
    line.number(day, 2);
    line.put(" ");
    line.number(of_day / 3600, 2);
    line.put(":");
    line.number(of_day / 60 % 60, 2);
    line.put(":");
    line.number(of_day % 60, 2);
    line.put(".");
    line.number(ts.tv_nsec / 1000000, 3);
    line.put("] ");
}

void write_crash_line(int sig) {
    if (!g_crash_ready.load(std::memory_order_acquire) || !level_passes(Level::Error)) return;
    FixedLine line;
    put_time_prefix(line, g_crash.utc_offset_s);
    line.put("ERROR ");
    line.put(tag(LogCategory::System));
    line.put(" Panic occurred at <unknown>:0: ");
    line.put(signal_text(sig));
    line.put("\n");
    int fd = ::open(g_crash.path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string_view rest = line.text();
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

void on_fatal_signal(int sig) {
    restore_default(sig);
    if (!g_panicking.exchange(true)) {
        int saved = errno;
        write_crash_line(sig);
        errno = saved;
    }
    raise(sig);
}
}  // namespace

void set_panic_pause(std::chrono::milliseconds pause) {
    g_pause_ms.store(pause.count());
}

void panic_hook(const PanicInfo& info) {
    std::string_view message = "Unknown panic payload";
    if (const auto* s = std::get_if<const char*>(&info.payload))
        message = *s;
    else if (const auto* o = std::get_if<std::string>(&info.payload))
        message = *o;
    std::string location = fmt::format("{}:{}", info.file, info.line);
    if (level_passes(Level::Error) && enabled(Level::Error, "app")) {
        static const Callsite site(__FILE__, __LINE__, "tarnwick_logging");
        dispatch(
            Level::Error, "app", site,
            fmt::format("{} Panic occurred at {}: {}", LogCategory::System, location, message));
    }
    (void)detail::pipeline();
    flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(g_pause_ms.load()));
}

void install_panic_hook() {
    prepare_crash_target();
    std::set_terminate(&on_terminate);
    corvane::set_writer_fault_reporter(&on_writer_fault);
    // Handlers run on an alternate stack so a stack overflow can still be recorded.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    for (int sig : kFatalSignals) {
        struct sigaction sa {};
        sa.sa_handler = &on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK;
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace logging
