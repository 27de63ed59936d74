#include "dravlin/client/streams.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/clock.hpp"
#include "base/on_strand.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "json_scan.hpp"
#include "logging/log.hpp"
#include "net_util.hpp"

namespace dravlin::mihomo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using net::error_code;
using net::tcp;
using net::unix_socket;
using Strand = asio::strand<asio::any_io_executor>;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kTarget = "dravlin::mihomo";
// What a stream's connection says when it meets its deadline, at any step.
constexpr const char* kConnectTimedOut = "IO error: connection timed out";

#define PLOG_TRACE(target, ...) TW_LOG_AT(::logging::Level::Trace, target, __VA_ARGS__)
}  // namespace

struct WsShared {
    explicit WsShared(Strand s) : strand(std::move(s)) {}
    ~WsShared() { close_lowest(); }

    Strand strand;
    std::variant<std::monostate, websocket::stream<tcp::socket>, websocket::stream<unix_socket>> ws;
    bool close_sent = false;

    template <class F>
    auto visit(F&& f) {
        return std::visit(
            [&](auto& s) {
                if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::monostate>) {
                    return decltype(f(std::get<1>(ws)))();
                } else {
                    return f(s);
                }
            },
            ws);
    }
    void close_lowest() {
        std::visit(
            [](auto& s) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(s)>, std::monostate>) {
                    error_code ignored;
                    beast::get_lowest_layer(s).close(ignored);
                }
            },
            ws);
    }
};

std::pair<WriteHalf, ReadHalf> split_ws_stream(WsStream stream) {
    return {WriteHalf{stream.conn}, ReadHalf{stream.conn}};
}

// ---- the table -------------------------------------------------------------------------

StreamTable::Shard& StreamTable::shard(const Uuid& id) const {
    return shards_[std::hash<Uuid>{}(id) % kShards];
}

void StreamTable::insert(const Uuid& id, std::shared_ptr<WsConnection> entry) {
    std::shared_ptr<WsConnection> old;
    {
        auto& s = shard(id);
        std::unique_lock lock(s.mutex);
        auto& slot = s.map[id];
        old = std::move(slot);
        slot = std::move(entry);
    }
}

std::shared_ptr<WsConnection> StreamTable::lookup(const Uuid& id) const {
    auto& s = shard(id);
    std::shared_lock lock(s.mutex);
    auto it = s.map.find(id);
    return it == s.map.end() ? nullptr : it->second;
}

bool StreamTable::contains(const Uuid& id) const {
    auto& s = shard(id);
    std::shared_lock lock(s.mutex);
    return s.map.contains(id);
}

std::shared_ptr<WsConnection> StreamTable::remove(const Uuid& id) {
    auto& s = shard(id);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(id);
    if (it == s.map.end()) return nullptr;
    auto e = std::move(it->second);
    s.map.erase(it);
    return e;
}

std::vector<Uuid> StreamTable::clear() {
    std::vector<Uuid> ids;
    for (auto& s : shards_) {
        std::unordered_map<Uuid, std::shared_ptr<WsConnection>> taken;
        {
            std::unique_lock lock(s.mutex);
            taken.swap(s.map);
        }
        for (auto& [id, e] : taken) ids.push_back(id);
    }
    return ids;
}

std::vector<Uuid> StreamTable::list_ids() const {
    std::vector<Uuid> ids;
    for (auto& s : shards_) {
        std::shared_lock lock(s.mutex);
        for (auto& [id, e] : s.map) ids.push_back(id);
    }
    return ids;
}

// ---- the cancel signal and registry -----------------------------------------------------

struct CancelState {
    std::mutex mutex;
    bool fired = false;
    std::function<void()> waker;
};

CancelSender& CancelSender::operator=(CancelSender&& o) noexcept {
    if (this != &o) {
        fire();
        state_ = std::move(o.state_);
    }
    return *this;
}

CancelSender::~CancelSender() {
    fire();
}

void CancelSender::fire() {
    if (!state_) return;
    std::function<void()> waker;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->fired) return;
        state_->fired = true;
        waker = std::move(state_->waker);
    }
    if (waker) waker();
}

bool CancelReceiver::ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->fired;
}

void CancelReceiver::on_ready(std::function<void()> f) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->fired) {
            state_->waker = std::move(f);
            return;
        }
    }
    f();
}

