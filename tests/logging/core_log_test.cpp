#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "logging/core_log.hpp"
#include "logging/pipeline.hpp"
#include "support/fake_wall_clock.hpp"
#include "support/forked_child.hpp"
#include "support/scratch_dir.hpp"

namespace {

using logging::Level;
using tw_test::expect_child_passes;
using tw_test::read_lines;

TEST(CoreLog, KeepsExactlyTheNewestHundredLines) {
    logging::clear_core_logs();
    for (int i = 1; i <= 150; ++i) logging::push_core_log(fmt::format("line {}", i));
    auto snap = logging::core_logs_snapshot();
    ASSERT_EQ(snap.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(snap[i], fmt::format("line {}", 51 + i));
    logging::clear_core_logs();
    EXPECT_TRUE(logging::core_logs_snapshot().empty());
    logging::push_core_log("after clear");
    EXPECT_EQ(logging::core_logs_snapshot(), std::vector<std::string>{"after clear"});
    logging::clear_core_logs();
}

TEST(CoreLog, SnapshotsAreConsistentWhilePushing) {
    logging::clear_core_logs();
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        for (int i = 0; i < 20000; ++i) logging::push_core_log(std::to_string(i));
        done = true;
    });
    int snapshots = 0;
    while (!done || snapshots == 0) {
        auto snap = logging::core_logs_snapshot();
        ++snapshots;
        // Every copy is a run of consecutive lines: never half a push.
        for (std::size_t i = 1; i < snap.size(); ++i) {
            ASSERT_EQ(std::stoi(snap[i]), std::stoi(snap[i - 1]) + 1);
        }
        if (snap.size() < 100 && !snap.empty()) {
            ASSERT_EQ(snap.front(), "0");
        }
    }
    pusher.join();
    EXPECT_EQ(logging::core_logs_snapshot().back(), "19999");
    logging::clear_core_logs();
}

TEST(CoreLog, WithoutACoreOutputWriterLinesStillReachMemory) {
    expect_child_passes([] {
        logging::on_core_output("started\n");
        EXPECT_EQ(logging::core_logs_snapshot(), std::vector<std::string>{"started\n"});
    });
}

TEST(CoreLog, OutputAndTerminationReachFileAndMemory) {
    expect_child_passes([] {
        tw_test::FakeWallClock clock(tw_test::kSampleMs);
        tw_test::ScratchDir home;
        logging::LoggingConfig config;
        config.app_log_dir = home.path() / "logs";
        config.sidecar_log_dir = home.path() / "logs" / "sidecar";
        logging::update_paths(config);
        ASSERT_TRUE(logging::ensure_sidecar_writer(logging::sidecar_file_spec()));

        logging::on_core_output("level=info msg=\"ok\"");
        logging::on_core_output("bad \xff byte");
        EXPECT_EQ(logging::core_logs_snapshot(),
                  (std::vector<std::string>{"level=info msg=\"ok\"", "bad \xEF\xBF\xBD byte"}));
        logging::on_core_terminated(3, std::nullopt);
        EXPECT_TRUE(logging::core_logs_snapshot().empty());
        logging::on_core_terminated(std::nullopt, 9);
        logging::on_core_terminated(std::nullopt, std::nullopt);
        logging::flush();

        auto lines = read_lines(config.sidecar_log_dir / "sidecar_latest.log");
        std::vector<std::string> expected = {
            "[2025-03-01 14:03:07.042] level=info msg=\"ok\"",
            "[2025-03-01 14:03:07.042] bad \xEF\xBF\xBD byte",
            "[2025-03-01 14:03:07.042] Process terminated with code: 3",
            "[2025-03-01 14:03:07.042] Process terminated by signal: 9",
            "[2025-03-01 14:03:07.042] Process terminated",
        };
        EXPECT_EQ(lines, expected);

        // New settings apply to the live writer; a failing one leaves it as it was.
        { std::ofstream(home.path() / "blocker") << "x"; }
        auto bad = logging::sidecar_file_spec();
        bad.directory = home.path() / "blocker" / "sidecar";
        EXPECT_FALSE(logging::ensure_sidecar_writer(bad));
        logging::SidecarLogWriter::write(Level::Error, "still written");
        logging::flush();
        EXPECT_EQ(read_lines(config.sidecar_log_dir / "sidecar_latest.log").back(),
                  "[2025-03-01 14:03:07.042] still written");
    });
}

}  // namespace
