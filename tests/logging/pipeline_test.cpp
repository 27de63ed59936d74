#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "logging/core_log.hpp"
#include "logging/log.hpp"
#include "logging/pipeline.hpp"
#include "support/fake_wall_clock.hpp"
#include "support/forked_child.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using logging::Level;
using tw_test::expect_child_passes;
using tw_test::FakeWallClock;
using tw_test::kSampleMs;
using tw_test::list_names;
using tw_test::read_file;
using tw_test::read_lines;

struct Rig {
    tw_test::ScratchDir home;
    logging::LoggingConfig config;
    fs::path console;
    int console_fd = -1;

    explicit Rig(Level level = Level::Info) {
        config.level = level;
        config.app_log_dir = home.path() / "logs";
        config.sidecar_log_dir = home.path() / "logs" / "sidecar";
        console = home.path() / "console.txt";
        console_fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    // The start-up sequence: set-up, limits, core output writer.
    base::Status start() {
        if (auto st = logging::init(config, {console_fd}); !st) return st;
        logging::update_paths(config);
        return logging::ensure_sidecar_writer(logging::sidecar_file_spec());
    }
    fs::path latest() const { return config.app_log_dir / "latest.log"; }
};

// Text of each line after its time prefix.
std::vector<std::string> bodies(const fs::path& file) {
    std::vector<std::string> out;
    for (auto& l : read_lines(file)) out.push_back(l.size() > 26 ? l.substr(26) : l);
    return out;
}

bool has_thread_named(std::string_view name) {
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        std::string comm = read_file(e.path() / "comm");
        if (comm == std::string(name) + "\n") return true;
    }
    return false;
}

TEST(Pipeline, AdmittedRecordsReachConsoleAndFileFilteredOnesNothing) {
    expect_child_passes([] {
        unsetenv(corvane::kFilterEnvVar);
        FakeWallClock clock(kSampleMs);
        Rig s;
        ASSERT_TRUE(s.start());
        EXPECT_TRUE(logging::initialised());
        EXPECT_TRUE(has_thread_named("corvane-writer"));

        TLOG_INFO(Config, "saved {}", "pelmar.yaml");
        const int info_line = __LINE__ - 1;
        TLOG_DEBUG(Config, "not at info");
        PLOG_WARN("dravlin::mihomo", "plugin {}", 1);
        PLOG_INFO("webkit", "quiet");
        PLOG_ERROR("shell::window", "quiet too");
        logging::flush();

        auto lines = read_lines(s.latest());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "[2025-03-01 14:03:07.042] INFO [Config] saved pelmar.yaml");
        EXPECT_EQ(lines[1], "[2025-03-01 14:03:07.042] WARN plugin 1");
        auto console = read_lines(s.console);
        ASSERT_EQ(console.size(), 2u);
        EXPECT_EQ(console[0],
                  fmt::format("14:03:07.042 INFO  {}:{} T{{main}} [Config] saved pelmar.yaml",
                              logging::source_path_of(__FILE__), info_line));
        EXPECT_TRUE(console[1].starts_with("14:03:07.042 WARN  ")) << console[1];
        EXPECT_TRUE(fs::exists(s.config.sidecar_log_dir / "sidecar_latest.log"));
    });
}

TEST(Pipeline, AReloadTakesEffectWithoutLosingQueuedLines) {
    expect_child_passes([] {
        unsetenv(corvane::kFilterEnvVar);
        Rig s;
        ASSERT_TRUE(s.start());
        EXPECT_FALSE(logging::level_passes(Level::Debug));  // a debug call costs one load
        for (int i = 0; i < 600; ++i) TLOG_INFO(Core, "queued {}", i);
        ASSERT_TRUE(logging::reload_filter(Level::Warn));
        TLOG_INFO(Core, "refused");
        TLOG_WARN(Core, "admitted");
        ASSERT_TRUE(logging::reload_filter(Level::Debug));
        EXPECT_TRUE(logging::level_passes(Level::Debug));
        TLOG_DEBUG(Core, "debug now");
        logging::flush();

        auto lines = bodies(s.latest());
        ASSERT_EQ(lines.size(), 602u);
        for (int i = 0; i < 600; ++i) ASSERT_EQ(lines[i], fmt::format("INFO [Core] queued {}", i));
        EXPECT_EQ(lines[600], "WARN [Core] admitted");
        EXPECT_EQ(lines[601], "DEBUG [Core] debug now");
    });
}

