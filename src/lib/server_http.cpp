// The embedded loopback server and the second instance's request to it.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/clock.hpp"
#include "base/on_strand.hpp"
#include "base/runtime.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "core/runstate/state.hpp"
#include "lib/server.hpp"
#include "logging/log.hpp"
#include "platform/descriptors.hpp"
#include "utils/conn_limits.hpp"

namespace app_lib::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kBuiltinPac =
    "function FindProxyForURL(url, host) {\n"
    "  return \"PROXY 127.0.0.1:%mixed-port%; SOCKS5 127.0.0.1:%mixed-port%; DIRECT;\";\n"
    "}\n";

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

// Form-decoded text; nothing when an escape is malformed or the result is not UTF-8.
std::optional<std::string> form_decode(std::string_view s) {
    auto out = base::url::percent_decode_strict(s, true);
    if (!out || !base::utf8::is_valid(*out)) return std::nullopt;
    return out;
}

// The single "param" of the query; nothing when it is missing, repeated or unreadable.
std::optional<std::string> scheme_param(std::string_view query) {
    std::optional<std::string> param;
    for (const auto& piece : base::url::split_query(query)) {
        if (piece.key.empty() && !piece.value) continue;
        auto key = form_decode(piece.key);
        auto value = form_decode(piece.value.value_or(std::string_view()));
        if (!key || !value) return std::nullopt;
        if (*key == "param") {
            if (param) return std::nullopt;
            param = std::move(*value);
        }
    }
    return param;
}

bool header_readable(std::string_view v) {
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return base::utf8::is_valid(v);
}

// Spawned work owns what it needs: the link is a parameter (kept in the frame), and the
// mediator outlives the route tasks.
asio::awaitable<void> restore_window_task(Mediator& mediator) {
    co_await mediator.restore_window();
}

asio::awaitable<void> handle_scheme_task(Mediator& mediator, std::string link) {
    co_await mediator.handle_scheme(std::move(link));
}

}  // namespace

std::string_view builtin_pac_script() {
    return kBuiltinPac;
}

std::string render_pac(std::string_view script, std::uint16_t mixed_port) {
    constexpr std::string_view kPlaceholder = "%mixed-port%";
    const std::string port = std::to_string(mixed_port);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        auto hit = script.find(kPlaceholder, pos);
        if (hit == std::string_view::npos) break;
        out.append(script.substr(pos, hit - pos)).append(port);
        pos = hit + kPlaceholder.size();
    }
    out.append(script.substr(pos));
    return out;
}

struct RouteState {
    explicit RouteState(Mediator& m) : mediator(m) {}
    Mediator& mediator;
    std::atomic<bool> ready{false};
};

InstanceServer::InstanceServer(Mediator& mediator) : InstanceServer(mediator, Options{}) {}

InstanceServer::InstanceServer(Mediator& mediator, Options options)
    : options_(options), routes_(std::make_shared<RouteState>(mediator)) {}

InstanceServer::~InstanceServer() {
    if (server_) shutdown_embedded_server();
}

void InstanceServer::set_app_ready() noexcept {
    routes_->ready = true;
}
bool InstanceServer::app_ready() const noexcept {
    return routes_->ready.load();
}

RouteReply route_request(const RouteRequest& request, std::string_view instance_token,
                         Mediator& mediator, bool ready) {
    auto app_ready = [ready] { return ready; };
    std::string_view target = request.target;
    std::string_view path = target, query;
    if (auto q = target.find('?'); q != std::string_view::npos) {
        path = target.substr(0, q);
        query = target.substr(q + 1);
    }
    auto is_path = [&](std::string_view second) {
        return path == fmt::format("/commands/{}", second);
    };
    bool unreadable = false;
    // The token check of each command route: a missing or different token is "no match".
    auto token_ok = [&]() {
        if (!request.token_header) return false;
        if (!header_readable(*request.token_header)) {
            unreadable = true;
            return false;
        }
        return *request.token_header == instance_token;
    };
    if (token_ok() && is_path("visible")) {
        if (!app_ready()) return {503, "starting", std::string(kTextPlain)};
        base::runtime().spawn(restore_window_task(mediator));
        return {200, "ok", std::string(kTextPlain)};
    }
    if (token_ok() && is_path("scheme")) {
        std::optional<std::string> param;
        if (request.method == "POST") {
            if (!request.body.empty() && base::utf8::is_valid(request.body)) param = request.body;
        } else {
            param = scheme_param(query);
        }
        if (!param) {
            unreadable = true;
        } else {
            if (!app_ready()) return {503, "starting", std::string(kTextPlain)};
            base::runtime().spawn(handle_scheme_task(mediator, std::move(*param)));
            return {200, "ok", std::string(kTextPlain)};
        }
    }
    if (is_path("pac")) {
        if (!mediator.core_running()) return {503, "PAC endpoint is inactive", ""};
        std::optional<std::string> stored = mediator.pac_content();
        const std::uint16_t port = mediator.mixed_port();
        return {200, render_pac(stored ? std::string_view(*stored) : builtin_pac_script(), port),
                "application/x-ns-proxy-autoconfig"};
    }
    if (unreadable) return {400, "", ""};
    return {404, "", ""};
}

