// The cores this process runs, as the process table shows them: its live children whose
// name starts with "pelmar-mihomo" and that serve a controller socket. A child that has
// ended and waits to be reaped is not counted, nor is a configuration check or a version
// probe of a core.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace tw_test {

inline std::vector<int> child_cores() {
    namespace fs = std::filesystem;
    std::vector<int> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (int pid; children >> pid;) {
            std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // "pid (name) state ...": the name may hold blanks and parentheses.
            const auto open = line.find('(');
            const auto close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
                continue;
            const char state = line[close + 2];
            if (state == 'Z' || state == 'X') continue;
            if (line.compare(open + 1, 13, "pelmar-mihomo") != 0) continue;
            std::ifstream cmdline(fs::path("/proc") / std::to_string(pid) / "cmdline");
            bool serves = false;
            for (std::string arg; std::getline(cmdline, arg, '\0');)
                serves = serves || arg == "-ext-ctl-unix";
            if (serves) out.push_back(pid);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace tw_test
