// A blocking HTTP / WebSocket client for talking to the interface bridge in tests and
// benchmarks.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace tw_test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using Json = nlohmann::ordered_json;

struct HttpReply {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
};

class HttpClient {
  public:
    explicit HttpClient(unsigned short port) : port_(port), stream_(io_) {
        stream_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }

    HttpReply get(const std::string& target, const std::map<std::string, std::string>& headers = {},
                  std::optional<std::string> host = std::nullopt) {
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host, host.value_or("127.0.0.1:" + std::to_string(port_)));
        for (const auto& [k, v] : headers) req.set(k, v);
        req.keep_alive(true);
        http::write(stream_, req);
        http::response<http::string_body> res;
        http::read(stream_, buffer_, res);
        HttpReply out{static_cast<int>(res.result_int()), std::move(res.body()), {}};
        for (const auto& f : res)
            out.headers[std::string(f.name_string())] = std::string(f.value());
        return out;
    }

  private:
    unsigned short port_;
    boost::asio::io_context io_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
};

// Throws HandshakeRefused with the HTTP status when the bridge refuses the upgrade.
struct HandshakeRefused : std::runtime_error {
    explicit HandshakeRefused(int s) : std::runtime_error("handshake refused"), status(s) {}
    int status;
};

class WsClient {
  public:
    WsClient(unsigned short port, const std::string& token, std::optional<std::string> origin)
        : ws_(io_) {
        auto& sock = beast::get_lowest_layer(ws_);
        sock.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
            if (origin) req.set(http::field::origin, *origin);
        }));
        websocket::response_type res;
        beast::error_code ec;
        ws_.handshake(res, host, token.empty() ? "/ipc" : "/ipc?token=" + token, ec);
        if (ec) throw HandshakeRefused(static_cast<int>(res.result_int()));
        ws_.text(true);
    }

    void send(const Json& frame) { ws_.write(boost::asio::buffer(frame.dump())); }
    void send_text(const std::string& text) { ws_.write(boost::asio::buffer(text)); }
    // What the server said when it closed the connection.
    websocket::close_reason close_reason() const { return ws_.reason(); }

    // One message as it came.
    std::string recv_text() {
        beast::flat_buffer b;
        ws_.read(b);
        return beast::buffers_to_string(b.data());
    }

    // The text of the next frame, put together from its parts when it came in several.
    std::string recv_frame_text() {
        std::string frame;
        for (std::string text = recv_text();; text = recv_text()) {
            if (!text.starts_with('+')) return frame.empty() ? text : frame + text;
            frame.append(text, 1);
        }
    }

    Json recv() { return Json::parse(recv_frame_text()); }

    // Sends an invoke and reads frames until its reply; other frames are kept in `seen`.
    Json invoke(const std::string& cmd, Json args = Json::object()) {
        const int id = next_id_++;
        send({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        while (true) {
            std::string text = recv_frame_text();
            Json f = Json::parse(text);
            if (f["t"] == "reply" && f["id"] == id) return f;
            seen.push_back(std::move(f));
            seen_text.push_back(std::move(text));
        }
    }

    void close() {
        beast::error_code ec;
        ws_.close(websocket::close_code::normal, ec);
    }

    std::vector<Json> seen;
    std::vector<std::string> seen_text;  // the same frames as they came

  private:
    boost::asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    int next_id_ = 1;
};

}  // namespace tw_test
