// Set-up of the logging pipeline happens once per process, so each such test runs its
// body in a forked child and checks how the child ended.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace tw_test {

// Returns the child's wait status.
inline int run_child(const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        std::fflush(stdout);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

inline void expect_child_passes(const std::function<void()>& body) {
    int status = run_child(body);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see its output above)";
}

// The body runs in a new process started from this program with only the current test
// selected, for set-ups a process makes once and a fork would inherit from the tests that ran
// before (a log capture's pipeline). One call per test, and the whole test in the body.
inline void expect_fresh_child_passes(const std::function<void()>& body) {
    constexpr const char* kFresh = "TW_TEST_FRESH_CHILD";
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (const char* fresh = std::getenv(kFresh); fresh != nullptr && name == fresh) {
        body();
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        const std::string filter = "--gtest_filter=" + name;
        ::setenv(kFresh, name.c_str(), 1);
        ::execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see its output above)";
}

}  // namespace tw_test