std::pair<CancelSender, CancelReceiver> make_cancel_signal() {
    auto s = std::make_shared<CancelState>();
    return {CancelSender(s), CancelReceiver(s)};
}

namespace {

struct KeyHash {
    std::size_t operator()(const std::pair<std::uintptr_t, Uuid>& k) const {
        return std::hash<Uuid>{}(k.second) ^ (std::hash<std::uintptr_t>{}(k.first) << 1);
    }
};

struct Registry {
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::pair<std::uintptr_t, Uuid>, CancelSender, KeyHash> map;
    };
    std::array<Shard, 16> shards;
    Shard& shard(const std::pair<std::uintptr_t, Uuid>& k) { return shards[KeyHash{}(k) % 16]; }
};

Registry& cancel_registry() {
    static Registry r;
    return r;
}

std::optional<CancelSender> take_cancel(std::uintptr_t table, const Uuid& id) {
    auto key = std::make_pair(table, id);
    auto& s = cancel_registry().shard(key);
    std::lock_guard lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    std::optional<CancelSender> out(std::move(it->second));
    s.map.erase(it);
    return out;
}

}  // namespace

void register_cancel(std::uintptr_t table, const Uuid& id, CancelSender sender) {
    auto key = std::make_pair(table, id);
    std::optional<CancelSender> old;
    {
        auto& s = cancel_registry().shard(key);
        std::lock_guard lock(s.mutex);
        auto it = s.map.find(key);
        if (it != s.map.end()) {
            old.emplace(std::move(it->second));
            s.map.erase(it);
        }
        s.map.emplace(key, std::move(sender));
    }
}

void cancel_reader(std::uintptr_t table, const Uuid& id) {
    if (auto s = take_cancel(table, id)) s->fire();
}

void unregister_cancel(std::uintptr_t table, const Uuid& id) {
    take_cancel(table, id);
}

std::size_t registered_cancels() {
    std::size_t n = 0;
    for (auto& s : cancel_registry().shards) {
        std::lock_guard lock(s.mutex);
        n += s.map.size();
    }
    return n;
}

// ---- connecting ---------------------------------------------------------------------------

Result<std::string> build_ws_url(const ControllerSettings& settings, std::string_view path,
                                 const QueryPairs* query) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string url;
    if (settings.protocol == Protocol::LocalSocket) {
        url = fmt::format("ws://localhost/{}", path);
        bool first = true;
        if (query) {
            for (auto& [k, v] : *query) {
                url += first ? '?' : '&';
                first = false;
                url += k;
                url += '=';
                url += v;
            }
        }
        return url;
    }
    if (!settings.external_host)
        return std::unexpected(Error::missing_path_parameter("external_host"));
    url = fmt::format("ws://{}:{}/{}?token={}", *settings.external_host,
                      settings.external_port.value_or(9090), path,
                      base::url::percent_encode(settings.secret.value_or("")));
    if (query) {
        for (auto& [k, v] : *query) url += fmt::format("&{}={}", k, v);
    }
    return url;
}

}  // namespace dravlin::mihomo

namespace dravlin::stream {

using namespace dravlin::mihomo;

// The local socket the core listens on. A busy socket (its backlog full) is tried again
// every 50 ms until `deadline`.
asio::awaitable<Result<unix_socket>> connect_named_pipe(
    std::string path, std::chrono::steady_clock::time_point deadline) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int err = 0;
        if (fd < 0) {
            err = errno;
        } else {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            if (path.size() >= sizeof(addr.sun_path)) {
                err = ENAMETOOLONG;
            } else {
                std::memcpy(addr.sun_path, path.data(), path.size());
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
                    err = errno;
                else if (auto peer = net::check_socket_peer(fd))
                    err = peer.value();
            }
        }
        if (err == 0) {
            unix_socket s(ex);
            error_code ec;
            s.assign(asio::local::stream_protocol(), fd, ec);
            if (!ec) co_return s;
            ::close(fd);
            err = ec.value();
        } else if (fd >= 0) {
            ::close(fd);
        }
        bool busy = err == EAGAIN;
        if (busy && base::steady_now() + std::chrono::milliseconds(50) < deadline) {
            co_await base::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        auto text = net::os_error_text(error_code(err, boost::system::system_category()));
        PLOG_DEBUG("dravlin::stream", "failed to connect to named pipe: {}, {}", path, text);
        co_return std::unexpected(Error::failed_response(
            fmt::format("Failed to connect to named pipe: {}, {}", path, text)));
    }
}

}  // namespace dravlin::stream

