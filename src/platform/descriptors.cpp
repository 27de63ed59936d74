#include "platform/descriptors.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform::descriptors {

void close_on_exec(int fd) noexcept {
    if (fd < 0) return;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

namespace {

// Kernels without close_range (or its flag): every possible descriptor, one by one.
template <class F>
void each_possible_from(int first, F f) noexcept {
    struct rlimit lim {};
    rlim_t top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 1024;
    if (top == RLIM_INFINITY || top > 65536) top = 65536;
    for (int fd = first; fd < static_cast<int>(top); ++fd) f(fd);
}

}  // namespace

void close_on_exec_from(int first) noexcept {
    if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    each_possible_from(first, [](int fd) { close_on_exec(fd); });
}

void close_from(int first) noexcept {
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    each_possible_from(first, [](int fd) { ::close(fd); });
}

}  // namespace platform::descriptors
