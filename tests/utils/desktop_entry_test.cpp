// Reading back the values of desktop entries.
#include <gtest/gtest.h>

#include "utils/desktop_entry.hpp"

namespace {

TEST(DesktopEntryValues, BrokenQuotingAndOtherGroupsReadAsNothing) {
    using utils::desktop_entry::exec_arguments;
    using utils::desktop_entry::read_value;
    EXPECT_EQ(exec_arguments(R"("/a b" --x "c\"d" 5%%)"),
              (std::vector<std::string>{"/a b", "--x", "c\"d", "5%"}));
    EXPECT_EQ(exec_arguments(R"("/unterminated)"), std::nullopt);
    EXPECT_EQ(exec_arguments(R"("/bad\escape")"), std::nullopt);
    const std::string text =
        "# comment\n[Other]\nExec=/wrong\n[Desktop Entry]\n Exec = \"/right\\\\there\" \n";
    EXPECT_EQ(read_value(text, "Exec"), std::optional<std::string>("\"/right\\there\""));
    EXPECT_EQ(read_value(text, "Hidden"), std::nullopt);
    EXPECT_EQ(read_value("[Other]\nExec=/x\n", "Exec"), std::nullopt);
}

}  // namespace
