#include "platform/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::heap {

namespace {

// One for the main thread, one for each of the runtime's (at most four) workers, which
// build a large reply's records side by side, and one for each of the two blocking threads
// that read a large list of proxies beside a worker: two of them on one arena's lock take
// longer than one alone. Later threads share these.
constexpr int kArenas = 7;

// Above the largest block one call builds (the proxies page's answer is ~4 MiB for 10,000
// proxies); the heap gives a free top back only past twice that.
constexpr int kMapThreshold = 16 << 20;
constexpr int kTrimThreshold = 32 << 20;
// The x86-64 huge page: only whole ones inside a block are asked for.
constexpr std::uintptr_t kHugePage = 2u << 20;

// While idle, a worker's arena keeps no more of its free top than the heap's own default.
constexpr int kIdleTrimThreshold = 128 << 10;
// Freeing a block of this size makes the heap look at the free top of the block's arena: at
// least 64 KiB, and below the size the heap maps on its own even by default.
constexpr std::size_t kNudgeBlock = 96 << 10;
// Threads that take an arena are given one no thread holds first, then the others in turn:
// this many at once reach every arena of the capped set.
constexpr int kNudgers = 2 * kArenas;

// The heap's trim walks every arena's free blocks but gives back the free top of the main
// one only; a worker arena's top shrinks only when a large block of that arena is freed
// while it is over the threshold, and with large blocks kept that is never. So threads that
// each take an arena free one such block in it, under a low threshold for that moment.
// Unused under the sanitizers, whose allocator stands in for the C heap.
[[maybe_unused]] void trim_arena_tops() {
    ::mallopt(M_TRIM_THRESHOLD, kIdleTrimThreshold);
    std::latch all_placed(kNudgers);
    std::vector<std::thread> nudgers;
    nudgers.reserve(kNudgers);
    for (int i = 0; i < kNudgers; ++i) {
        try {
            nudgers.emplace_back([&all_placed] {
                // The thread's first block ties it to its arena; volatile, so the pair of
                // calls is not left out as unused.
                char* volatile block = static_cast<char*>(std::malloc(kNudgeBlock));
                std::free(block);
                // Each holds its arena until all have one, so the next is given another.
                all_placed.arrive_and_wait();
            });
        } catch (const std::system_error&) {
            all_placed.count_down(kNudgers - i);
            break;
        }
    }
    for (auto& t : nudgers) t.join();
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kQuiet{1};

struct QuietTrim {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Clock::time_point> due;
    bool running = false;
    bool started = false;
};

// Never destroyed: its thread may still wait on it while the process exits.
QuietTrim& quiet_trim() {
    static QuietTrim* q = new QuietTrim;
    return *q;
}

void quiet_trim_loop(QuietTrim& q) {
    std::unique_lock lk(q.mutex);
    for (;;) {
        if (!q.due) {
            q.cv.wait(lk);
            continue;
        }
        if (Clock::now() < *q.due) {
            const auto due = *q.due;
            q.cv.wait_until(lk, due);
            continue;
        }
        q.due.reset();
        q.running = true;
        lk.unlock();
        trim();
        lk.lock();
        q.running = false;
        q.cv.notify_all();
    }
}

}  // namespace

void share_arenas() {
    ::mallopt(M_ARENA_MAX, kArenas);
}

void keep_large_blocks() {
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void prefer_huge_pages(void* block, std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)block;
    (void)bytes;
#else
    if (bytes < static_cast<std::size_t>(kMapThreshold)) return;
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t from = (at + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t to = (at + bytes) & ~(kHugePage - 1);
    // Advice only: where the system has no huge pages the block is faulted in as before.
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

std::size_t free_bytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 0;
#else
    return ::mallinfo2().fordblks;
#endif
}

bool trim() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's allocator stands in for the C heap, whose trim would walk arenas that
    // were never set up.
    return false;
#else
    const bool gave_back = ::malloc_trim(0) != 0;
    trim_arena_tops();
    return gave_back;
#endif
}

void trim_when_quiet() {
    QuietTrim& q = quiet_trim();
    {
        std::lock_guard lk(q.mutex);
        if (!q.started) {
            try {
                std::thread([&q] { quiet_trim_loop(q); }).detach();
                q.started = true;
            } catch (const std::system_error&) {
            }
        }
        if (q.started) {
            q.due = Clock::now() + kQuiet;
            q.cv.notify_all();
            return;
        }
    }
    // Without a thread of its own the trim is not left undone.
    trim();
}

bool run_pending_trim() {
    QuietTrim& q = quiet_trim();
    std::unique_lock lk(q.mutex);
    const bool was_running = q.running;
    q.cv.wait(lk, [&q] { return !q.running; });
    if (!q.due) return was_running;
    q.due.reset();
    lk.unlock();
    trim();
    return true;
}

}  // namespace platform::heap
