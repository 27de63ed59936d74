#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "shell/bridge_socket.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using shell::PageSocket;

// A wait that never ends would hold the test for ever: it fails it instead.
template <class T>
T acknowledged(std::future<T> f) {
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no acknowledgement";
        std::abort();
    }
    return f.get();
}

// Each write started from the last one's handler: the first ends before its call returns,
// the later ones go through the loop (a chain of calls as deep as the writes would run out
// of stack), and the peer gets every byte in order.
TEST(PageSocket, AWriteTheSocketTakesWholeEndsAtOnceAndAChainOfThemGoesOutInOrder) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    PageSocket server(acceptor.accept());

    constexpr int kWrites = 50000;
    const auto piece = [](int i) { return std::to_string(i % 10); };
    std::string expected;
    for (int i = 0; i < kWrites; ++i) expected += piece(i);
    std::future<std::string> received = std::async(std::launch::async, [&] {
        std::string got(expected.size(), '\0');
        boost::system::error_code ec;
        asio::read(client, asio::buffer(got), ec);
        return ec ? ec.message() : got;
    });

    std::string out;
    int written = 0;
    bool in_call = false;
    bool first_ended_in_place = false;
    std::function<void()> next = [&] {
        if (written == kWrites) return;
        out = piece(written);
        in_call = true;
        server.async_write_some(asio::buffer(out), [&](beast::error_code ec, std::size_t n) {
            if (ec || n != out.size()) {
                ADD_FAILURE() << ec.message() << " " << n;
                return;
            }
            if (written == 0) first_ended_in_place = in_call;
            ++written;
            next();
        });
        in_call = false;
    };
    asio::post(io, next);
    io.run();
    EXPECT_TRUE(first_ended_in_place);
    EXPECT_EQ(written, kWrites);
    EXPECT_EQ(acknowledged(std::move(received)), expected);
}

// Under a WebSocket stream: messages one at a time and in bursts, short, longer than one read
// and longer than the socket takes at once, each answered in turn, a ping on the way, and the
// closing handshake.
TEST(PageSocket, CarriesAWebSocketPageOfSmallLargeAndBurstMessages) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::promise<beast::error_code> closed;
    std::thread server([&] {
        beast::websocket::stream<PageSocket> ws(acceptor.accept());
        beast::flat_buffer b;
        std::string text;
        std::function<void()> echo = [&] {
            ws.async_read(b, [&](beast::error_code ec, std::size_t) {
                if (ec) return closed.set_value(ec);
                text = beast::buffers_to_string(b.data());
                b.consume(b.size());
                ws.text(true);
                ws.async_write(asio::buffer(text), [&](beast::error_code wec, std::size_t) {
                    if (wec) return closed.set_value(wec);
                    echo();
                });
            });
        };
        ws.read_message_max(64u << 20);
        ws.async_accept([&](beast::error_code ec) {
            if (ec) return closed.set_value(ec);
            echo();
        });
        io.run();
    });
    asio::io_context cio;
    beast::websocket::stream<tcp::socket> client(cio);
    client.read_message_max(64u << 20);
    client.next_layer().connect(acceptor.local_endpoint());
    client.handshake("127.0.0.1", "/");
    client.text(true);
    const std::vector<std::string> messages = {"a", std::string(1500, 'b'),
                                               std::string(16u << 20, 'c'), R"({"t":"invoke"})",
                                               std::string(3000, 'd')};
    beast::flat_buffer b;
    for (const auto& m : messages) {
        client.write(asio::buffer(m));
        b.clear();
        client.read(b);
        EXPECT_TRUE(beast::buffers_to_string(b.data()) == m) << m.size();
    }
    client.ping({});
    // Small enough together that the sockets hold them while neither side reads.
    const std::vector<std::string> burst = {"e", std::string(2000, 'f'), "g", "h"};
    for (const auto& m : burst) client.write(asio::buffer(m));
    for (const auto& m : burst) {
        b.clear();
        client.read(b);
        EXPECT_EQ(beast::buffers_to_string(b.data()), m);
    }
    client.close(beast::websocket::close_code::normal);
    EXPECT_EQ(acknowledged(closed.get_future()), beast::websocket::error::closed);
    server.join();
}

}  // namespace
