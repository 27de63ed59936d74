#include <fcntl.h>
#include <sys/wait.h>
#include <csignal>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <fmt/format.h>

#include "corvane/format.hpp"
#include "logging/panic.hpp"
#include "logging/pipeline.hpp"
#include "support/forked_child.hpp"
#include "support/scratch_dir.hpp"

namespace {

using tw_test::run_child;

// Sets logging up in the child; `install` decides whether the hook goes in.
void set_up(const tw_test::ScratchDir& home, bool install) {
    unsetenv(corvane::kFilterEnvVar);
    logging::LoggingConfig config;
    config.app_log_dir = home.path() / "logs";
    config.sidecar_log_dir = home.path() / "logs" / "sidecar";
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!logging::init(config, {devnull})) _exit(99);
    if (install) {
        logging::set_panic_pause(std::chrono::milliseconds(0));
        logging::install_panic_hook();
    }
}

// An uncaught exception on a thread ends the process through the terminate handler.
template <class F>
void die_on_thread(F f) {
    std::thread([f] { f(); }).join();
    _exit(98);  // not reached
}

constexpr int kPanicLine = __LINE__ + 2;  // the throw below
[[noreturn]] void raise_panic() {
    throw logging::Panic("boom");
}

std::string last_line(const tw_test::ScratchDir& home) {
    auto lines = tw_test::read_lines(home.path() / "logs" / "latest.log");
    return lines.empty() ? "" : lines.back().substr(26);
}

TEST(PanicHook, UncaughtPanicIsRecordedWithItsLocation) {
    tw_test::ScratchDir home;
    int status = run_child([&] {
        set_up(home, true);
        die_on_thread([] { raise_panic(); });
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_EQ(last_line(home), fmt::format("ERROR [System] Panic occurred at {}:{}: boom",
                                           logging::source_path_of(__FILE__), kPanicLine));
}

TEST(PanicHook, PayloadsAndSignals) {
    struct Case {
        const char* name;
        void (*die)();
        int signal;
        const char* text;
    } cases[] = {
        {"std::exception", [] { die_on_thread([] { throw std::runtime_error("bad state"); }); },
         SIGABRT, "ERROR [System] Panic occurred at <unknown>:0: bad state"},
        {"static text", [] { die_on_thread([] { throw "static text"; }); }, SIGABRT,
         "ERROR [System] Panic occurred at <unknown>:0: static text"},
        {"number", [] { die_on_thread([] { throw 42; }); }, SIGABRT,
         "ERROR [System] Panic occurred at <unknown>:0: Unknown panic payload"},
        {"segfault", [] { std::raise(SIGSEGV); }, SIGSEGV,
         "ERROR [System] Panic occurred at <unknown>:0: fatal signal: SIGSEGV"},
    };
    for (const auto& c : cases) {
        tw_test::ScratchDir home;
        int status = run_child([&] {
            set_up(home, true);
            c.die();
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
        EXPECT_EQ(last_line(home), c.text) << c.name;
    }
}

// The signal handler writes its line without the formatter; its time prefix must still read
// as the file's other lines do, in local time.
TEST(PanicHook, ASignalsLineCarriesTheLocalTimeOfTheCrash) {
    tw_test::ScratchDir home;
    auto stamp = [] {
        return corvane::format_local(std::chrono::system_clock::now(), "[%Y-%m-%d %H:%M:%S");
    };
    std::string before = stamp();
    int status = run_child([&] {
        set_up(home, true);
        std::raise(SIGBUS);
    });
    std::string after = stamp();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
    auto lines = tw_test::read_lines(home.path() / "logs" / "latest.log");
    ASSERT_FALSE(lines.empty());
    const std::string& line = lines.back();
    ASSERT_GE(line.size(), 26u) << line;
    EXPECT_TRUE(std::regex_match(line.substr(0, 26),
                                 std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )")))
        << line;
    std::string at = line.substr(0, 20);
    EXPECT_LE(before, at);
    EXPECT_LE(at, after);
    EXPECT_EQ(line.substr(26),
              "ERROR [System] Panic occurred at <unknown>:0: fatal signal: SIGBUS");
}

TEST(PanicHook, WithoutTheHookNothingReachesTheLog) {
    tw_test::ScratchDir home;
    int status = run_child([&] {
        set_up(home, false);
        die_on_thread([] { throw logging::Panic("unseen"); });
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(last_line(home), "");
}

TEST(PanicHook, CalledBeforeSetUpItStillFlushesAndReturns) {
    tw_test::expect_child_passes([] {
        logging::set_panic_pause(std::chrono::milliseconds(0));
        logging::panic_hook({std::string("early"), "a.cpp", 1});
        EXPECT_FALSE(logging::initialised());
    });
}

}  // namespace