namespace dravlin::mihomo {

namespace {

std::string ws_error_text(const error_code& ec) {
    if (ec.category() == error_code(websocket::error::closed).category()) {
        return "WebSocket protocol error: " + ec.message();
    }
    if (ec.category() == error_code(http::error::end_of_stream).category())
        return "HTTP format error: " + ec.message();
    return "IO error: " + net::os_error_text(ec);
}

// Checks the URL as a handshake request needs it: host, port and target.
std::variant<net::Url, std::string> handshake_url(const std::string& url) {
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F) return std::string("HTTP format error: invalid uri character");
    }
    auto parsed = net::parse_url(url, "ws", 80);
    if (auto* e = std::get_if<std::string>(&parsed)) {
        if (*e == "empty host") return std::string("URL error: URL has no host name");
        return "HTTP format error: " + *e;
    }
    return std::get<net::Url>(parsed);
}

template <class Stream>
void prepare(Stream& ws) {
    ws.read_message_max(64ull * 1024 * 1024);
    // The core sees exactly these headers, in this order.
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        std::string host(req[http::field::host]);
        std::string key(req[http::field::sec_websocket_key]);
        req.clear();
        req.set(http::field::host, host);
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_version, "13");
        req.set(http::field::sec_websocket_key, key);
    }));
}

template <class Stream>
asio::awaitable<std::string> handshake(Stream& ws, const std::string& host,
                                       const std::string& target) {
    websocket::response_type res;
    auto [ec] = co_await ws.async_handshake(res, host, target, use_tuple);
    if (!ec) co_return std::string();
    if (ec == websocket::error::upgrade_declined) {
        co_return fmt::format("HTTP error: {} {}", res.result_int(), std::string(res.reason()));
    }
    co_return ws_error_text(ec);
}

asio::awaitable<std::string> connect_tcp_and_handshake(websocket::stream<tcp::socket>& ws,
                                                       const net::Url& u,
                                                       const tcp::resolver::results_type& at) {
    auto [ec, ep] = co_await asio::async_connect(beast::get_lowest_layer(ws), at, use_tuple);
    (void)ep;
    if (ec) co_return "IO error: " + net::os_error_text(ec);
    const std::string host = fmt::format("{}:{}", u.host, u.port);
    co_return co_await handshake(ws, host, u.target);
}

asio::awaitable<Result<WsStream>> connect_on_strand(std::shared_ptr<WsShared> conn,
                                                    SettingsPtr settings, Uuid id, std::string path,
                                                    std::optional<QueryPairs> query) {
    auto url = build_ws_url(*settings, path, query ? &*query : nullptr);
    if (!url) co_return std::unexpected(std::move(url.error()));
    PLOG_DEBUG(kTarget, "connecting to websocket, id: {}", id.to_string());
    auto strand = conn->strand;
    auto deadline =
        base::steady_now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(settings->timeout);
    if (settings->protocol == Protocol::LocalSocket) {
        if (!settings->socket_path) {
            co_return std::unexpected(
                Error::io(WrappedError{"missing socket path", std::nullopt,
                                       std::make_error_code(std::errc::invalid_argument)}));
        }
        PLOG_TRACE(kTarget, "starting connect to websocket by using local socket: {}",
                   *settings->socket_path);
        auto sock = co_await stream::connect_named_pipe(*settings->socket_path, deadline);
        if (!sock) co_return std::unexpected(std::move(sock.error()));
        auto u = handshake_url(*url);
        if (auto* e = std::get_if<std::string>(&u)) co_return std::unexpected(Error::websocket(*e));
        auto& ws = conn->ws.emplace<websocket::stream<unix_socket>>(std::move(*sock));
        prepare(ws);
        const std::string host = "localhost";
        auto r = co_await net::within(beast::get_lowest_layer(ws), deadline,
                                      handshake(ws, host, std::get<net::Url>(u).target));
        if (!r) co_return std::unexpected(Error::websocket(kConnectTimedOut));
        if (!r->empty()) co_return std::unexpected(Error::websocket(*r));
        co_return WsStream{conn};
    }
    PLOG_DEBUG(kTarget, "starting connect to websocket by using http");
    auto u = handshake_url(*url);
    if (auto* e = std::get_if<std::string>(&u)) co_return std::unexpected(Error::websocket(*e));
    auto& ws = conn->ws.emplace<websocket::stream<tcp::socket>>(tcp::socket(strand));
    prepare(ws);
    const auto& at_url = std::get<net::Url>(u);
    auto at = co_await net::look_up_within(deadline, at_url.host, std::to_string(at_url.port));
    if (!at) co_return std::unexpected(Error::websocket(kConnectTimedOut));
    if (at->ec)
        co_return std::unexpected(Error::websocket("IO error: " + net::os_error_text(at->ec)));
    auto r = co_await net::within(beast::get_lowest_layer(ws), deadline,
                                  connect_tcp_and_handshake(ws, at_url, at->results));
    if (!r) co_return std::unexpected(Error::websocket(kConnectTimedOut));
    if (!r->empty()) co_return std::unexpected(Error::websocket(*r));
    co_return WsStream{conn};
}

}  // namespace

