// One mixed-port probe is the unit of the fallback scan, which may make tens of thousands
// of them; the change check is what a proxy port change waits for.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "base/yaml.hpp"
#include "core/listener.hpp"
#include "core/port.hpp"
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

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    return bench::run_benchmarks(argc, argv);
}

}  // namespace listener_bench
