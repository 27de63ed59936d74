// The controller's listeners: HTTP/1.1 and WebSocket streams, the "/__" control routes,
// the secret on TCP, the record of requests; and the mixed port's relay.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

namespace standin {

void accept_unix(boost::asio::local::stream_protocol::acceptor& acceptor);
void accept_tcp(boost::asio::ip::tcp::acceptor& acceptor);
// Relays each connection to the mixed port whole to 127.0.0.1:port.
void accept_mixed_relay(boost::asio::ip::tcp::acceptor& acceptor, int port);

}  // namespace standin
