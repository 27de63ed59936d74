#include "dravlin/client/http_client.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/on_strand.hpp"
#include "base/url.hpp"
#include "dravlin/client/reply_limit.hpp"
#include "net_util.hpp"

namespace dravlin::mihomo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::error_code;
using net::tcp;
using net::unix_socket;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Conn {
    std::variant<tcp::socket, unix_socket> socket;
    beast::flat_buffer buffer;
    std::string key;

    template <class F>
    decltype(auto) visit(F&& f) {
        return std::visit(std::forward<F>(f), socket);
    }
    void close() {
        visit([](auto& s) {
            error_code ignored;
            s.close(ignored);
        });
    }
};

// A reply's body as text, each piece appended into room reserved from the body's length: the
// string body zeroes each piece's room first, a megabyte and more for a large core's proxies.
struct AppendedBody {
    using value_type = std::string;

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
            if (length) {
                if (*length > body_.max_size()) {
                    ec = http::error::buffer_overflow;
                    return;
                }
                body_.reserve(static_cast<std::size_t>(*length));
            }
            ec = {};
        }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
            const std::size_t extra = beast::buffer_bytes(buffers);
            if (extra > body_.max_size() - body_.size()) {
                ec = http::error::buffer_overflow;
                return 0;
            }
            for (const auto b : beast::buffers_range_ref(buffers))
                body_.append(static_cast<const char*>(b.data()), b.size());
            ec = {};
            return extra;
        }
        void finish(error_code& ec) { ec = {}; }

      private:
        value_type& body_;
    };
};
using ReplyParser = http::response_parser<AppendedBody>;

// Room for each chunk of a chunked body as its size arrives, before its bytes. The core
// sends any reply past 2 KiB chunked, and a handler's one write as one chunk: grown by the
// appends instead, the body of a large core's proxies was copied into fresh memory a dozen
// times over, and each growth past the heap's mapping threshold was a fresh mapping.
struct ChunkRoom {
    ReplyParser* parser = nullptr;
    void operator()(std::uint64_t size, beast::string_view, error_code& ec) {
        ec = {};
        auto& body = parser->get().body();
        // A size past what a body can hold is left to the append, which refuses it.
        if (size > body.max_size() - body.size()) return;
        const std::size_t need = body.size() + static_cast<std::size_t>(size);
        // Many small chunks still take doubling room, as the appends would.
        if (need > body.capacity())
            body.reserve(std::max(need, std::min(body.max_size(), 2 * body.capacity())));
    }
};

// The room made for each read: a read takes no more than the buffer has room for, and a
// large body came in reads of a few hundred bytes when the room was left to grow.
constexpr std::size_t kReadRoom = 64u << 10;

