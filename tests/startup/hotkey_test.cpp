// Hotkeys from the settings' list at launch.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/hotkey.hpp"
#include "support/async.hpp"
#include "support/temp_home.hpp"

namespace {

using Registered = std::vector<std::pair<std::string, std::string>>;

class Hotkeys : public ::testing::Test {
  protected:
    void SetUp() override {
        config::config::reset_for_tests();
        ASSERT_TRUE(core::hotkey::unregister_all());
    }
    void TearDown() override {
        (void)core::hotkey::unregister_all();
        config::config::reset_for_tests();
    }
    tw_test::TempAppHome home;
};

TEST_F(Hotkeys, ValidEntriesAreRegisteredAndBadOnesSkipped) {
    home.write(
        "pelmar.yaml",
        "hotkeys:\n- open_or_close_dashboard,CmdOrControl+Shift+D\n- ruruv_mode_rule , Alt+R\n"
        "- no_such_function,Alt+X\n- quit,\n- ',Alt+Q'\n- toggle_tun_mode,Alt+T\n");
    tw_test::block_on(core::hotkey::init(false));
    EXPECT_EQ(core::hotkey::registered(),
              (Registered{{"open_or_close_dashboard", "CmdOrControl+Shift+D"},
                          {"ruruv_mode_rule", "Alt+R"},
                          {"toggle_tun_mode", "Alt+T"}}));
    ASSERT_TRUE(core::hotkey::unregister_all());
    EXPECT_TRUE(core::hotkey::registered().empty());
}

TEST_F(Hotkeys, SkipRegistersNothing) {
    home.write("pelmar.yaml", "hotkeys:\n- quit,Alt+Q\n");
    tw_test::block_on(core::hotkey::init(true));
    EXPECT_TRUE(core::hotkey::registered().empty());
    tw_test::block_on(core::hotkey::init(false));
    EXPECT_EQ(core::hotkey::registered(), (Registered{{"quit", "Alt+Q"}}));
}

}  // namespace
