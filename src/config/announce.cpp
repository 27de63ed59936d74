#include "config/announce.hpp"

#include <mutex>
#include <utility>

namespace config::announce {

TARNWICK_SEAM(Announcer, announcer, "config::announce::announcer");

namespace {
std::mutex g_problems_mutex;
std::vector<std::string> g_problems;
}  // namespace

void note_file_problem(std::string message) {
    std::lock_guard lock(g_problems_mutex);
    // The same file is read more than once at start; one notice each.
    for (const auto& m : g_problems)
        if (m == message) return;
    g_problems.push_back(std::move(message));
}

std::vector<std::string> take_file_problems() {
    std::lock_guard lock(g_problems_mutex);
    return std::exchange(g_problems, {});
}

}  // namespace config::announce
