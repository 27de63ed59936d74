#include <gtest/gtest.h>

#include "base/error.hpp"
#include "logging/log.hpp"

namespace {

TEST(Error, PlainAndChainedForms) {
    base::Error inner("disk full");
    base::Error outer = base::Error("failed to write").context("failed to save \"a.yaml\"");
    EXPECT_EQ(outer.message(), "failed to save \"a.yaml\"");
    EXPECT_EQ(outer.chained(), "failed to save \"a.yaml\": failed to write");
    base::Error three("top", base::Error("mid", inner));
    EXPECT_EQ(fmt::format("{}", three), "top");
    EXPECT_EQ(fmt::format("{:#}", three), "top: mid: disk full");
    EXPECT_EQ(three.root().message(), "disk full");
}

TEST(Error, OsErrorKeepsItsCode) {
    auto e = base::os_error("failed to read \"x\"", ENOENT);
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(e.message(), "failed to read \"x\"");
    EXPECT_NE(e.chained(), e.message());
}

TEST(LogCategory, TagIgnoresWidth) {
    EXPECT_EQ(fmt::format("{:10}", logging::LogCategory::Cmd), "[Cmd]");
    EXPECT_EQ(fmt::format("{}", logging::LogCategory::Tarnwick), "[Tarnwick]");
}

}  // namespace
