// Appends one line {"tool", "args", "uid"} to $STANDIN_TOOL_RECORD, when it is set.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

inline void record_run(const char* tool, int argc, char** argv) {
    const char* path = std::getenv("STANDIN_TOOL_RECORD");
    if (path == nullptr || *path == '\0') return;
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::ofstream(path, std::ios::app)
        << nlohmann::json{{"tool", tool}, {"args", args}, {"uid", ::getuid()}}.dump() << "\n";
}

inline std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}
