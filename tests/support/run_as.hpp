// A program started as another account, as a process of that user would run it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tw_test {

// Starts `path` as `uid` (this process's own uid runs it unchanged) with no environment, so a
// minimal core follows nothing named in ours, and standard streams on /dev/null. Returns once
// the exec has happened (or the child has ended), -1 when it could not fork.
inline pid_t start_as(uid_t uid, const std::string& path) {
    // Closed by the exec (or the child's exit): reading it to its end waits for the exec.
    int exec_seen[2];
    if (::pipe2(exec_seen, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(exec_seen[0]);
        ::close(exec_seen[1]);
        return -1;
    }
    if (pid == 0) {
        if (uid != ::getuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(9);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        char* const no_env[] = {nullptr};
        ::execle(path.c_str(), path.c_str(), static_cast<char*>(nullptr), no_env);
        ::_exit(8);
    }
    ::close(exec_seen[1]);
    char byte;
    while (::read(exec_seen[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(exec_seen[0]);
    return pid;
}

}  // namespace tw_test
