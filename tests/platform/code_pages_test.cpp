#include "platform/code_pages.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/modules.hpp"

namespace {

namespace fs = std::filesystem;

// The resident KiB of this executable's mappings that nothing writes to.
long read_only_image_rss_kib() {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool counted = false;
    long total = 0;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode, path;
        if (line.find('-') < line.find(' ') &&
            (fields >> range >> perms >> offset >> dev >> inode)) {
            fields >> path;
            counted = path == self && perms.find('w') == std::string::npos &&
                      perms.find('p') != std::string::npos;
            continue;
        }
        if (counted && line.starts_with("Anonymous:") && std::stol(line.substr(10)) > 0)
            counted = false;  // relocated data, not the file's pages
        if (counted && line.starts_with("Rss:")) total += std::stol(line.substr(4));
    }
    return total;
}

TEST(CodePages, ReleasedPagesLeaveTheResidentSetAndWhatRunsComesBack) {
    const long before = read_only_image_rss_kib();
    ASSERT_GT(before, 0);
    const std::size_t covered = platform::code_pages::release();
    ASSERT_GT(covered, 0u) << "MADV_PAGEOUT is refused on this system";
    const long after = read_only_image_rss_kib();
    EXPECT_LT(after, before) << "before " << before << " KiB, after " << after << " KiB";
    // The program runs on: code paged out comes back from the file unchanged.
    auto folder = platform::modules::program_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_GT(platform::code_pages::release(), 0u);
}

}  // namespace