asio::awaitable<Result<WsStream>> connect_ws(SettingsPtr settings, asio::any_io_executor ex,
                                             Uuid id, std::string path,
                                             std::optional<QueryPairs> query) {
    auto conn = std::make_shared<WsShared>(asio::make_strand(ex));
    auto task = connect_on_strand(conn, std::move(settings), id, std::move(path), std::move(query));
    co_return co_await base::on_strand(conn->strand, std::move(task));
}

// ---- readers ------------------------------------------------------------------------------

std::string to_json_text(std::string_view text) {
    if (nlohmann::json::accept(text)) return std::string(text);
    return json_quote(text);
}

std::optional<std::string> count_connections(std::string_view payload) {
    if (!base::utf8::is_valid(payload)) return std::nullopt;
    auto n = json_scan::count_connections(payload);
    if (!n) return std::string(payload);
    return fmt::format("{{\"count\":{}}}", *n);
}

FrameOutcome frame_to_payload(const ReadResult& r) {
    switch (r.kind) {
        case ReadResult::Kind::Text:
            return {to_json_text(r.text), false};
        case ReadResult::Kind::Close:
            return {std::nullopt, true};
        case ReadResult::Kind::Error:
            PLOG_WARN(kTarget, "websocket error: {}", r.text);
            return {to_json_text(Error::websocket(r.text).display()), true};
        default:
            return {std::nullopt, false};
    }
}

namespace {

template <class Stream>
asio::awaitable<ReadResult> read_one(Stream& ws, beast::flat_buffer& buffer) {
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    (void)n;
    if (!ec) {
        auto data = buffer.cdata();
        std::string text(static_cast<const char*>(data.data()), data.size());
        co_return ReadResult{ws.got_text() ? ReadResult::Kind::Text : ReadResult::Kind::Binary,
                             std::move(text)};
    }
    if (ec == websocket::error::closed) co_return ReadResult{ReadResult::Kind::Close, {}};
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
        co_return ReadResult{ReadResult::Kind::End, {}};
    }
    co_return ReadResult{ReadResult::Kind::Error, ws_error_text(ec)};
}

asio::awaitable<void> run_reader(ReadHalf half, std::shared_ptr<StreamTable> table,
                                 std::shared_ptr<Channel> channel, CancelReceiver cancel, Uuid id,
                                 CancelKey key, ReaderKind kind) {
    auto conn = half.conn;
    std::weak_ptr<WsShared> weak = conn;
    cancel.on_ready([weak] {
        if (auto c = weak.lock()) asio::post(c->strand, [c] { c->close_lowest(); });
    });
    const std::string sid = id.to_string();
    beast::flat_buffer buffer;
    for (;;) {
        if (cancel.ready()) {
            PLOG_DEBUG(kTarget, "connection [{}] reader cancelled", sid);
            table->remove(id);
            break;
        }
        buffer.clear();
        ReadResult r = co_await conn->visit([&](auto& ws) { return read_one(ws, buffer); });
        if (cancel.ready()) continue;
        if (r.kind == ReadResult::Kind::End) {
            PLOG_DEBUG(kTarget, "connection [{}] stream ended", sid);
            table->remove(id);
            unregister_cancel(key.table, id);
            break;
        }
        FrameOutcome out = frame_to_payload(r);
        if (out.closed) PLOG_DEBUG(kTarget, "connection [{}] closed", sid);
        if (out.payload) {
            std::optional<std::string> p = std::move(out.payload);
            if (kind == ReaderKind::Count) p = count_connections(*p);
            if (p && !channel->send(std::move(*p))) {
                PLOG_DEBUG(kTarget, "message receiver dropped, closing websocket connection [{}]",
                           sid);
                table->remove(id);
                unregister_cancel(key.table, id);
                break;
            }
        }
        if (out.closed) {
            table->remove(id);
            unregister_cancel(key.table, id);
            break;
        }
    }
    conn->close_lowest();
}

}  // namespace

