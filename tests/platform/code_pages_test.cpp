#include "platform/code_pages.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/modules.hpp"
#include "support/resident.hpp"

namespace {

namespace fs = std::filesystem;

using tw_test::own_image_rss_kib;

TEST(CodePages, ReleasedPagesLeaveTheResidentSetAndWhatRunsComesBack) {
    const long before = own_image_rss_kib();
    ASSERT_GT(before, 0);
    const std::size_t covered = platform::code_pages::release();
    ASSERT_GT(covered, 0u) << "MADV_PAGEOUT is refused on this system";
    // Pages this process faulted in on another processor may still wait there to join the
    // kernel's page lists, where nothing can page them out yet: asked again, they go.
    long after = own_image_rss_kib();
    for (int tries = 1; after >= before && tries < 50; ++tries) {
        platform::code_pages::release();
        after = own_image_rss_kib();
    }
    EXPECT_LT(after, before) << "before " << before << " KiB, after " << after << " KiB";
    // The program runs on: code paged out comes back from the file unchanged.
    auto folder = platform::modules::program_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_GT(platform::code_pages::release(), 0u);
}

}  // namespace
