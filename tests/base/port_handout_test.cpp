// The tests' own port hand-out: an application started on a handed-out port whose port is
// taken moves to the next free one up, which must not be a port another test was handed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/forked_child.hpp"
#include "support/ports.hpp"

namespace {

// Whether a test process could take the reservation of `port` now.
bool handout_name_free(unsigned port) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "tarnwick-test-port-" + std::to_string(port);
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    ::close(fd);
    return ok;
}

TEST(TestPortHandOut, HandedOutPortsLieAFallbackBandApart) {
    std::vector<unsigned> ports;
    for (int i = 0; i < 6; ++i) ports.push_back(tw_test::free_loopback_port());
    for (std::size_t i = 0; i < ports.size(); ++i)
        for (std::size_t j = i + 1; j < ports.size(); ++j) {
            const unsigned lo = std::min(ports[i], ports[j]), hi = std::max(ports[i], ports[j]);
            EXPECT_GE(hi - lo, tw_test::kFallbackBand) << lo << " and " << hi;
        }
}

TEST(TestPortHandOut, WhereTheFallbackMovesIsHeldFromEveryOtherTestProcess) {
    const unsigned port = tw_test::free_loopback_port();
    // Taken when the application starts: its fallback walks up to the first port it can bind.
    const int taken = tw_test::loopback_listener(port);
    ASSERT_GE(taken, 0);
    unsigned moved = port + 1;
    int fallback = -1;
    for (; moved <= 65535 && (fallback = tw_test::loopback_listener(moved)) < 0; ++moved) {
    }
    ASSERT_GE(fallback, 0);
    ::close(fallback);
    ::close(taken);
    tw_test::expect_child_passes([&] {
        for (unsigned p = port; p < port + tw_test::kFallbackBand; ++p)
            EXPECT_FALSE(handout_name_free(p)) << p << " could be handed to another test";
        EXPECT_LT(moved, port + tw_test::kFallbackBand) << "the fallback left the band";
        EXPECT_FALSE(handout_name_free(moved));
    });
}

}  // namespace