// ---- opening and closing --------------------------------------------------------------------

asio::awaitable<Result<Uuid>> open_stream(Mihomo& state, std::string path,
                                          std::optional<QueryPairs> query,
                                          std::shared_ptr<Channel> channel, ReaderKind kind) {
    SettingsPtr settings = load_settings(state);
    Uuid id = Uuid::new_v4();
    auto table = state.stream_table;
    auto stream =
        co_await connect_ws(settings, state.executor, id, std::move(path), std::move(query));
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    auto [write, read] = split_ws_stream(std::move(*stream));
    auto [sender, receiver] = make_cancel_signal();
    table->insert(id, std::make_shared<WsConnection>(WsConnection{std::move(write)}));
    register_cancel(table->identity(), id, std::move(sender));
    auto strand = read.conn->strand;
    asio::co_spawn(strand,
                   run_reader(std::move(read), table, std::move(channel), std::move(receiver), id,
                              CancelKey{table->identity(), id}, kind),
                   asio::detached);
    co_return id;
}

namespace {

// A second close on a closing stream is refused, like any failed send.
asio::awaitable<void> send_close(std::shared_ptr<WsShared> conn) {
    if (conn->close_sent) co_return;
    conn->close_sent = true;
    // Started here, on the strand, so the frame is written before the connection is closed;
    // its completion (the core's answer) is never waited for.
    conn->visit([&](auto& ws) {
        ws.async_close(
            websocket::close_reason(websocket::close_code::normal, "Disconnected by client"),
            [conn](error_code) {});
    });
}

}  // namespace

asio::awaitable<Status> disconnect(Mihomo& state, Uuid id,
                                   std::optional<std::uint64_t> force_timeout_ms) {
    const std::string sid = id.to_string();
    PLOG_DEBUG(kTarget, "disconnecting connection: {}", sid);
    auto table = state.stream_table;
    auto entry = table->lookup(id);
    if (!entry) {
        PLOG_DEBUG(kTarget, "connection not found: {}", sid);
        co_return std::unexpected(Error::connection_not_found(id));
    }
    PLOG_DEBUG(kTarget, "send close message");
    auto conn = entry->write_half.conn;
    entry.reset();
    auto closing = send_close(conn);
    co_await base::on_strand(conn->strand, std::move(closing));
    conn.reset();
    // The core never reads what the client sends, so it never answers the close frame: the
    // connection is closed now rather than after a wait for that answer, whatever the force
    // time-out asked for.
    (void)force_timeout_ms;
    table->remove(id);
    cancel_reader(table->identity(), id);
    PLOG_DEBUG(kTarget, "close ws connection: {} finished", sid);
    co_return Status{};
}

Status clear_all_ws_connections(Mihomo& state) {
    auto table = state.stream_table;
    PLOG_DEBUG(kTarget, "start to clear all websocket connections");
    auto snapshot = table->list_ids();
    PLOG_TRACE(kTarget, "manage_ids: {}", format_id_list(snapshot));
    auto removed = table->clear();
    if (logging::level_passes(logging::Level::Trace)) {
        PLOG_TRACE(kTarget, "clear all done, manager_ids: {}", format_id_list(table->list_ids()));
    }
    for (auto& id : snapshot) cancel_reader(table->identity(), id);
    // A stream opened between the listing and the clear would otherwise keep its reader.
    for (auto& id : removed) cancel_reader(table->identity(), id);
    return {};
}

}  // namespace dravlin::mihomo
