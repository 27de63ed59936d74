// Socket plumbing shared by the REST client and the streams: a socket over either
// transport, and running an operation against a deadline on the injectable clock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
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

template <class Socket>
asio::awaitable<void> close_after(Socket& socket, std::chrono::nanoseconds d) {
    co_await base::sleep_for(d);
    error_code ignored;
    socket.close(ignored);
}

// Runs op until it finishes or the deadline passes; at the deadline the socket is closed
// so the operation ends. Gives nullopt on time-out.
template <class Socket, class T>
asio::awaitable<std::optional<T>> within(Socket& socket,
                                         std::chrono::steady_clock::time_point deadline,
                                         asio::awaitable<T> op) {
    using namespace asio::experimental::awaitable_operators;
    auto left = deadline - base::steady_now();
    if (left <= std::chrono::nanoseconds::zero()) co_return std::nullopt;
    auto r = co_await (std::move(op) || close_after(socket, left));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
    co_return std::nullopt;
}

}  // namespace dravlin::net
