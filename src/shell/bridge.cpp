#include "shell/bridge.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/text.hpp"
#include "logging/log.hpp"
#include "platform/code_pages.hpp"
#include "platform/descriptors.hpp"
#include "platform/heap.hpp"
#include "platform/random.hpp"
#include "shell/bridge_http.hpp"
#include "shell/bridge_invoke.hpp"
#include "shell/bridge_page.hpp"

namespace shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Bridge::Impl : std::enable_shared_from_this<Bridge::Impl> {
    Impl(asio::any_io_executor ex, Options opts)
        : executor(ex),
          acceptor(asio::make_strand(ex)),
          options(std::move(opts)),
          connections(std::make_shared<utils::conn::ConnectionTable>(options.limits)) {}

    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    Options options;
    // What the HTTP answers are made of; made once the port is known.
    std::unique_ptr<bridge_http::State> files;
    std::string origin;
    std::string host;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    std::map<std::string, std::string> tokens;  // label -> token
    std::vector<std::weak_ptr<WsSession>> sessions;
    std::shared_ptr<utils::conn::ConnectionTable> connections;
    bool stopped = false;

    std::optional<std::string> label_for(std::string_view token) const {
        if (token.empty()) return std::nullopt;
        std::lock_guard lock(mutex);
        for (const auto& [label, t] : tokens) {
            if (t.size() == token.size() && CRYPTO_memcmp(t.data(), token.data(), t.size()) == 0)
                return label;
        }
        return std::nullopt;
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> http_session(tcp::socket socket);
    // The page of `label` takes the connection over, on a page loop.
    void open_page(beast::tcp_stream& stream, std::string label, bridge_http::Request req);
    asio::awaitable<void> ws_session(std::shared_ptr<WsSession> s,
                                     http::request<http::string_body> req);

    // Each live page has a loop of its own, so a call that holds its thread stalls no other
    // page, up to kMaxLoops pages; past that, new pages share the least busy loop. Nothing
    // once the bridge is stopped.
    static constexpr std::size_t kMaxLoops = 8;
    std::vector<std::shared_ptr<PageLoop>> loops;  // under the mutex
    // Stopped, with what their calls left waiting, until the bridge is destroyed.
    std::vector<std::shared_ptr<PageLoop>> stopped_loops;  // under the mutex
    std::shared_ptr<PageLoop> acquire_loop() {
        std::lock_guard lock(mutex);
        if (stopped) return nullptr;
        std::shared_ptr<PageLoop> best;
        for (const auto& l : loops) {
            if (!best || l->pages < best->pages) best = l;
        }
        if (!best || (best->pages > 0 && loops.size() < kMaxLoops)) {
            best = std::make_shared<PageLoop>(loops.size() + 1);
            loops.push_back(best);
        }
        ++best->pages;
        return best;
    }
    void release_loop(PageLoop& loop) {
        bool last = false;
        {
            std::lock_guard lock(mutex);
            --loop.pages;
            last = std::ranges::all_of(loops, [](const auto& l) { return l->pages == 0; });
        }
        if (last && options.on_idle) options.on_idle();
    }
};

namespace {

std::string random_token() {
    auto bytes = platform::random_bytes(32);
    if (!bytes) throw std::runtime_error("no random bytes for a window token");
    return base::text::hex_encode(*bytes);
}

// The interface only ever GETs files; nothing it sends before the upgrade is large.
constexpr std::uint32_t kMaxRequestHeader = 16u << 10;
constexpr std::uint64_t kMaxRequestBody = 64u << 10;

// False when the connection is done with: the write failed or the reply closes it.
template <class Body>
asio::awaitable<bool> write_reply(beast::tcp_stream& stream, utils::conn::Entry& entry,
                                  http::response<Body>& res) {
    const bool keep = res.keep_alive();
    entry.await_write();
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (wec || !keep) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return false;
    }
    co_return true;
}

}  // namespace

