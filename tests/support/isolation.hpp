// A test program run by hand (not by ctest) starts again through the isolating launcher, so
// that it too has a home, desktop settings and session bus of its own.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tw_test {

inline void run_isolated(int argc, char** argv) {
#ifdef TW_RUN_ISOLATED
    if (std::getenv("TARNWICK_TEST_ISOLATED") != nullptr) return;
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    std::vector<char*> args{const_cast<char*>(TW_RUN_ISOLATED), const_cast<char*>("--"),
                            const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(TW_RUN_ISOLATED, args.data());
    std::fprintf(stderr, "cannot start %s: %s\n", TW_RUN_ISOLATED, std::strerror(errno));
    std::exit(1);
#else
    (void)argc;
    (void)argv;
#endif
}

}  // namespace tw_test
