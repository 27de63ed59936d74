#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "corvane/sink.hpp"
#include "corvane/thread_name.hpp"
#include "support/fake_wall_clock.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::Field;
using corvane::FieldValue;
using corvane::Level;
using tw_test::read_lines;

// The writer thread blocks on a line reading "hold" until released.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = true;
    void close() {
        std::lock_guard l(mu);
        open = false;
    }
    void release() {
        {
            std::lock_guard l(mu);
            open = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return open; });
    }
};
Gate g_gate;

base::Status test_format(std::string& out, const corvane::Record& r) {
    if (r.text == "hold") g_gate.wait();
    if (r.text == "boom") throw std::runtime_error("boom");
    out += fmt::format("{} {} {}", corvane::level_upper(r.level), r.target, r.text);
    return {};
}

class WriterThread : public testing::Test {
  protected:
    void SetUp() override {
        auto [tx, rx] =
            corvane::make_channel<corvane::WriterMessage>(corvane::kWriterQueueCapacity);
        tx_ = tx;
        rx_ = std::move(rx);
        handle_.sender = tx;
    }
    void TearDown() override {
        g_gate.release();
        tx_ = {};
        handle_.sender = {};
        if (thread_.joinable()) thread_.join();
        corvane::set_timing({});
    }
    corvane::FileWriterSettings settings(const fs::path& dir) {
        corvane::FileWriterSettings s;
        s.directory = dir;
        s.format = &test_format;
        s.flush_interval = std::chrono::hours(1);
        return s;
    }
    void start(const fs::path& dir) {
        auto w = corvane::RollingFileWriter::create(settings(dir));
        ASSERT_TRUE(w);
        thread_ = std::thread([rx = std::move(rx_), w = std::move(*w)]() mutable {
            corvane::set_thread_name("writer-under-test");
            corvane::writer_loop(std::move(rx), std::move(w));
        });
    }
    void log(std::string_view text, Level level = Level::Info) {
        Field f{"message", FieldValue::of_formatted(text)};
        corvane::Event e;
        e.level = level;
        e.target = "app";
        e.fields = std::span<const Field>(&f, 1);
        corvane::FileSink(tx_).on_event(e);
    }

    tw_test::ScratchDir dir_;
    corvane::Sender<corvane::WriterMessage> tx_;
    corvane::Receiver<corvane::WriterMessage> rx_;
    corvane::WriterHandle handle_;
    std::thread thread_;
};

TEST_F(WriterThread, FlushReturnsAfterEverythingQueuedBeforeIsInTheFile) {
    start(dir_.path());
    for (int i = 0; i < 300; ++i) log(fmt::format("n{}", i), i % 2 ? Level::Warn : Level::Debug);
    ASSERT_TRUE(corvane::flush(handle_));
    auto lines = read_lines(dir_.path() / "latest.log");
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines[0], "DEBUG app n0");
    EXPECT_EQ(lines[299], "WARN app n299");
}

TEST_F(WriterThread, EventsBecomeWritesWithTargetOverrideAndNoLocation) {
    Field fields[] = {{"message", FieldValue::of_formatted("x")},
                      {"log.target", FieldValue::of_text("app::x")},
                      {"log.file", FieldValue::of_text("src/a.cpp")},
                      {"log.module_path", FieldValue::of_text("app_lib::a")},
                      {"log.line", FieldValue::of_unsigned(3)}};
    corvane::Event e;
    e.level = Level::Trace;
    e.target = "log";
    e.fields = fields;
    corvane::FileSink(tx_).on_event(e);
    corvane::Event empty;
    empty.target = "net";
    corvane::FileSink(tx_).on_event(empty);

    auto first = rx_.try_take();
    ASSERT_TRUE(first);
    auto& w = std::get<corvane::Write>(*first);
    EXPECT_EQ(w.level, 5);
    EXPECT_EQ(w.text, "x");
    EXPECT_EQ(w.target.view(), "app::x");
    auto second = rx_.try_take();
    ASSERT_TRUE(second);
    EXPECT_EQ(std::get<corvane::Write>(*second).text, "");
    EXPECT_EQ(std::get<corvane::Write>(*second).target.view(), "net");
}

