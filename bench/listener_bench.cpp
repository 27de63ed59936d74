// One mixed-port probe is the unit of the fallback scan, which may make tens of thousands
// of them; the change check is what a proxy port change waits for. The probe's peer, paired
// in the same run, is a bare bind of a socket to the same port on each address, then closed.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <benchmark/benchmark.h>

#include "base/yaml.hpp"
#include "core/listener.hpp"
#include "core/port.hpp"
#include "paired.hpp"
#include "program.hpp"

namespace listener_bench {
namespace {

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

void BM_ProbeFreeMixedPortLoopback(benchmark::State& state) {
    core::listener::ListenerScope scope{boost::asio::ip::make_address("127.0.0.1")};
    const auto port = free_port();
    for (auto _ : state) benchmark::DoNotOptimize(core::port::probe_mixed_port(scope, port));
}

void BM_ProbeFreeMixedPortWildcardV4V6(benchmark::State& state) {
    core::listener::ListenerScope scope{boost::asio::ip::make_address("0.0.0.0"),
                                        boost::asio::ip::make_address("::")};
    const auto port = free_port();
    for (auto _ : state) benchmark::DoNotOptimize(core::port::probe_mixed_port(scope, port));
}

void BM_CheckProxyListenerChange(benchmark::State& state) {
    auto text = [](std::uint16_t m, std::uint16_t s, std::uint16_t h) {
        return fmt::format("mixed-port: {}\nsocks-port: {}\nport: {}\n", m, s, h);
    };
    auto current = *base::yaml::parse(text(free_port(), free_port(), free_port()))->as_mapping();
    auto candidate = *base::yaml::parse(text(free_port(), free_port(), free_port()))->as_mapping();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            core::listener::check_proxy_listener_change(current, candidate, false));
}

void register_benchmarks() {
    BENCHMARK(BM_ProbeFreeMixedPortLoopback);
    BENCHMARK(BM_ProbeFreeMixedPortWildcardV4V6);
    BENCHMARK(BM_CheckProxyListenerChange);
}

// A stream socket bound to the port on loopback or (for IPv6 always) the wildcard address,
// then closed.
void bare_bind(int family, std::uint16_t port, bool wildcard = false) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    int rc = -1;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(wildcard ? INADDR_ANY : INADDR_LOOPBACK);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_any;
        const int only = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    benchmark::DoNotOptimize(rc);
    ::close(fd);
}

// The probe of a free port on `scope`'s addresses beside `bare` on the same port.
template <class Bare>
void probe_against(const char* what, const core::listener::ListenerScope& scope, Bare bare) {
    constexpr int kReps = 15;
    const auto port = free_port();
    bench::print_ratio(
        what,
        bench::paired(
            kReps, 2000,
            [&] { benchmark::DoNotOptimize(core::port::probe_mixed_port(scope, port)); },
            [&] { bare(port); }),
        kReps, 1e6, "us");
}

void paired_figures() {
    probe_against("probe of a free mixed port on loopback / a bare bind to it",
                  core::listener::ListenerScope{boost::asio::ip::make_address("127.0.0.1")},
                  [](std::uint16_t port) { bare_bind(AF_INET, port); });
    probe_against("probe of a free mixed port on 0.0.0.0 and :: / bare binds to both",
                  core::listener::ListenerScope{boost::asio::ip::make_address("0.0.0.0"),
                                                boost::asio::ip::make_address("::")},
                  [](std::uint16_t port) {
                      bare_bind(AF_INET, port, true);
                      bare_bind(AF_INET6, port);
                  });
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    if (const int code = bench::run_benchmarks(argc, argv)) return code;
    paired_figures();
    return 0;
}

}  // namespace listener_bench
