#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/resolve/window_size.hpp"
#include "support/log_capture.hpp"

namespace {

namespace window = app_lib::resolve::window;
using window::Size;

struct Recorder {
    std::optional<Size> outer;
    base::Status resize_result;
    base::Status center_result;
    std::vector<std::string> calls;
    window::Sizing sizing() {
        window::Sizing s;
        s.outer_size = [this] { return outer; };
        s.set_inner_size = [this](Size size) {
            calls.push_back("inner " + std::to_string(size.width) + "x" +
                            std::to_string(size.height));
            return resize_result;
        };
        s.center = [this] {
            calls.push_back("center");
            return center_result;
        };
        return s;
    }
};

TEST(RestoreWindowSize, OnlyAWindowBelowTheMinimumIsResizedAndCentred) {
    struct Case {
        std::optional<Size> outer;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {Size{800, 500}, {"inner 940x700", "center"}},
        {Size{520, 520}, {}},
        {Size{519, 900}, {"inner 940x700", "center"}},
        {std::nullopt, {}},  // the window could not tell its size
    };
    for (const auto& c : cases) {
        Recorder r;
        r.outer = c.outer;
        window::restore_window_size(r.sizing());
        EXPECT_EQ(r.calls, c.calls) << (c.outer ? c.outer->width : -1);
    }
}

TEST(RestoreWindowSize, AFailedResizeIsLoggedAndTheWindowIsStillCentred) {
    Recorder r;
    r.outer = Size{300, 300};
    r.resize_result = base::fail("resize refused");
    r.center_result = base::fail("no monitor");
    tw_test::LogCapture log;
    window::restore_window_size(r.sizing());
    EXPECT_EQ(r.calls, (std::vector<std::string>{"inner 940x700", "center"}));
    EXPECT_TRUE(log.contains("[Window] [[Window]] resize refused")) << log.text();
    EXPECT_TRUE(log.contains("[Window] [[Window]] no monitor")) << log.text();
}

}  // namespace