asio::awaitable<void> Bridge::Impl::accept_loop() {
    auto self = shared_from_this();
    std::chrono::milliseconds pause{0};
    while (true) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(executor),
                                                           asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            co_await utils::conn::pause_after_accept_error(ec, pause);
            continue;
        }
        pause = std::chrono::milliseconds(0);
        platform::descriptors::close_on_exec(socket.native_handle());
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);  // replies are small; do not wait to batch
        auto ex = socket.get_executor();
        asio::co_spawn(ex, http_session(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> Bridge::Impl::http_session(tcp::socket socket) {
    auto self = shared_from_this();
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    {
        std::lock_guard lock(mutex);
        if (stopped) co_return;
    }
    std::weak_ptr<beast::tcp_stream> weak = stream;
    std::shared_ptr<utils::conn::Entry> entry = connections->admit([weak] {
        if (auto s = weak.lock()) {
            asio::post(s->get_executor(), [s] {
                beast::error_code ignored;
                s->socket().shutdown(tcp::socket::shutdown_both, ignored);
                s->socket().close(ignored);
            });
        }
    });
    if (!entry) co_return;  // full of busy connections: this one closes at once
    beast::flat_buffer buffer(kMaxRequestHeader);
    while (true) {
        entry->await_request();
        http::request_parser<http::string_body> parser;
        parser.header_limit(kMaxRequestHeader);
        parser.body_limit(kMaxRequestBody);
        auto [ec, n] =
            co_await http::async_read(*stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        entry->busy();
        http::request<http::string_body> req = parser.release();
        bridge_http::Response res = bridge_http::handle_request(req, *files);
        if (res.page) {
            // An authenticated page from here on: no longer one of the unknown callers.
            entry.reset();
            open_page(*stream, std::move(*res.page), std::move(req));
            co_return;
        }
        if (!co_await write_reply(*stream, *entry, res.message)) co_return;
    }
}

void Bridge::Impl::open_page(beast::tcp_stream& stream, std::string label,
                             bridge_http::Request req) {
    // The page moves to the page loop; the socket changes hands idle, between messages, so
    // nothing read is lost.
    tcp::socket pool_socket = stream.release_socket();
    beast::error_code moved;
    const tcp::socket::native_handle_type fd = pool_socket.release(moved);
    if (moved) return;
    std::shared_ptr<PageLoop> loop = acquire_loop();
    if (!loop) {
        ::close(fd);
        return;
    }
    std::weak_ptr<Impl> weak_self = shared_from_this();
    const QueueBounds bounds{options.pause_reading_bytes, options.max_queued_bytes,
                             options.stall_limit};
    auto s = std::make_shared<WsSession>(loop, tcp::socket(loop->context(), tcp::v4(), fd),
                                         std::move(label), bounds, [weak_self, raw = loop.get()] {
                                             if (auto impl = weak_self.lock())
                                                 impl->release_loop(*raw);
                                         });
    asio::co_spawn(s->ws.get_executor(), ws_session(s, std::move(req)), asio::detached);
}

asio::awaitable<void> Bridge::Impl::ws_session(std::shared_ptr<WsSession> s,
                                               http::request<http::string_body> req) {
    auto self = shared_from_this();
    {
        std::lock_guard lock(mutex);
        if (stopped) co_return;
        std::erase_if(sessions, [](const auto& w) { return w.expired(); });
        sessions.push_back(s);
    }
    // Only the handshake has a deadline. An idle deadline re-arms a timer for every message
    // read, and a page that goes away closes its socket; one that stops reading for long is
    // closed by the queue limit.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    s->ws.set_option(timeouts);
    s->ws.read_message_max(64u << 20);
    auto [aec] = co_await s->ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
    if (!aec) {
        beast::flat_buffer buffer;
        for (;;) {
            // A page that is not behind, as nearly every one is, is read on without a task.
            if (s->queued > s->bounds.pause_reading) {
                if (!co_await s->wait_until_caught_up()) break;
            } else if (s->closed_now()) {
                break;
            }
            auto [ec, n] = co_await s->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec) break;
            // Read in place: the buffer is not touched again until the message is handled.
            const auto data = buffer.cdata();
            const std::string_view text(static_cast<const char*>(data.data()), data.size());
            try {
                handle_page_message(options, s, text);
            } catch (const std::exception& e) {
                // One odd message must not end the page's connection.
                TLOG_WARN(Window, "a message of window {} failed: {}", s->label, e.what());
            }
            buffer.consume(buffer.size());
        }
    }
    s->finish();
}

void Bridge::release_idle_memory() {
    platform::code_pages::release();
    platform::heap::trim();
}

base::Result<std::unique_ptr<Bridge>> Bridge::start(asio::any_io_executor executor,
                                                    Options options) {
    if (options.assets == nullptr) return base::fail("the bridge needs an asset table");
    auto impl = std::make_shared<Impl>(executor, std::move(options));
    beast::error_code ec;
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), impl->options.port);
    impl->acceptor.open(ep.protocol(), ec);
    if (!ec) platform::descriptors::close_on_exec(impl->acceptor.native_handle());
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(ep, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return base::fail(base::Error("cannot listen on 127.0.0.1", ec));
    impl->port = impl->acceptor.local_endpoint().port();
    impl->host = fmt::format("127.0.0.1:{}", impl->port);
    impl->origin = "http://" + impl->host;
    // The state is the bridge's own, and goes with it.
    impl->files = std::make_unique<bridge_http::State>(
        *impl->options.assets, impl->host,
        [raw = impl.get()](std::string_view token) { return raw->label_for(token); },
        bridge_http::State::Page{impl->options.page_language, impl->options.page_settings,
                                 impl->options.page_scripts},
        impl->options.local_file_roots);
    asio::co_spawn(impl->acceptor.get_executor(), impl->accept_loop(), asio::detached);
    asio::co_spawn(impl->acceptor.get_executor(), utils::conn::sweep_loop(impl->connections),
                   asio::detached);
    return std::unique_ptr<Bridge>(new Bridge(impl));
}

Bridge::~Bridge() {
    stop();
    std::vector<std::shared_ptr<PageLoop>> loops;
    {
        std::lock_guard lock(impl_->mutex);
        loops.swap(impl_->stopped_loops);
    }
    for (auto& l : loops) l->discard();
}

const std::string& Bridge::origin() const {
    return impl_->origin;
}
std::uint16_t Bridge::port() const {
    return impl_->port;
}

std::string Bridge::register_window(const std::string& label) {
    std::string token = random_token();
    std::lock_guard lock(impl_->mutex);
    impl_->tokens[label] = token;
    return token;
}

void Bridge::unregister_window(const std::string& label) {
    std::lock_guard lock(impl_->mutex);
    impl_->tokens.erase(label);
}

std::optional<std::string> Bridge::start_url(const std::string& label,
                                             std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->tokens.find(label);
    if (it == impl_->tokens.end()) return std::nullopt;
    return fmt::format("{}{}?token={}", impl_->origin, path, it->second);
}

void Bridge::emit(std::string_view target, std::string_view event, const Json& payload) {
    std::vector<std::shared_ptr<WsSession>> to;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& w : impl_->sessions) {
            auto s = w.lock();
            if (!s || (!target.empty() && s->label != target)) continue;
            std::lock_guard slock(s->mutex);
            if (s->listening.contains(event)) to.push_back(std::move(s));
        }
    }
    if (to.empty()) return;
    const std::string frame = Json{{"t", "event"}, {"event", event}, {"payload", payload}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
    for (auto& s : to) s->send(frame, true);
}