// What the running server shares with its shutdown: the acceptor to close, and whether
// open connections should close after their current answer.
struct ServerState {
    tcp::acceptor acceptor;
    std::string token;
    std::shared_ptr<RouteState> routes;
    std::atomic<bool> stopping{false};
    std::shared_ptr<utils::conn::ConnectionTable> connections;
    // Connections may outlive the server and its mediator: they reach the mediator only
    // while this is open, and the stop waits for those inside.
    std::mutex gate;
    std::condition_variable gate_left;
    int inside = 0;
    bool open = true;
    ServerState(tcp::acceptor a, std::string t, std::shared_ptr<RouteState> r,
                utils::conn::Limits limits)
        : acceptor(std::move(a)),
          token(std::move(t)),
          routes(std::move(r)),
          connections(std::make_shared<utils::conn::ConnectionTable>(limits)) {}
};

namespace {

// The mediator of a stopped server: the command routes answer as while starting (a second
// instance tries again and finds the lock free), the PAC route as with no core.
class StoppedRoutes final : public Mediator {
  public:
    asio::awaitable<void> restore_window() override { co_return; }
    asio::awaitable<void> handle_scheme(std::string) override { co_return; }
    std::optional<std::string> pac_content() override { return std::nullopt; }
    std::uint16_t mixed_port() override { return 0; }
    bool core_running() override { return false; }
};

RouteReply answer_request(ServerState& state, const RouteRequest& request) {
    {
        std::lock_guard lock(state.gate);
        if (!state.open) {
            StoppedRoutes stopped;
            return route_request(request, state.token, stopped, false);
        }
        ++state.inside;
    }
    struct Leave {
        ServerState& state;
        ~Leave() {
            std::lock_guard lock(state.gate);
            if (--state.inside == 0) state.gate_left.notify_all();
        }
    } leave{state};
    return route_request(request, state.token, state.routes->mediator, state.routes->ready.load());
}

asio::awaitable<void> serve_connection(std::shared_ptr<ServerState> state, tcp::socket socket) {
    auto owned = std::make_shared<beast::tcp_stream>(std::move(socket));
    beast::tcp_stream& stream = *owned;
    std::weak_ptr<beast::tcp_stream> weak = owned;
    // Closed on the connection's own strand: on the socket's executor the close ran beside
    // the connection's reads and writes on another worker.
    auto own = co_await asio::this_coro::executor;
    auto entry = state->connections->admit([weak, own] {
        if (auto s = weak.lock()) {
            asio::post(own, [s] {
                boost::system::error_code ignored;
                s->socket().shutdown(tcp::socket::shutdown_both, ignored);
                s->socket().close(ignored);
            });
        }
    });
    if (!entry) co_return;
    beast::flat_buffer buffer(8192);
    for (;;) {
        entry->await_request();
        // A request is its header and little else; only a caller holding the token may send
        // a deep link in a longer body.
        // The header's Content-Length is checked against the limit as the header is read: the
        // larger one first, the small one again for everyone else.
        constexpr std::uint64_t kBodyLimit = 8192;
        http::request_parser<http::string_body> parser;
        parser.header_limit(8192);
        parser.body_limit(kSchemeBodyLimit);
        boost::system::error_code ec;
        co_await http::async_read_header(stream, buffer, parser,
                                         asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        {
            const auto& head = parser.get();
            const auto token = head.find(kTokenHeader);
            const bool link = head.method() == http::verb::post &&
                              head.target() == "/commands/scheme" && token != head.end() &&
                              token->value() == state->token;
            if (!link) {
                if (parser.content_length() && *parser.content_length() > kBodyLimit) break;
                parser.body_limit(kBodyLimit);
            }
        }
        if (!parser.is_done())
            co_await http::async_read(stream, buffer, parser,
                                      asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        entry->busy();
        http::request<http::string_body> req = parser.release();
        RouteRequest rr;
        rr.target = std::string(req.target());
        rr.method = std::string(req.method_string());
        rr.body = std::move(req.body());
        if (auto it = req.find(kTokenHeader); it != req.end())
            rr.token_header = std::string(it->value());
        RouteReply reply = answer_request(*state, rr);
        http::response<http::string_body> res{static_cast<http::status>(reply.status),
                                              req.version()};
        if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
        res.body() = std::move(reply.body);
        res.keep_alive(req.keep_alive() && !state->stopping.load());
        res.prepare_payload();
        entry->await_write();
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !res.keep_alive()) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> serve_embedded(std::shared_ptr<ServerState> state) {
    std::chrono::milliseconds pause{0};
    while (!state->stopping.load()) {
        boost::system::error_code ec;
        tcp::socket socket =
            co_await state->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (state->stopping.load() || !state->acceptor.is_open()) break;
            co_await utils::conn::pause_after_accept_error(ec, pause);
            continue;
        }
        pause = std::chrono::milliseconds(0);
        platform::descriptors::close_on_exec(socket.native_handle());
        asio::co_spawn(asio::make_strand(state->acceptor.get_executor()),
                       serve_connection(state, std::move(socket)), asio::detached);
    }
}

}  // namespace

void InstanceServer::start_embedded_server(tcp::acceptor acceptor, std::string token) {
    auto state = std::make_shared<ServerState>(std::move(acceptor), std::move(token), routes_,
                                               options_.limits);
    {
        std::lock_guard lock(mutex_);
        server_ = state;
    }
    asio::co_spawn(state->acceptor.get_executor(), serve_embedded(state), asio::detached);
    asio::co_spawn(state->acceptor.get_executor(), utils::conn::sweep_loop(state->connections),
                   asio::detached);
}

void InstanceServer::shutdown_embedded_server() {
    TLOG_INFO(Window, "shutting down embedded server");
    std::shared_ptr<ServerState> state;
    {
        std::lock_guard lock(mutex_);
        state = std::exchange(server_, nullptr);
    }
    if (!state) return;
    state->stopping = true;
    {
        std::lock_guard lock(state->gate);
        state->open = false;
    }
    // Closing belongs on the acceptor's own executor; the accept loop then ends.
    asio::post(state->acceptor.get_executor(), [state] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
    });
    // Idle kept-alive connections would otherwise wait out their deadline.
    state->connections->close_idle();
    // Only the routes' own calls are waited for, never an answer's write.
    std::unique_lock lock(state->gate);
    state->gate_left.wait(lock, [&] { return state->inside == 0; });
}

namespace {

// One GET, or a POST carrying `body`, with a time limit for the whole request; the status,
// or nothing on any failure.
asio::awaitable<std::optional<unsigned>> get_status(std::uint16_t port, std::string target,
                                                    std::string token,
                                                    std::optional<std::string> body) {
    auto ex = co_await asio::this_coro::executor;
    beast::tcp_stream stream(ex);
    stream.expires_after(std::chrono::milliseconds(500));
    boost::system::error_code ec;
    co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    http::request<http::string_body> req{body ? http::verb::post : http::verb::get, target, 11};
    req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
    req.set(kTokenHeader, token);
    if (body) {
        req.set(http::field::content_type, "text/plain; charset=utf-8");
        req.body() = std::move(*body);
    }
    req.prepare_payload();
    co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);
    // The status is all we need; the body is never read.
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    co_return parser.get().result_int();
}

}  // namespace

