#include <gtest/gtest.h>

#include <exception>

#include "core/logger.hpp"
#include "logging/pipeline.hpp"
#include "support/forked_child.hpp"
#include "support/scratch_dir.hpp"

namespace {

using logging::Level;
using tw_test::expect_fresh_child_passes;

std::vector<std::string> bodies(const std::filesystem::path& file) {
    std::vector<std::string> out;
    for (auto& l : tw_test::read_lines(file)) out.push_back(l.substr(26));
    return out;
}

TEST(LoggerGlue, StartUpThenSettingsChangesThenExit) {
    expect_fresh_child_passes([] {
        unsetenv(corvane::kFilterEnvVar);
        tw_test::ScratchDir home;
        auto default_terminate = std::get_terminate();
        ASSERT_TRUE(core::logger::startup({Level::Info, std::nullopt, std::nullopt}, home.path(),
                                          home.path() / "logs" / "sidecar"));
        EXPECT_NE(std::get_terminate(), default_terminate);
        EXPECT_EQ(logging::app_file_spec().max_bytes, 128u * 1024);
        EXPECT_EQ(logging::app_file_spec().max_files, 8u);
        EXPECT_TRUE(
            std::filesystem::exists(home.path() / "logs" / "sidecar" / "sidecar_latest.log"));

        ASSERT_TRUE(core::logger::apply_rotation(64, 4));
        EXPECT_EQ(logging::app_file_spec().max_bytes, 65536u);
        EXPECT_EQ(logging::app_file_spec().max_files, 4u);
        EXPECT_EQ(logging::sidecar_file_spec().max_bytes, 65536u);

        ASSERT_TRUE(core::logger::apply_level(Level::Error));
        TLOG_INFO(Core, "hidden");
        core::logger::on_exit();  // at error level the exit line is filtered too
        ASSERT_TRUE(core::logger::apply_level(Level::Info));
        core::logger::on_exit();
        EXPECT_EQ(bodies(home.path() / "logs" / "latest.log"),
                  (std::vector<std::string>{"INFO [System] Application exited"}));
    });
}

TEST(LoggerGlue, AFailedStartUpInstallsNoHook) {
    expect_fresh_child_passes([] {
        tw_test::ScratchDir home;
        { std::ofstream(home.path() / "logs") << "a file where the directory belongs"; }
        auto default_terminate = std::get_terminate();
        EXPECT_FALSE(core::logger::startup({}, home.path(), home.path() / "logs" / "sidecar"));
        EXPECT_EQ(std::get_terminate(), default_terminate);
    });
}

}  // namespace
