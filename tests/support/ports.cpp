#include "support/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace tw_test {

namespace {

// Ports below this are left alone (the application's defaults, 7897 and the like).
constexpr unsigned kLowest = 20000;

// The kernel's ephemeral range, from which it picks the ports nobody asked for by number.
void ephemeral_range(unsigned& low, unsigned& high) {
    low = 32768;
    high = 60999;
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned l = 0, h = 0;
    if (in >> l >> h && l > 0 && l <= h && h <= 65535) {
        low = l;
        high = h;
    }
}

// Holds `port` for this process's life through an abstract Unix socket named after it: one
// process at a time can hold the name, and the kernel lets it go when the process ends,
// however it ends. Returns the socket, which the caller keeps open to keep the name, or -1.
int reserve(unsigned port) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "tarnwick-test-port-" + std::to_string(port);
    std::memcpy(a.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Holds the whole band from `port` up, or none of it.
bool reserve_band(unsigned port) {
    int held[kFallbackBand];
    for (unsigned i = 0; i < kFallbackBand; ++i) {
        held[i] = reserve(port + i);
        if (held[i] >= 0) continue;
        while (i > 0) ::close(held[--i]);
        return false;
    }
    return true;
}

// Whether a listener could take `port` now.
bool bindable(unsigned port) {
    const int fd = loopback_listener(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The kernel's own choice, released at once: only where no range outside the ephemeral one
// is left.
std::uint16_t kernel_choice() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

}  // namespace

std::uint16_t free_loopback_port() {
    static std::mutex mutex;
    static unsigned next = 0;
    std::lock_guard lock(mutex);
    unsigned low = 0, high = 0;
    ephemeral_range(low, high);
    // Below the ephemeral range, or above it when there is more room there.
    unsigned first = kLowest, last = low > kLowest ? low - 1 : 0;
    if (high < 65535 && 65535 - high > (last >= first ? last - first : 0)) {
        first = high + 1;
        last = 65535;
    }
    if (last < first) {
        std::fprintf(stderr, "free_loopback_port: no ports outside the ephemeral range %u-%u\n",
                     low, high);
        return kernel_choice();
    }
    // The range in whole bands, so that the bands of the test processes side by side either
    // coincide (and only one gets it) or do not meet.
    const unsigned bands = (last - first + 1) / kFallbackBand;
    // Each process starts somewhere else, so that side by side they seldom try the same names.
    if (next == 0) next = static_cast<unsigned>(::getpid()) * 7919u;
    for (unsigned tried = 0; tried < bands; ++tried) {
        const unsigned port = first + (next++ % bands) * kFallbackBand;
        if (!reserve_band(port)) continue;  // another test process holds it
        bool free = true;
        for (unsigned i = 0; i < kFallbackBand && free; ++i) free = bindable(port + i);
        if (free) return static_cast<std::uint16_t>(port);
        // Something else on the machine holds part of it: kept reserved, so this process
        // skips it.
    }
    std::fprintf(stderr, "free_loopback_port: every port in %u-%u is taken\n", first, last);
    return kernel_choice();
}

int loopback_listener(unsigned port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tw_test