asio::awaitable<Attempt> notify_running_instance(std::chrono::steady_clock::time_point deadline,
                                                 const FileHandle& lock,
                                                 const fs::path& record_path,
                                                 std::vector<std::string> args) {
    auto retry = [] {
        return Attempt{Attempt::Kind::Retry, false, base::Error(std::string(kStartingMessage))};
    };
    if (base::steady_now() >= deadline)
        co_return Attempt{Attempt::Kind::Stop, false, base::Error(std::string(kStartingMessage))};
    auto locked = try_lock(lock);
    if (!locked) co_return Attempt{Attempt::Kind::Stop, false, std::move(locked.error())};
    if (*locked) co_return Attempt{Attempt::Kind::Done, false, std::nullopt};
    auto record = read_instance_record(record_path);
    if (!record) co_return retry();
    if (!header_readable(record->token)) co_return retry();
    auto target = hand_over_target(args);
    // On a strand: the stream's time-out closes the socket from the timer's handler,
    // which on a pool of threads would otherwise run beside the request ending and freeing it.
    auto request = get_status(record->port, target.path, record->token, std::move(target.param));
    auto status = co_await base::serialized(std::move(request));
    if (status && *status >= 200 && *status <= 299)
        co_return Attempt{Attempt::Kind::Done, true, std::nullopt};
    co_return retry();
}

}  // namespace app_lib::server
