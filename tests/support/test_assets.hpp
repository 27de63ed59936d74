// The interface's embedded files as a test builds them: the table and the view the shell
// reads (the view points into the table, so both live as long as the test's fixture).
#pragma once

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/asset_build.hpp"

namespace tw_test {

// Builds `files` (by default a bare index page) into `table` and points `view` at it.
inline ::testing::AssertionResult build_assets(
    shell::assets::BuiltTable& table, shell::assets::AssetTable& view,
    const std::vector<shell::assets::SourceFile>& files = {{"/index.html", "<!doctype html>"}}) {
    auto built = shell::assets::build_table(files, 1);
    if (!built) return ::testing::AssertionFailure() << built.error().chained();
    table = std::move(*built);
    view = table.view();
    return ::testing::AssertionSuccess();
}

}  // namespace tw_test