TEST(Pipeline, EachRunStartsFreshCurrentFiles) {
    expect_child_passes([] {
        unsetenv(corvane::kFilterEnvVar);
        FakeWallClock clock(kSampleMs);
        Rig s;
        fs::create_directories(s.config.sidecar_log_dir);
        { std::ofstream(s.latest()) << "previous app run\n"; }
        { std::ofstream(s.config.sidecar_log_dir / "sidecar_latest.log") << "previous core run\n"; }
        ASSERT_TRUE(s.start());
        logging::flush();
        EXPECT_EQ(read_file(s.config.app_log_dir / "2025-03-01_14-03-07.log"),
                  "previous app run\n");
        EXPECT_EQ(read_file(s.config.sidecar_log_dir / "sidecar_2025-03-01_14-03-07.log"),
                  "previous core run\n");
        EXPECT_EQ(read_file(s.latest()), "");
        EXPECT_EQ(read_file(s.config.sidecar_log_dir / "sidecar_latest.log"), "");
    });
}

TEST(Pipeline, ASecondSetUpFailsAndLeavesTheFirstAlone) {
    expect_child_passes([] {
        unsetenv(corvane::kFilterEnvVar);
        Rig first;
        ASSERT_TRUE(first.start());
        TLOG_INFO(Setup, "one");
        Rig second;
        second.config.app_log_dir = first.config.app_log_dir;  // the same files
        auto st = logging::init(second.config, {second.console_fd});
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().message().starts_with("global tracing subscriber already set: "));
        TLOG_INFO(Setup, "two");
        logging::flush();
        EXPECT_EQ(bodies(first.latest()),
                  (std::vector<std::string>{"INFO [Setup] one", "INFO [Setup] two"}));
        EXPECT_EQ(list_names(first.config.app_log_dir),
                  (std::vector<std::string>{"latest.log", "sidecar"}));
    });
}

TEST(Pipeline, OperationsBeforeSetUp) {
    expect_child_passes([] {
        const std::string not_init = "failed to get tracing pipeline, make sure it init";
        EXPECT_EQ(logging::app_file_spec().max_bytes, 131072u);
        EXPECT_EQ(logging::app_file_spec().max_files, 8u);
        auto r = logging::reload_filter(Level::Debug);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), not_init);
        auto u = logging::update_rotation(64, 3);
        ASSERT_FALSE(u);
        EXPECT_EQ(u.error().message(), not_init);
        // The limits were stored all the same.
        EXPECT_EQ(logging::sidecar_file_spec().max_bytes, 64u * 1024);
        EXPECT_EQ(logging::sidecar_file_spec().max_files, 3u);
        EXPECT_EQ(logging::sidecar_file_spec().directory, fs::path());
        logging::flush();  // nothing to flush, and no failure
    });
}

TEST(Pipeline, FileSpecsFollowTheStoredPathsAndLimits) {
    expect_child_passes([] {
        logging::LoggingConfig a{Level::Info, "/a/logs", "/a/logs/sidecar", 256, 4};
        logging::LoggingConfig b{Level::Info, "/b/logs", "/b/logs/sidecar", 512, 2};
        logging::update_paths(a);
        logging::update_paths(b);
        auto app = logging::app_file_spec();
        auto core = logging::sidecar_file_spec();
        EXPECT_EQ(app.directory, fs::path("/a/logs"));
        EXPECT_EQ(core.directory, fs::path("/a/logs/sidecar"));
        EXPECT_EQ(app.max_bytes, 512u * 1024);
        EXPECT_EQ(core.max_files, 2u);
        EXPECT_EQ(app.current_path(), fs::path("/a/logs/latest.log"));
        EXPECT_EQ(core.current_path(), fs::path("/a/logs/sidecar/sidecar_latest.log"));
        EXPECT_EQ(app.format, &corvane::format_app_line);
        EXPECT_EQ(core.format, &corvane::format_core_line);
        EXPECT_EQ(app.buffer_size, 65536u);
        EXPECT_EQ(app.flush_interval, std::chrono::milliseconds(500));
        EXPECT_EQ(app.line_ending, "\n");
        EXPECT_EQ(app.max_level, Level::Trace);
        logging::update_paths({Level::Info, "/c", "/c/s", UINT64_MAX, 1});
        EXPECT_EQ(logging::app_file_spec().max_bytes, UINT64_MAX);  // saturates, never wraps
    });
}

