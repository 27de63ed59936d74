#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "corvane/format.hpp"
#include "corvane/subscriber.hpp"
#include "corvane/thread_name.hpp"
#include "support/fake_wall_clock.hpp"

namespace {

using corvane::Level;
using tw_test::FakeWallClock;
using tw_test::kSampleMs;

std::string app_line(Level level, std::string_view text) {
    std::string out;
    corvane::Record r;
    r.level = level;
    r.text = text;
    EXPECT_TRUE(corvane::format_app_line(out, r));
    return out;
}

TEST(LineFormats, AppAndCoreLines) {
    FakeWallClock clock(kSampleMs);
    struct Case {
        Level level;
        const char* expected;
    } cases[] = {
        {Level::Error, "[2025-03-01 14:03:07.042] ERROR started"},
        {Level::Warn, "[2025-03-01 14:03:07.042] WARN started"},
        {Level::Info, "[2025-03-01 14:03:07.042] INFO started"},
        {Level::Debug, "[2025-03-01 14:03:07.042] DEBUG started"},
        {Level::Trace, "[2025-03-01 14:03:07.042] TRACE started"},
    };
    for (const auto& c : cases) EXPECT_EQ(app_line(c.level, "started"), c.expected);

    clock.set(kSampleMs - 42 + 7 - 3600000);  // an hour earlier, .007
    std::string core;
    corvane::Record r;
    r.level = Level::Error;
    r.text = "level=info msg=\"Start\"";
    ASSERT_TRUE(corvane::format_core_line(core, r));
    EXPECT_EQ(core, "[2025-03-01 13:03:07.007] level=info msg=\"Start\"");
    EXPECT_EQ(app_line(Level::Info, ""), "[2025-03-01 13:03:07.007] INFO ");
}

TEST(LineFormats, PrefixIsSharedWithinOneMillisecond) {
    FakeWallClock clock(kSampleMs);
    std::string first(corvane::line_time_prefix().text());
    std::string second(corvane::line_time_prefix().text());
    EXPECT_EQ(first, second);
    clock.advance(1);
    EXPECT_EQ(std::string(corvane::line_time_prefix().text()), "[2025-03-01 14:03:07.043] ");
}

void format_a_late_line() {
    corvane::Record r;
    r.level = Level::Info;
    r.text = "late";
    std::string out;
    (void)corvane::format_app_line(out, r);
    std::fprintf(stderr, "%s\n", out.c_str());
}

// The log writer is a detached thread: it can still be formatting lines while static
// objects are destroyed at exit. A handler registered before the first line runs after
// everything that line set up is destroyed.
TEST(LineFormatsDeathTest, ALineFormattedAfterStaticDestructionIsWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(format_a_late_line);
            format_a_late_line();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "INFO late\n\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\\.[0-9]{3}\\] INFO late");
}

TEST(LineFormats, ConsoleLine) {
    FakeWallClock clock(kSampleMs);
    struct Case {
        Level level;
        const char* file;
        std::optional<std::uint32_t> line;
        const char* expected;
    } cases[] = {
        {Level::Warn, "src/core/tray.cpp", 42,
         "14:03:07.042 WARN  src/core/tray.cpp:42 T{main} text"},
        {Level::Error, "a.cpp", 1, "14:03:07.042 ERROR a.cpp:1 T{main} text"},
        {Level::Info, "a.cpp", 1, "14:03:07.042 INFO  a.cpp:1 T{main} text"},
        {Level::Debug, "a.cpp", 1, "14:03:07.042 DEBUG a.cpp:1 T{main} text"},
        {Level::Trace, "", std::nullopt, "14:03:07.042 TRACE <unnamed>:0 T{main} text"},
    };
    for (const auto& c : cases) {
        corvane::Record r;
        r.level = c.level;
        r.text = "text";
        r.file = c.file;
        r.line = c.line;
        std::string out;
        ASSERT_TRUE(corvane::format_console_line(out, r));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ThreadNames, FullNameKeptUnnamedThreadsSaySo) {
    std::string named, unnamed;
    std::thread([&] {
        corvane::set_thread_name("corvane-writer-long-name");
        named = corvane::current_thread_name();
    }).join();
    std::thread([&] { unnamed = corvane::current_thread_name(); }).join();
    EXPECT_EQ(named, "corvane-writer-long-name");
    EXPECT_EQ(unnamed, "unnamed");
    EXPECT_EQ(corvane::current_thread_name(), "main");
}

struct LateLine {
    int fd;
    void write() const {
        corvane::Field fields[] = {
            {"message", corvane::FieldValue::of_formatted("the thread's last line")}};
        corvane::Event e;
        e.fields = fields;
        e.file = "late.cpp";
        e.line = 7;
        corvane::ConsoleOutput(fd).on_event(e);
    }
};
struct AtThreadEnd {
    const LateLine* line = nullptr;
    ~AtThreadEnd() {
        if (line) line->write();
    }
};
thread_local AtThreadEnd t_at_end;

// A destructor that runs as its thread ends (a thread_local made before the thread's
// first line and its name) still writes a whole console line with that name.
TEST(ConsoleLines, ALineLoggedAsItsThreadEndsIsWhole) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const LateLine line{fds[1]};
    std::thread([&] {
        t_at_end.line = &line;
        corvane::set_thread_name("corvane-console-late-name");
        line.write();
    }).join();
    ::close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    const std::string expected = "late.cpp:7 T{corvane-console-late-name} the thread's last line\n";
    // Once while the thread ran, once as it ended.
    std::size_t whole = 0;
    for (auto at = out.find(expected); at != std::string::npos; at = out.find(expected, at + 1))
        ++whole;
    EXPECT_EQ(whole, 2u) << out;
}

}  // namespace