TEST_F(WriterThread, AFullQueueDropsNewRecordsAndKeepsTheWaitingOnes) {
    for (int i = 0; i < 1025; ++i) log(fmt::format("n{}", i));
    start(dir_.path());
    ASSERT_TRUE(corvane::flush(handle_));
    auto lines = read_lines(dir_.path() / "latest.log");
    ASSERT_EQ(lines.size(), 1024u);
    EXPECT_EQ(lines.back(), "INFO app n1023");
}

TEST_F(WriterThread, ControlRequestsGiveUpOnAQueueThatStaysFull) {
    corvane::set_timing({std::chrono::milliseconds(20), std::chrono::milliseconds(5),
                         std::chrono::milliseconds(20)});
    for (int i = 0; i < 1024; ++i) log("n");
    EXPECT_FALSE(corvane::flush(handle_));
    auto st = corvane::reset_writer(handle_, settings(dir_.path()));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "log writer channel unavailable for reset");
}

TEST_F(WriterThread, ALateResetTimesOutYetTakesEffectInQueueOrder) {
    corvane::set_timing({std::chrono::milliseconds(2000), std::chrono::milliseconds(5),
                         std::chrono::milliseconds(20)});
    start(dir_.path() / "old");
    g_gate.close();
    log("hold");
    log("before");
    auto st = corvane::reset_writer(handle_, settings(dir_.path() / "new"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "timed out waiting for log writer reset");
    log("after");
    g_gate.release();
    corvane::set_timing({});
    ASSERT_TRUE(corvane::flush(handle_));
    EXPECT_EQ(read_lines(dir_.path() / "old" / "latest.log"),
              (std::vector<std::string>{"INFO app hold", "INFO app before"}));
    EXPECT_EQ(read_lines(dir_.path() / "new" / "latest.log"),
              (std::vector<std::string>{"INFO app after"}));
}

TEST_F(WriterThread, AFailedResetReturnsTheWritersTextAndKeepsWriting) {
    start(dir_.path());
    { std::ofstream(dir_.path() / "blocker") << "x"; }
    auto st = corvane::reset_writer(handle_, settings(dir_.path() / "blocker" / "x"));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("failed to create log directory"), std::string::npos);
    log("still here");
    ASSERT_TRUE(corvane::flush(handle_));
    EXPECT_EQ(read_lines(dir_.path() / "latest.log"),
              (std::vector<std::string>{"INFO app still here"}));
}

TEST_F(WriterThread, AfterTheThreadEndsRequestsFailAtOnce) {
    // Long limits: a request that waited instead of failing would hang the test.
    corvane::set_timing(
        {std::chrono::minutes(10), std::chrono::milliseconds(5), std::chrono::minutes(10)});
    start(dir_.path());
    log("written");
    testing::internal::CaptureStderr();
    log("boom");
    thread_.join();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("log writer thread failed: boom"),
              std::string::npos);
    log("dropped");
    EXPECT_FALSE(corvane::flush(handle_));
    auto st = corvane::reset_writer(handle_, settings(dir_.path()));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "log writer channel unavailable for reset");
    // The writer was shut down on the way out, so what it buffered is on disk.
    EXPECT_EQ(read_lines(dir_.path() / "latest.log"),
              (std::vector<std::string>{"INFO app written"}));
}

struct FaultSeen {
    std::string message;
    std::string thread;
    bool flushed = true;
};
FaultSeen g_fault;
corvane::WriterHandle* g_fault_handle = nullptr;

TEST_F(WriterThread, TheFaultReporterRunsOnTheDyingWriterThread) {
    corvane::set_timing({std::chrono::milliseconds(2000), std::chrono::milliseconds(5),
                         std::chrono::milliseconds(20)});
    g_fault_handle = &handle_;
    corvane::set_writer_fault_reporter([](std::string_view message) {
        g_fault.message = message;
        g_fault.thread = corvane::current_thread_name();
        // The writer cannot answer its own flush.
        g_fault.flushed = corvane::flush(*g_fault_handle);
    });
    start(dir_.path());
    testing::internal::CaptureStderr();
    log("boom");
    thread_.join();
    testing::internal::GetCapturedStderr();
    corvane::set_writer_fault_reporter(nullptr);
    EXPECT_EQ(g_fault.message, "boom");
    EXPECT_EQ(g_fault.thread, "writer-under-test");
    EXPECT_FALSE(g_fault.flushed);
}

}  // namespace
