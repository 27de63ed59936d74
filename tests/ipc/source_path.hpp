// Where the checked-in files that the registry tests compare against live.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace ipc_test {

inline std::filesystem::path source_root() {
    if (const char* src = std::getenv("TARNWICK_SOURCE_DIR")) return src;
    // Outside ctest: this file's path is relative to the build directory above the binary.
    std::filesystem::path here(__FILE__);
    if (here.is_relative())
        here = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / here;
    return std::filesystem::weakly_canonical(here).parent_path().parent_path().parent_path();
}

inline bool updating_golden() {
    const char* u = std::getenv("TW_UPDATE_GOLDEN");
    return u != nullptr && std::string_view(u) == "1";
}

inline std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace ipc_test