TEST(Pipeline, RotationLimitsApplyToBothFilesAtRunTime) {
    expect_child_passes([] {
        unsetenv(corvane::kFilterEnvVar);
        FakeWallClock clock(kSampleMs);
        Rig s;
        ASSERT_TRUE(s.start());
        ASSERT_TRUE(logging::update_rotation(1, 2));
        for (int i = 0; i < 200; ++i) {
            TLOG_INFO(Core, "line {:04}", i);
            logging::SidecarLogWriter::write(Level::Error, fmt::format("core {:04}", i));
        }
        logging::flush();

        for (const auto& [dir, prefix] :
             {std::pair{s.config.app_log_dir, std::string("INFO [Core] line ")},
              std::pair{s.config.sidecar_log_dir, std::string("core ")}}) {
            auto names = list_names(dir);
            names.erase(std::remove(names.begin(), names.end(), "sidecar"), names.end());
            ASSERT_EQ(names.size(), 3u) << dir;  // two rotated files and the current one
            std::vector<std::string> kept;
            // Rotated names sort oldest first; the current file holds the newest lines.
            std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
                return a.find("latest") == std::string::npos &&
                       (b.find("latest") != std::string::npos || a < b);
            });
            for (const auto& n : names) {
                EXPECT_LE(fs::file_size(dir / n), 1024u) << n;
                for (auto& l : bodies(dir / n)) kept.push_back(l);
            }
            ASSERT_FALSE(kept.empty());
            int first = 200 - static_cast<int>(kept.size());
            for (std::size_t i = 0; i < kept.size(); ++i)
                EXPECT_EQ(kept[i], fmt::format("{}{:04}", prefix, first + static_cast<int>(i)));
        }
    });
}

TEST(Pipeline, FilterVariableSetsTheStartLevelAndOverrides) {
    struct Case {
        const char* value;
        Level settings;
        bool debug_net, debug_app, trace_app;
        const char* stderr_text;
    } cases[] = {
        {" Debug ", Level::Info, true, true, false, ""},
        {"app=debug,info", Level::Warn, false, true, false, ""},
        {"", Level::Info, false, false, false, ""},
        {"app=verbose,net=debug", Level::Info, false, false, false,
         "corvane: ignoring invalid TARNWICK_LOG directives: invalid filter directive "
         "`app=verbose`: unknown level `verbose`\n"},
        {"dravlin::mihomo=trace,app=trace", Level::Info, false, true, true, ""},
        {"debug,app=trace\xff", Level::Info, false, false, false, ""},  // not UTF-8: as if unset
    };
    for (const auto& c : cases) {
        expect_child_passes([&] {
            setenv(corvane::kFilterEnvVar, c.value, 1);
            Rig s(c.settings);
            testing::internal::CaptureStderr();
            ASSERT_TRUE(s.start());
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text) << c.value;
            EXPECT_EQ(logging::enabled(Level::Debug, "net"), c.debug_net) << c.value;
            EXPECT_EQ(logging::enabled(Level::Debug, "app"), c.debug_app) << c.value;
            EXPECT_EQ(logging::enabled(Level::Trace, "app"), c.trace_app) << c.value;
            // The plugin always follows the default level.
            EXPECT_EQ(logging::enabled(Level::Debug, "dravlin::mihomo"), c.debug_net) << c.value;
        });
    }
}

TEST(Pipeline, AReloadReplacesABareLevelFromTheVariableButKeepsOverrides) {
    expect_child_passes([] {
        setenv(corvane::kFilterEnvVar, "debug", 1);
        Rig s(Level::Warn);
        ASSERT_TRUE(s.start());
        EXPECT_TRUE(logging::enabled(Level::Debug, "net"));
        ASSERT_TRUE(logging::reload_filter(Level::Info));
        EXPECT_FALSE(logging::enabled(Level::Debug, "net"));
        EXPECT_TRUE(logging::enabled(Level::Info, "net"));
    });
    expect_child_passes([] {
        setenv(corvane::kFilterEnvVar, "app=trace", 1);
        Rig s(Level::Info);
        ASSERT_TRUE(s.start());
        ASSERT_TRUE(logging::reload_filter(Level::Error));
        EXPECT_TRUE(logging::enabled(Level::Trace, "app"));
        EXPECT_FALSE(logging::enabled(Level::Warn, "net"));
    });
}

}  // namespace