bool would_block(const error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

template <class S>
asio::awaitable<error_code> wait_until(S& s, typename S::wait_type w) {
    auto [ec] = co_await s.async_wait(w, use_tuple);
    co_return ec;
}

template <class S>
asio::awaitable<error_code> write_request(S& s, http::request<http::string_body>& msg) {
    http::request_serializer<http::string_body> sr{msg};
    while (!sr.is_done()) {
        error_code ec;
        http::write_some(s, sr, ec);
        if (would_block(ec)) {
            if (auto w = co_await wait_until(s, S::wait_write)) co_return w;
            continue;
        }
        if (ec) co_return ec;
    }
    co_return error_code{};
}

// Reads until `done` holds of the parser, as the parser's own reads do: the end of the stream
// before any byte of a reply is its end, after some it ends the reply or cuts it short.
template <class S, class Done>
asio::awaitable<error_code> read_until(S& s, beast::flat_buffer& buf, ReplyParser& parser,
                                       Done done) {
    for (;;) {
        error_code ec;
        while (buf.size() != 0 && !done(parser)) {
            const std::size_t used = parser.put(buf.data(), ec);
            buf.consume(used);
            if (ec == http::error::need_more) {
                ec = {};
                break;
            }
            if (ec) co_return ec;
            if (used == 0) break;
        }
        if (done(parser)) co_return error_code{};
        const std::size_t n = s.read_some(buf.prepare(kReadRoom), ec);
        if (would_block(ec)) {
            if (auto w = co_await wait_until(s, S::wait_read)) co_return w;
            continue;
        }
        if (ec == asio::error::eof) {
            if (!parser.got_some()) co_return error_code(http::error::end_of_stream);
            ec = {};
            parser.put_eof(ec);
            co_return ec;
        }
        if (ec) co_return ec;
        buf.commit(n);
    }
}

template <class S>
asio::awaitable<error_code> read_rest(S& s, beast::flat_buffer& buf, ReplyParser& parser) {
    co_return co_await read_until(s, buf, parser, [](const ReplyParser& p) { return p.is_done(); });
}

template <class S>
asio::awaitable<error_code> exchange(S& s, http::request<http::string_body>& msg,
                                     beast::flat_buffer& buf, ReplyParser& parser, bool& wrote) {
    if (auto ec = co_await write_request(s, msg)) co_return ec;
    wrote = true;
    co_return co_await read_until(s, buf, parser,
                                  [](const ReplyParser& p) { return p.is_header_done(); });
}

// An exchange on the connection makes the socket's own calls, and waits on the reactor only
// once the socket has nothing to give: an operation handed to the reactor ends in a post that
// wakes another worker, and the task moved between the workers at each step of the exchange.
template <class S>
error_code own_calls_never_wait(S& s) {
    error_code ec;
    s.non_blocking(true, ec);
    return ec;
}

asio::awaitable<error_code> connect_unix(unix_socket& s, const std::string& path) {
    auto [ec] = co_await s.async_connect(asio::local::stream_protocol::endpoint(path), use_tuple);
    if (ec) co_return ec;
    if (auto peer = net::check_socket_peer(s.native_handle())) co_return peer;
    co_return own_calls_never_wait(s);
}

asio::awaitable<error_code> connect_tcp(tcp::socket& s, const tcp::resolver::results_type& at) {
    auto [ec, ep] = co_await asio::async_connect(s, at, use_tuple);
    (void)ep;
    if (ec) co_return ec;
    co_return own_calls_never_wait(s);
}

// Past the bound: the parser's own text says only that some limit was met.
std::string read_error_text(const error_code& ec, std::uint64_t bound) {
    if (ec == http::error::body_limit)
        return fmt::format("response exceeded the {} byte limit", bound);
    return ec.message();
}

WrappedError send_error(const std::string& url, std::string detail, error_code code = {}) {
    return WrappedError{fmt::format("error sending request for url ({}): {}", url, detail), detail,
                        code};
}

// A step before the reply's head that met the request's deadline.
WrappedError send_timed_out(const std::string& url) {
    return send_error(url, "operation timed out", error_code(asio::error::timed_out));
}

}  // namespace

struct HttpClient::Pool {
    mutable std::mutex mutex;
    std::map<std::string, std::deque<std::unique_ptr<Conn>>> idle;

    std::unique_ptr<Conn> take(const std::string& key) {
        std::lock_guard lock(mutex);
        auto it = idle.find(key);
        if (it == idle.end() || it->second.empty()) return nullptr;
        auto c = std::move(it->second.back());
        it->second.pop_back();
        return c;
    }
    void give(std::unique_ptr<Conn> c) {
        std::lock_guard lock(mutex);
        c->buffer.clear();
        idle[c->key].push_back(std::move(c));
    }
};

struct HttpResponse::Impl {
    std::shared_ptr<HttpClient> client;
    std::unique_ptr<Conn> conn;
    ChunkRoom chunk_room;  // before the parser, which holds a reference to it
    ReplyParser parser;
    Clock::time_point deadline;
    std::string url;
    unsigned status = 0;
    bool body_read = false;

