// The URL delay test: one HEAD request, timed from the first connection attempt until the
// reply arrives.
#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/clock.hpp"
#include "config/config.hpp"
#include "feat/ruruv.hpp"
#include "feat/ruruv_tls.hpp"
#include "utils/network.hpp"
#include "utils/url.hpp"

namespace feat::ruruv {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

struct Target {
    std::string host;  // as in the URL (IPv6 in brackets)
    std::uint16_t port = 0;
    bool https = false;
    std::string path;  // path and query
};

std::string bare_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return std::string(host.substr(1, host.size() - 2));
    return std::string(host);
}

base::Error io_failure(std::string_view what, const boost::system::error_code& ec) {
    return base::Error(ec.message()).context(std::string(what));
}

// Reads until the end of a header block, or the end of the stream after some bytes.
template <class Stream>
asio::awaitable<base::Result<std::string>> read_reply(Stream& stream, std::string_view what) {
    std::string got;
    char buf[4096];
    for (;;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf), kTuple);
        got.append(buf, n);
        if (got.find("\r\n\r\n") != std::string::npos) co_return got;
        if (ec) {
            if (!got.empty() &&
                (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated))
                co_return got;
            co_return base::fail(io_failure(what, ec));
        }
    }
}

template <class Stream>
asio::awaitable<base::Status> head_request(Stream& stream, const Target& t) {
    const bool default_port = t.port == (t.https ? 443 : 80);
    const std::string host = default_port ? t.host : fmt::format("{}:{}", t.host, t.port);
    const std::string request =
        fmt::format("HEAD {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", t.path, host);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(request), kTuple);
    if (ec) co_return base::fail(io_failure("failed to send the request", ec));
    auto reply = co_await read_reply(stream, "failed to read the reply");
    if (!reply) co_return base::fail(std::move(reply.error()));
    co_return base::Status{};
}

asio::awaitable<base::Status> probe(Target t, std::optional<std::uint16_t> proxy_port) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    const std::string connect_host = proxy_port ? "127.0.0.1" : bare_host(t.host);
    const std::uint16_t connect_port = proxy_port ? *proxy_port : t.port;
    auto [rec, endpoints] =
        co_await resolver.async_resolve(connect_host, std::to_string(connect_port), kTuple);
    if (rec) co_return base::fail(io_failure("failed to resolve the host", rec));
    tcp::socket socket(ex);
    auto [cec, ep] = co_await asio::async_connect(socket, endpoints, kTuple);
    if (cec) co_return base::fail(io_failure("failed to connect", cec));

    if (proxy_port) {
        const std::string connect =
            fmt::format("CONNECT {0}:{1} HTTP/1.1\r\nHost: {0}:{1}\r\n\r\n", t.host, t.port);
        auto [wec, n] = co_await asio::async_write(socket, asio::buffer(connect), kTuple);
        if (wec) co_return base::fail(io_failure("Proxy CONNECT failed", wec));
        auto reply = co_await read_reply(socket, "Proxy CONNECT failed");
        if (!reply) co_return base::fail(std::move(reply.error()));
        const auto line_end = reply->find("\r\n");
        if (reply->substr(0, line_end).find("200") == std::string::npos)
            co_return base::fail("Proxy CONNECT failed");
    }

    if (!t.https) co_return co_await head_request(socket, t);

    SSL_CTX* raw = delay_test_tls_config()->ctx.get();
    SSL_CTX_up_ref(raw);  // the context below owns this reference
    asio::ssl::context ctx(raw);
    asio::ssl::stream<tcp::socket&> tls(socket, ctx);
    const std::string name = bare_host(t.host);
    SSL_set_tlsext_host_name(tls.native_handle(), name.c_str());
    SSL_set1_host(tls.native_handle(), name.c_str());
    auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::client, kTuple);
    if (hec) co_return base::fail(io_failure("TLS handshake failed", hec));
    co_return co_await head_request(tls, t);
}

}  // namespace

asio::awaitable<base::Result<std::uint32_t>> test_delay(::config::config::Config& config,
                                                        std::string url) {
    using namespace asio::experimental::awaitable_operators;
    auto parsed = utils::url::parse(url);
    if (!parsed) co_return base::fail(std::move(parsed.error()));
    if (parsed->host.empty()) co_return base::fail("Invalid URL: no host");
    Target t;
    t.host = parsed->host;
    t.https = parsed->scheme == "https";
    t.port = t.https ? 443 : 80;
    if (parsed->port) {
        unsigned v = 0;
        auto [p, ec] =
            std::from_chars(parsed->port->data(), parsed->port->data() + parsed->port->size(), v);
        if (ec != std::errc() || v > 65535) co_return base::failf("invalid port {}", *parsed->port);
        t.port = static_cast<std::uint16_t>(v);
    }
    t.path = parsed->path.empty() ? "/" : parsed->path;
    if (parsed->query) t.path += "?" + *parsed->query;

    std::optional<std::uint16_t> proxy_port;
    {
        auto settings = co_await config.pelmar();
        auto latest = settings.latest();
        if (latest->enable_system_proxy.value_or(false) || latest->enable_tun_mode.value_or(false))
            proxy_port = co_await utils::network::proxy_sources->mixed_port();
    }

    const auto start = base::steady_now();
    auto outcome = co_await (probe(std::move(t), proxy_port) || base::sleep_for(kDelayTestLimit));
    if (outcome.index() == 1) co_return kDelayTimedOut;
    auto& status = std::get<0>(outcome);
    if (!status) co_return base::fail(std::move(status.error()));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(base::steady_now() - start);
    co_return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms.count(), 1, kDelayTimedOut));
}

}  // namespace feat::ruruv
