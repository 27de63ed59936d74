#include "platform/code_pages.hpp"

#include <sched.h>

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
    // Pages read in on another processor may still wait in that processor's batch to join
    // the kernel's page lists, where nothing can page them out yet; a page-out empties only
    // the batch of the processor it runs on. Asked once from each processor, they go.
    long after = own_image_rss_kib();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    for (int cpu = 0; after >= before && cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) continue;
        platform::code_pages::release();
        after = own_image_rss_kib();
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_LT(after, before) << "before " << before << " KiB, after " << after << " KiB";
    // The program runs on: code paged out comes back from the file unchanged.
    auto folder = platform::modules::program_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_GT(platform::code_pages::release(), 0u);
}

}  // namespace