void Bridge::stop() {
    auto impl = impl_;
    std::vector<std::shared_ptr<WsSession>> sessions;
    {
        std::lock_guard lock(impl->mutex);
        if (impl->stopped) return;
        impl->stopped = true;
        for (auto& w : impl->sessions) {
            if (auto s = w.lock()) sessions.push_back(std::move(s));
        }
    }
    asio::post(impl->acceptor.get_executor(), [impl] {
        beast::error_code ec;
        impl->acceptor.close(ec);
    });
    impl->connections->close_all();
    for (auto& s : sessions) {
        asio::post(s->ws.get_executor(), [s] {
            beast::error_code ec;
            beast::get_lowest_layer(s->ws).shutdown(tcp::socket::shutdown_both, ec);
            beast::get_lowest_layer(s->ws).close(ec);
            s->finish();
            s->wake_reader();
        });
    }
    sessions.clear();
    std::vector<std::shared_ptr<PageLoop>> loops;
    {
        std::lock_guard lock(impl->mutex);
        loops.swap(impl->loops);
    }
    // The closes above run first. What the pages left waiting stays: a blocking job or the
    // core may still hand a call's answer to its loop, and destroying the loop's queue
    // while another thread adds to it corrupts it.
    for (auto& l : loops) l->stop();
    std::lock_guard lock(impl->mutex);
    impl->stopped_loops.insert(impl->stopped_loops.end(), loops.begin(), loops.end());
}

}  // namespace shell