    Impl() {
        chunk_room.parser = &parser;
        parser.on_chunk_header(chunk_room);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (!conn) return;
        bool reusable =
            parser.is_header_done() && parser.keep_alive() && (body_read || parser.is_done());
        if (reusable) {
            client->pool_->give(std::move(conn));
        } else {
            conn->close();
        }
    }
};

HttpResponse::HttpResponse() = default;
HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;
unsigned HttpResponse::status() const {
    return impl_->status;
}
const std::string& HttpResponse::url() const {
    return impl_->url;
}

asio::awaitable<std::expected<std::string, WrappedError>> HttpResponse::read_body() {
    Impl* impl = impl_.get();
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    auto body = [impl]() -> asio::awaitable<std::expected<std::string, WrappedError>> {
        if (!impl->parser.is_done()) {
            auto r = co_await impl->conn->visit([impl](auto& s) {
                return net::within(s, impl->deadline,
                                   read_rest(s, impl->conn->buffer, impl->parser));
            });
            if (!r) {
                impl->conn->close();
                impl->conn.reset();
                co_return std::unexpected(
                    WrappedError{"error decoding response body: operation timed out",
                                 "operation timed out", error_code(asio::error::timed_out)});
            }
            if (*r) {
                impl->conn->close();
                impl->conn.reset();
                std::string why = read_error_text(*r, impl->client->reply_bound());
                co_return std::unexpected(
                    WrappedError{fmt::format("error decoding response body: {}", why), why, *r});
            }
        }
        impl->body_read = true;
        co_return std::move(impl->parser.get().body());
    };
    auto task = body();
    co_return co_await base::serialized(std::move(task));
}

HttpClient::HttpClient(Protocol protocol, std::optional<std::string> socket_path,
                       std::uint64_t reply_bound)
    : protocol_(protocol),
      socket_path_(std::move(socket_path)),
      reply_bound_(reply_bound),
      pool_(std::make_unique<Pool>()) {}

HttpClient::~HttpClient() {
    std::lock_guard lock(pool_->mutex);
    for (auto& [k, v] : pool_->idle) {
        for (auto& c : v) c->close();
    }
}

std::size_t HttpClient::idle_connections() const {
    std::lock_guard lock(pool_->mutex);
    std::size_t n = 0;
    for (auto& [k, v] : pool_->idle) n += v.size();
    return n;
}

Result<std::shared_ptr<HttpClient>> HttpClient::build(Protocol protocol,
                                                      std::optional<std::string> socket_path,
                                                      std::uint64_t reply_bound) {
    if (protocol == Protocol::LocalSocket && !socket_path) {
        return std::unexpected(Error::missing_path_parameter("socket_path"));
    }
    return std::make_shared<HttpClient>(protocol, std::move(socket_path), reply_bound);
}

void HttpRequest::add_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (pairs.empty()) return;
    auto hash = url.find('#');
    std::string fragment;
    if (hash != std::string::npos) {
        fragment = url.substr(hash);
        url.resize(hash);
    }
    bool has_query = url.find('?') != std::string::npos;
    bool first = !has_query || url.back() == '?';
    if (!has_query) url += '?';
    for (auto& [k, v] : pairs) {
        if (!first) url += '&';
        first = false;
        url += base::url::form_encode(k);
        url += '=';
        url += base::url::form_encode(v);
    }
    url += fragment;
}

