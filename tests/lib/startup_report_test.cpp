#include "lib/startup_report.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "lib/app_init.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using tw_test::read_file;

struct Shown {
    std::string title, text;
    int count = 0;
};

class StartupReportTest : public ::testing::Test {
  protected:
    struct Recorder final : app_lib::ErrorDialog {
        explicit Recorder(Shown& shown) : shown(shown) {}
        void show(std::string_view title, std::string_view text) override {
            shown.title = title;
            shown.text = text;
            ++shown.count;
        }
        Shown& shown;
    };
    tw_test::TempAppHome home;
    Shown shown;
    Recorder recorder{shown};
};

const std::string kLine =
    R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] ERROR \[Startup\] outer: inner\nwith a line break\n)";

TEST_F(StartupReportTest, EachFailureAppendsOneLineAndShowsItsPath) {
    const base::Error error("outer", base::Error("inner\nwith a line break"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(app_lib::report_startup_failure(error, recorder), 1);
    EXPECT_EQ(app_lib::report_startup_failure(error, recorder), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tarnwick] startup failed: outer: inner\nwith a line break\n"
              "[tarnwick] startup failed: outer: inner\nwith a line break\n");
    const fs::path log = home.path() / "logs" / "startup.log";
    EXPECT_TRUE(std::regex_match(read_file(log), std::regex("(" + kLine + "){2}")))
        << read_file(log);
    EXPECT_EQ(shown.count, 2);
    EXPECT_EQ(shown.title, "Tarnwick startup failed");
    EXPECT_EQ(shown.text,
              "Tarnwick could not start.\n\nouter: inner\nwith a line break\n\nDiagnostic log:\n" +
                  log.string());
}

TEST_F(StartupReportTest, AnUnwritableLogChangesOnlyTheDialogAndAddsAnErrorLine) {
    std::ofstream(home.path() / "logs") << "a file where the directory belongs";
    testing::internal::CaptureStderr();
    EXPECT_EQ(app_lib::report_startup_failure(base::Error("boom"), recorder), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string chain = "startup log " + (home.path() / "logs" / "startup.log").string() +
                              ": failed to create startup log directory: ";
    EXPECT_TRUE(err.starts_with(
        "[tarnwick] startup failed: boom\n[tarnwick] failed to write startup log: " + chain))
        << err;
    EXPECT_TRUE(shown.text.starts_with(
        "Tarnwick could not start.\n\nboom\n\nThe diagnostic log could not be written:\n" + chain))
        << shown.text;
}

TEST(SetupPanic, ReportNamesThePhaseAndTheMessageWhenThereIsOne) {
    struct Case {
        std::exception_ptr payload;
        const char* message;
    };
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("failed to set global app handle")),
         "failed to set global app handle"},
        {std::make_exception_ptr(std::string("owned text")), "owned text"},
        {std::make_exception_ptr(42), "unknown panic payload"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        app_lib::app_init::report_setup_panic("window-core", c.payload);
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(),
            std::string(
                "[tarnwick] panic during app setup (window-core), continuing in degraded mode: ") +
                c.message + "\n");
    }
}

}  // namespace
