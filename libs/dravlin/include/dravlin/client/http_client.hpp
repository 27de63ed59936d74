// The HTTP client that carries REST requests to the core's controller, over the core's
// local socket or over TCP, with a pool of kept-alive connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dravlin/client/error.hpp"
#include "dravlin/client/reply_limit.hpp"

namespace dravlin::mihomo {

enum class Protocol : std::uint8_t { Http = 0, LocalSocket = 1 };

class HttpClient;

// A request prepared for one client; nothing is sent until send().
struct HttpRequest {
    std::shared_ptr<HttpClient> client;
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::chrono::nanoseconds timeout{std::chrono::seconds(5)};

    // Appends pairs to the URL's query, form-urlencoded.
    void add_query(const std::vector<std::pair<std::string, std::string>>& pairs);
    // A compact JSON body; the content type stays as prepared.
    void set_json_body(std::string json) { body = std::move(json); }
};

// A reply whose status and headers have arrived; the body is read on demand. Dropping a
// reply whose body was not read closes its connection instead of pooling it.
class HttpResponse {
  public:
    struct Impl;
    HttpResponse();
    explicit HttpResponse(std::unique_ptr<Impl> impl);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    unsigned status() const;
    const std::string& url() const;
    // The whole body, bounded by what is left of the request's time-out.
    boost::asio::awaitable<std::expected<std::string, WrappedError>> read_body();

  private:
    std::unique_ptr<Impl> impl_;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
  public:
    struct Pool;
    HttpClient(Protocol protocol, std::optional<std::string> socket_path,
               std::uint64_t reply_bound = kMaxReplyBytes);
    ~HttpClient();

    // A LocalSocket client needs a socket path: every connection goes there, whatever host
    // the URL names.
    static Result<std::shared_ptr<HttpClient>> build(Protocol protocol,
                                                     std::optional<std::string> socket_path,
                                                     std::uint64_t reply_bound = kMaxReplyBytes);

    Protocol protocol() const { return protocol_; }
    const std::optional<std::string>& socket_path() const { return socket_path_; }
    // The largest reply body it reads.
    std::uint64_t reply_bound() const { return reply_bound_; }

    // Sends once and waits for the reply's head; the time-out runs from here to the end of
    // the body.
    boost::asio::awaitable<std::expected<HttpResponse, WrappedError>> send(HttpRequest request);

    // Idle kept-alive connections (tests check that nothing leaks).
    std::size_t idle_connections() const;

  private:
    Protocol protocol_;
    std::optional<std::string> socket_path_;
    std::uint64_t reply_bound_;
    std::unique_ptr<Pool> pool_;
    friend struct HttpResponse::Impl;
};

}  // namespace dravlin::mihomo
