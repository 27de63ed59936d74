#include "platform/heap.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

long anon_rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("RssAnon:")) return std::stol(line.substr(8));
    return -1;
}

// The size of the blocks `fragment` frees: under the size the heap maps on its own.
constexpr std::size_t kSmallBlock = 16 * 1024;

// 32 MiB of blocks freed below one still in use (filled with 0x3c), which keeps them in
// the heap, and resident, until trimmed; returns that one, or nothing when memory ran out.
char* fragment() {
    constexpr std::size_t kBlocks = 2048;
    std::vector<char*> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
        auto* p = static_cast<char*>(std::malloc(kSmallBlock));
        if (p == nullptr) break;
        std::memset(p, 0x5a, kSmallBlock);
        blocks.push_back(p);
    }
    char* kept = blocks.size() == kBlocks ? static_cast<char*>(std::malloc(kSmallBlock)) : nullptr;
    if (kept != nullptr) std::memset(kept, 0x3c, kSmallBlock);
    for (char* p : blocks) std::free(p);
    return kept;
}

// Blocks freed below one still in use stay in the heap, and resident, until trimmed.
TEST(Heap, TrimGivesFreedPagesBackAndKeepsWhatIsInUse) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C heap and holds freed "
                    "blocks back on purpose";
#endif
    char* kept = fragment();
    ASSERT_NE(kept, nullptr);

    const long before = anon_rss_kib();
    ASSERT_GT(before, 0);
    EXPECT_TRUE(platform::heap::trim());
    const long after = anon_rss_kib();
    EXPECT_LT(after, before - 16 * 1024) << "before " << before << " KiB, after " << after;
    for (std::size_t i = 0; i < kSmallBlock; ++i) ASSERT_EQ(kept[i], 0x3c) << i;
    std::free(kept);
}

// A block of a few MiB freed by one call stays resident for the next, which reuses it
// instead of touching fresh pages; trimming gives it back.
TEST(Heap, LargeBlocksAreKeptForTheNextCallUntilTrimmed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C heap";
#endif
    platform::heap::keep_large_blocks();
    constexpr std::size_t kBlock = 4u << 20;
    auto* first = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x5a, kBlock);
    const long in_use = anon_rss_kib();
    std::free(first);
    const long freed = anon_rss_kib();
    EXPECT_GT(freed, in_use - 1024) << "the freed block went back at once: " << in_use
                                    << " KiB in use, " << freed << " KiB after";
    auto* second = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(second, nullptr);
    std::memset(second, 0x3c, kBlock);
    EXPECT_LT(anon_rss_kib(), freed + 1024) << "the second block took fresh pages";
    std::free(second);
    EXPECT_TRUE(platform::heap::trim());
    EXPECT_LT(anon_rss_kib(), freed - 2048);
}

// A worker thread's blocks come from an arena of its own, whose free top the heap's own trim
// leaves resident; with large blocks kept, nothing else gives it back either.
TEST(Heap, TrimGivesBackWhatAWorkerThreadFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C heap";
#endif
    platform::heap::keep_large_blocks();
    constexpr std::size_t kBlock = 16 * 1024;
    constexpr std::size_t kBlocks = 1024;  // 16 MiB: under the threshold the heap trims at
    char* kept = nullptr;
    std::thread worker([&kept] {
        // One block the worker's arena still holds, below the freed ones.
        kept = static_cast<char*>(std::malloc(kBlock));
        if (kept == nullptr) return;
        std::memset(kept, 0x3c, kBlock);
        std::vector<char*> blocks;
        for (std::size_t i = 0; i < kBlocks; ++i) {
            auto* p = static_cast<char*>(std::malloc(kBlock));
            if (p == nullptr) return;
            std::memset(p, 0x5a, kBlock);
            blocks.push_back(p);
        }
        for (char* p : blocks) std::free(p);
    });
    worker.join();
    ASSERT_NE(kept, nullptr);

    const long before = anon_rss_kib();
    ASSERT_GT(before, 0);
    platform::heap::trim();
    const long after = anon_rss_kib();
    EXPECT_LT(after, before - 8 * 1024) << "before " << before << " KiB, after " << after;
    for (std::size_t i = 0; i < kBlock; ++i) ASSERT_EQ(kept[i], 0x3c) << i;
    std::free(kept);

    // Large blocks are kept again afterwards.
    auto* first = static_cast<char*>(std::malloc(4u << 20));
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x5a, 4u << 20);
    const long in_use = anon_rss_kib();
    std::free(first);
    EXPECT_GT(anon_rss_kib(), in_use - 1024) << "the freed block went back at once";
}

// A trim asked for once the work is quiet is one trim, and the caller that must see the
// pages back can have it at once.
TEST(Heap, AQuietTrimIsOneTrimThatCanBeRunAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C heap";
#endif
    EXPECT_FALSE(platform::heap::run_pending_trim()) << "a trim waited that no one asked for";
    char* kept = fragment();
    ASSERT_NE(kept, nullptr);
    const long before = anon_rss_kib();
    platform::heap::trim_when_quiet();
    platform::heap::trim_when_quiet();
    EXPECT_TRUE(platform::heap::run_pending_trim());
    const long after = anon_rss_kib();
    EXPECT_LT(after, before - 16 * 1024) << "before " << before << " KiB, after " << after;
    EXPECT_FALSE(platform::heap::run_pending_trim()) << "two requests made two trims";
    std::free(kept);
}

}  // namespace
