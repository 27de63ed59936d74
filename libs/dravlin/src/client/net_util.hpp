// Socket plumbing shared by the REST client and the streams: a socket over either
// transport, and running an operation against a deadline on the injectable clock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>

#include "base/clock.hpp"

namespace dravlin::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using unix_socket = asio::local::stream_protocol::socket;
using error_code = boost::system::error_code;

// A parsed "scheme://host[:port]/target" URL.
struct Url {
    std::string host;
    unsigned short port = 80;
    std::string target;  // path and query, starting with "/"
};

// Parses an http/ws URL the way the client needs it; the error text says what is wrong.
std::variant<Url, std::string> parse_url(std::string_view url, std::string_view scheme,
                                         unsigned short default_port);

// The operating system's text for an error, with its number: "No such file or directory
// (os error 2)".
std::string os_error_text(const error_code& ec);

// Whether the process at the other end of a connected local socket may be trusted as the
// core: it runs as this user or as root. Permission denied otherwise.
error_code check_socket_peer(int fd);

// A host's addresses. Closing a socket does not end a lookup, so it runs to its end; a
// deadline that passed meanwhile gives nullopt, as within() does for the steps after it.
struct Lookup {
    error_code ec;
    tcp::resolver::results_type results;
};
asio::awaitable<std::optional<Lookup>> look_up_within(
    std::chrono::steady_clock::time_point deadline, const std::string& host,
    const std::string& port);

// Runs op until it finishes or the deadline passes; at the deadline the socket is closed
// so the operation ends. Gives nullopt on time-out. Runs on the socket's strand, where the
// alarm closes it.
template <class Socket, class T>
asio::awaitable<std::optional<T>> within(Socket& socket,
                                         std::chrono::steady_clock::time_point deadline,
                                         asio::awaitable<T> op) {
    auto left = deadline - base::steady_now();
    if (left <= std::chrono::nanoseconds::zero()) co_return std::nullopt;
    auto ex = co_await asio::this_coro::executor;
    bool late = false;
    std::optional<T> r;
    {
        auto alarm = base::alarm_after(ex, left, [&socket, &late] {
            late = true;
            error_code ignored;
            socket.close(ignored);
        });
        T done = co_await std::move(op);
        r.emplace(std::move(done));
    }
    if (late) co_return std::nullopt;
    co_return r;
}

}  // namespace dravlin::net
