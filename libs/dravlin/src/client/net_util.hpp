// Socket plumbing shared by the REST client and the streams: a socket over either
// transport, and running an operation against a deadline on the injectable clock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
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

// Runs `op` on `strand` and waits for it, passing a cancellation of the caller on. Asio's
// own forwarding (co_spawn with use_awaitable) posts a pointer into a handler the caller's
// slot owns; when the operation finishes before that post runs, the handler is gone and the
// emit touches freed memory. Here the signal is shared by every pending emit, and an emit
// that arrives after `op` finished is dropped.
template <class T, class Strand>
asio::awaitable<T> on_strand(Strand strand, asio::awaitable<T> op) {
    struct Shared {
        asio::cancellation_signal signal;
        bool finished = false;  // on the strand only
    };
    auto shared = std::make_shared<Shared>();
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot outer = state.slot();
    if (outer.is_connected()) {
        outer.assign([shared, strand](asio::cancellation_type type) {
            asio::dispatch(strand, [shared, type] {
                if (!shared->finished) shared->signal.emit(type);
            });
        });
    }
    struct Detach {
        asio::cancellation_slot slot;
        ~Detach() {
            if (slot.is_connected()) slot.clear();
        }
    } detach{outer};
    auto run = [](std::shared_ptr<Shared> shared, asio::awaitable<T> op) -> asio::awaitable<T> {
        struct Finish {
            Shared& s;
            ~Finish() { s.finished = true; }
        } finish{*shared};
        co_return co_await std::move(op);
    };
    auto task = run(shared, std::move(op));
    auto token = asio::bind_cancellation_slot(shared->signal.slot(), asio::use_awaitable);
    co_return co_await asio::co_spawn(strand, std::move(task), token);
}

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
