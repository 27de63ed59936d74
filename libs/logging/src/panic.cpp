#include "logging/panic.hpp"

#include <signal.h>
#include <string.h>

#include <atomic>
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

void on_fatal_signal(int sig) {
    restore_default(sig);
    if (!g_panicking.exchange(true)) {
        PanicInfo info;
        info.payload = signal_text(sig);
        info.file = "<unknown>";
        panic_hook(info);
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