namespace {

asio::awaitable<std::expected<std::unique_ptr<Conn>, WrappedError>> connect(
    HttpClient& client, const net::Url& u, const std::string& url, const std::string& key,
    Clock::time_point deadline) {
    auto ex = co_await asio::this_coro::executor;
    auto conn = std::make_unique<Conn>(Conn{tcp::socket(ex), {}, key});
    if (client.protocol() == Protocol::LocalSocket) {
        conn->socket.emplace<unix_socket>(ex);
        auto& s = std::get<unix_socket>(conn->socket);
        auto r = co_await net::within(s, deadline, connect_unix(s, *client.socket_path()));
        if (!r) co_return std::unexpected(send_timed_out(url));
        if (*r) co_return std::unexpected(send_error(url, net::os_error_text(*r), *r));
        co_return conn;
    }
    auto& s = std::get<tcp::socket>(conn->socket);
    auto at = co_await net::look_up_within(deadline, u.host, std::to_string(u.port));
    if (!at) co_return std::unexpected(send_timed_out(url));
    if (at->ec) co_return std::unexpected(send_error(url, net::os_error_text(at->ec), at->ec));
    auto r = co_await net::within(s, deadline, connect_tcp(s, at->results));
    if (!r) co_return std::unexpected(send_timed_out(url));
    if (*r) co_return std::unexpected(send_error(url, net::os_error_text(*r), *r));
    co_return conn;
}

}  // namespace

asio::awaitable<std::expected<HttpResponse, WrappedError>> HttpClient::send(HttpRequest req) {
    auto self = shared_from_this();
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    auto exchange_once = [self, req = std::move(req)]() mutable
        -> asio::awaitable<std::expected<HttpResponse, WrappedError>> {
        auto deadline =
            base::steady_now() + std::chrono::duration_cast<Clock::duration>(req.timeout);
        auto parsed = net::parse_url(req.url, "http", 80);
        if (auto* err = std::get_if<std::string>(&parsed)) {
            co_return std::unexpected(WrappedError{
                fmt::format("builder error for url ({}): {}", req.url, *err), *err, {}});
        }
        auto& u = std::get<net::Url>(parsed);
        std::string key = self->protocol() == Protocol::LocalSocket
                              ? "unix:" + *self->socket_path()
                              : fmt::format("tcp:{}:{}", u.host, u.port);

        http::request<http::string_body> msg;
        msg.method_string(req.method);
        msg.target(u.target);
        msg.version(11);
        for (auto& [k, v] : req.headers) msg.set(k, v);
        if (req.body) {
            msg.body() = *req.body;
            msg.prepare_payload();
        }

        auto conn = self->pool_->take(key);
        bool reused = conn != nullptr;
        for (;;) {
            if (!conn) {
                auto c = co_await connect(*self, u, req.url, key, deadline);
                if (!c) co_return std::unexpected(std::move(c.error()));
                conn = std::move(*c);
            }
            auto impl = std::make_unique<HttpResponse::Impl>();
            impl->parser.body_limit(self->reply_bound_);
            bool wrote = false;
            auto r = co_await conn->visit([&](auto& s) {
                return net::within(s, deadline,
                                   exchange(s, msg, conn->buffer, impl->parser, wrote));
            });
            if (!r) {
                conn->close();
                co_return std::unexpected(send_timed_out(req.url));
            }
            if (*r) {
                conn->close();
                // A kept-alive connection the core closed meanwhile: the request never
                // reached it, so one fresh connection is not a repeated call.
                bool stale = reused &&
                             (!wrote || *r == http::error::end_of_stream ||
                              *r == asio::error::connection_reset || *r == asio::error::eof) &&
                             conn->buffer.size() == 0;
                if (stale) {
                    conn.reset();
                    reused = false;
                    continue;
                }
                // A length past the bound is refused with the head, before any of the body.
                if (*r == http::error::body_limit) {
                    std::string why = read_error_text(*r, self->reply_bound_);
                    co_return std::unexpected(WrappedError{
                        fmt::format("error decoding response body: {}", why), why, *r});
                }
                co_return std::unexpected(send_error(req.url, net::os_error_text(*r), *r));
            }
            impl->client = self;
            impl->conn = std::move(conn);
            impl->deadline = deadline;
            impl->url = req.url;
            impl->status = impl->parser.get().result_int();
            co_return HttpResponse(std::move(impl));
        }
    };
    auto task = exchange_once();
    co_return co_await base::serialized(std::move(task));
}

}  // namespace dravlin::mihomo
