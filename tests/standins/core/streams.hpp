// The controller's streams (/traffic, /memory, /connections, /logs and the ones a test
// scripts), over WebSocket or, asked for without an upgrade, as chunked JSON lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>

#include "state.hpp"

namespace standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using unix_proto = asio::local::stream_protocol;
using error_code = boost::system::error_code;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A request target's path and query.
std::pair<std::string, std::string> split_target(std::string_view target);

// Whether a GET of `path` opens a stream.
bool is_stream(const std::string& path);
// A /logs stream's level: info when none is named; nothing for a level the core lacks.
std::optional<std::string> log_level_of(const std::string& query);

// What a test scripts for the stream at `path` (the /__stream control route), and the
// scripts dropped again (/__reset).
void script_stream(const std::string& path, const json& script);
void clear_stream_scripts();

// The stream a request opens, after its upgrade; for the unix and the TCP controller.
template <class Socket>
boost::asio::awaitable<void> serve_ws(
    Socket socket, boost::beast::http::request<boost::beast::http::string_body> req,
    boost::beast::flat_buffer buffer);
// The stream at `path` without an upgrade.
template <class Socket>
asio::awaitable<void> serve_chunked_stream(Socket socket, std::string path, std::string query);

}  // namespace standin
