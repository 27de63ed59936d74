// The page connection's socket under its WebSocket stream. A write the socket takes whole at
// once ends there and then: handed to the loop as a finished operation, it would make the
// loop poll the socket once more before it sleeps, on every answer.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace shell {

class PageSocket {
  public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;
    using next_layer_type = socket_type;

    // Used from the socket's own executor only. The socket is left non-blocking: a write
    // tried at once must never wait in the kernel.
    explicit PageSocket(socket_type socket)
        : socket_(std::move(socket)), depth_(std::make_shared<int>(0)) {
        boost::system::error_code ec;
        socket_.non_blocking(true, ec);
    }

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    socket_type& next_layer() noexcept { return socket_; }
    const socket_type& next_layer() const noexcept { return socket_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) { start_write(b, std::move(handler)); }, token,
            buffers);
    }

  private:
    template <class Buffers, class Handler>
    void start_write(const Buffers& buffers, Handler handler) {
        // Only the outermost write ends in place: a queue of answers that each fit would
        // otherwise go out as one deep chain of calls.
        if (*depth_ > 0) return socket_.async_write_some(buffers, std::move(handler));
        boost::beast::error_code ec;
        const std::size_t n = socket_.write_some(buffers, ec);
        if (ec == boost::asio::error::would_block) {
            socket_.async_write_some(buffers, std::move(handler));
        } else if (!ec && n == boost::beast::buffer_bytes(buffers)) {
            // The count outlives a handler that ends the socket's owner.
            const std::shared_ptr<int> depth = depth_;
            ++*depth;
            std::move(handler)(ec, n);
            --*depth;
        } else {
            boost::asio::post(socket_.get_executor(),
                              boost::beast::bind_front_handler(std::move(handler), ec, n));
        }
    }

    socket_type socket_;
    std::shared_ptr<int> depth_;
};

// The WebSocket stream closes the socket itself.
inline void teardown(boost::beast::role_type role, PageSocket& socket,
                     boost::beast::error_code& ec) {
    boost::beast::websocket::teardown(role, socket.next_layer(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, PageSocket& socket, Handler&& handler) {
    boost::beast::websocket::async_teardown(role, socket.next_layer(),
                                            std::forward<Handler>(handler));
}

}  // namespace shell
