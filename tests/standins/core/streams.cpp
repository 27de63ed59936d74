#include "streams.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace standin {

namespace {

struct Frame {
    std::string kind = "text";
    std::string data;
};

// The log events a /logs stream has still to send, and how to wake its writer.
struct LogFeed {
    int floor = 1;
    std::deque<std::string> queue;
    std::function<void()> wake;
};

std::list<std::weak_ptr<LogFeed>> log_feeds;

struct StreamScript {
    std::vector<Frame> frames;
    std::function<std::string()> live;  // when set, each text frame is made when it is sent
    std::shared_ptr<LogFeed> feed;      // when set, the frames are the log events as they come
    int first_after_ms = 0;
    int interval_ms = 1000;
    long count = -1;  // frames to send; -1 cycles for ever
    std::string after = "hang";
    bool answer_close = false;  // the core never answers a close frame
    unsigned status = 101;      // anything else refuses the upgrade
    bool hang_handshake = false;
};

std::map<std::string, StreamScript> stream_scripts;

const std::map<std::string, int> kLogRanks = {
    {"debug", 0}, {"info", 1}, {"warning", 2}, {"error", 3}, {"silent", 4}};

// The rates of the tracked connections, and (newer cores) the totals.
std::string traffic_now(bool totals) {
    std::uint64_t up = 0;
    std::uint64_t down = 0;
    for (const auto& [id, rate] : g.rates) {
        up += rate.first;
        down += rate.second;
    }
    json t{{"up", up}, {"down", down}};
    if (totals) {
        const json all = connections_snapshot();
        t["upTotal"] = all["uploadTotal"];
        t["downTotal"] = all["downloadTotal"];
    }
    return t.dump() + "\n";
}

std::uint64_t resident_bytes() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<std::uint64_t>(resident) *
           static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The streams a core serves unscripted; each frame ends as Go's encoder ends it. Traffic and
// memory tick (first after a tick), the connections come at once and then every interval.
StreamScript default_stream(const std::string& path, const std::string& query) {
    StreamScript s;
    s.frames = {{"text", ""}};
    s.interval_ms = g.tick_ms;
    if (path == "/traffic") {
        const bool totals = g.traffic_totals || (g.config.contains("x-standin-traffic-totals") &&
                                                 g.config["x-standin-traffic-totals"] == true);
        s.first_after_ms = g.tick_ms;
        s.live = [totals] { return traffic_now(totals); };
    } else if (path == "/memory") {
        s.first_after_ms = g.tick_ms;
        auto sent = std::make_shared<long>(0);
        s.live = [sent] {
            const std::uint64_t inuse = (*sent)++ == 0 ? 0 : resident_bytes();
            return json{{"inuse", inuse}, {"oslimit", 0}}.dump() + "\n";
        };
    } else if (path == "/connections") {
        const std::string every = query_value(query, "interval").value_or("");
        int ms = 0;
        auto [end, ec] = std::from_chars(every.data(), every.data() + every.size(), ms);
        if (!every.empty() && ec == std::errc() && end == every.data() + every.size())
            s.interval_ms = std::max(ms, 1);
        s.live = [] { return go_json(connections_snapshot(), false); };
    } else {
        s.frames.clear();
        s.feed = std::make_shared<LogFeed>();
        s.feed->floor = kLogRanks.at(log_level_of(query).value_or("info"));
        log_feeds.push_back(s.feed);
    }
    return s;
}

// Close frames in what a client sent, masked as clients send them; consumed frames leave.
void note_close_frames(std::string& pending, const std::string& path) {
    for (;;) {
        if (pending.size() < 2) return;
        const auto b0 = static_cast<unsigned char>(pending[0]);
        const auto b1 = static_cast<unsigned char>(pending[1]);
        std::size_t at = 2;
        std::uint64_t len = b1 & 0x7f;
        if (len == 126 || len == 127) {
            const std::size_t n = len == 126 ? 2 : 8;
            if (pending.size() < at + n) return;
            len = 0;
            for (std::size_t i = 0; i < n; ++i)
                len = (len << 8) | static_cast<unsigned char>(pending[at + i]);
            at += n;
        }
        const bool masked = (b1 & 0x80) != 0;
        const std::size_t key_at = at;
        if (masked) at += 4;
        if (pending.size() < at + len) return;
        std::string payload = pending.substr(at, len);
        if (masked)
            for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= pending[key_at + i % 4];
        if ((b0 & 0x0f) == 0x8) {
            json code = nullptr;
            if (payload.size() >= 2)
                code = (static_cast<unsigned char>(payload[0]) << 8) |
                       static_cast<unsigned char>(payload[1]);
            g.closes.push_back({{"path", path},
                                {"code", code},
                                {"reason", payload.size() > 2 ? payload.substr(2) : ""},
                                {"answered", false}});
        }
        pending.erase(0, at + len);
    }
}

StreamScript parse_stream(const json& j) {
    StreamScript s;
    for (auto& f : j.value("frames", json::array())) {
        if (f.is_string()) {
            s.frames.push_back({"text", f.get<std::string>()});
        } else {
            for (auto& [k, v] : f.items()) s.frames.push_back({k, v.get<std::string>()});
        }
    }
    s.interval_ms = j.value("interval_ms", 0);
    s.count = j.value("count", static_cast<long>(s.frames.size()));
    s.after = j.value("after", std::string("hang"));
    s.answer_close = j.value("answer_close", false);
    s.status = j.value("status", 101u);
    s.hang_handshake = j.value("hang_handshake", false);
    return s;
}

template <class Socket>
struct WsSession : Session {
    websocket::stream<Socket> ws;
    std::string path;
    StreamScript script;
    asio::steady_timer timer;
    bool close_requested = false;
    bool done = false;

    WsSession(Socket s, std::string p, StreamScript sc)
        : ws(std::move(s)), path(std::move(p)), script(std::move(sc)), timer(ws.get_executor()) {}

    void cut() override {
        error_code ec;
        beast::get_lowest_layer(ws).close(ec);
        timer.cancel();
    }
    void close_frame() override {
        close_requested = true;
        timer.cancel();
    }
    bool open() const override { return !done; }

    // Waits `ms`, or less when the stream is closed meanwhile.
    asio::awaitable<void> pause(int ms) {
        timer.expires_after(std::chrono::milliseconds(ms));
        co_await timer.async_wait(use_tuple);
    }

    asio::awaitable<void> write_text(const std::string& text, error_code& ec) {
        ws.text(true);
        std::tie(ec, std::ignore) = co_await ws.async_write(asio::buffer(text), use_tuple);
    }

    // The log events from the stream's opening on, each as it happens.
    asio::awaitable<void> feed_writer() {
        auto self = this->shared_from_this();
        auto& feed = *script.feed;
        feed.wake = [this] { timer.cancel(); };
        // The events already logged go out before a close frame asked for.
        while (!done) {
            if (!feed.queue.empty()) {
                const std::string text = std::move(feed.queue.front());
                feed.queue.pop_front();
                error_code ec;
                co_await write_text(text, ec);
                if (ec) co_return;
                continue;
            }
            if (close_requested) break;
            timer.expires_at(asio::steady_timer::time_point::max());
            co_await timer.async_wait(use_tuple);
        }
        if (!done) co_await send_close();
    }

    asio::awaitable<void> writer() {
        if (script.feed) {
            co_await feed_writer();
            co_return;
        }
        auto self = this->shared_from_this();
        long sent = 0;
        std::size_t i = 0;
        if (script.first_after_ms > 0) co_await pause(script.first_after_ms);
        while (!done && !close_requested && !script.frames.empty() &&
               (script.count < 0 || sent < script.count)) {
            auto& f = script.frames[i++ % script.frames.size()];
            error_code ec;
            if (f.kind == "binary") {
                ws.binary(true);
                std::tie(ec, std::ignore) =
                    co_await ws.async_write(asio::buffer(f.data), use_tuple);
            } else if (f.kind == "ping") {
                std::tie(ec) = co_await ws.async_ping(websocket::ping_data(), use_tuple);
            } else {
                std::string text = script.live ? script.live() : f.data;
                co_await write_text(text, ec);
            }
            if (ec) co_return;
            ++sent;
            if (script.interval_ms > 0) co_await pause(script.interval_ms);
        }
        if (done) co_return;
        if (close_requested || script.after == "close") {
            co_await send_close();
            co_return;
        }
        if (script.after == "drop") {
            cut();
            co_return;
        }
        while (!done && !close_requested) {
            timer.expires_at(asio::steady_timer::time_point::max());
            co_await timer.async_wait(use_tuple);
        }
        if (close_requested && !done) co_await send_close();
    }

    // A core that never reads cannot wait for the answer to its close frame (the reader below
    // owns the socket's reads): it sends the frame and ends its side, and the connection is
    // gone when the client hangs up. Closing at once would race the client's own writes.
    asio::awaitable<void> send_close() {
        if (script.answer_close) {
            co_await ws.async_close(websocket::close_code::normal, use_tuple);
            co_return;
        }
        static constexpr unsigned char frame[] = {0x88, 0x02, 0x03, 0xe8};  // FIN close, 1000
        co_await asio::async_write(beast::get_lowest_layer(ws), asio::buffer(frame), use_tuple);
        error_code ec;
        beast::get_lowest_layer(ws).shutdown(asio::socket_base::shutdown_send, ec);
    }

    asio::awaitable<void> reader() {
        auto self = this->shared_from_this();
        if (!script.answer_close) {
            // As the core: never read the stream as WebSocket, so a close frame goes
            // unanswered; its code and reason are still noted for the tests.
            std::string pending;
            char buf[4096];
            for (;;) {
                auto [ec, n] = co_await beast::get_lowest_layer(ws).async_read_some(
                    asio::buffer(buf), use_tuple);
                if (ec) break;
                pending.append(buf, n);
                note_close_frames(pending, path);
            }
        } else {
            beast::flat_buffer buffer;
            for (;;) {
                auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
                if (ec == websocket::error::closed) {
                    g.closes.push_back({{"path", path},
                                        {"code", static_cast<int>(ws.reason().code)},
                                        {"reason", std::string(ws.reason().reason.c_str())}});
                }
                if (ec) break;
                buffer.clear();
            }
        }
        done = true;
        timer.cancel();
        error_code ec;
        beast::get_lowest_layer(ws).close(ec);
    }
};

// The core sends a log stream only the entries at or above the level it was opened with.
void drop_below_level(StreamScript& script, const std::string& level) {
    const auto& rank = kLogRanks;
    auto floor = rank.find(level);
    if (floor == rank.end()) return;
    const auto before = static_cast<long>(script.frames.size());
    std::erase_if(script.frames, [&](const Frame& f) {
        if (f.kind != "text") return false;
        json entry = json::parse(f.data, nullptr, false);
        if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string())
            return false;
        auto r = rank.find(entry["type"].get<std::string>());
        return r != rank.end() && r->second < floor->second;
    });
    // A script that sends each frame once still does, less the ones left out.
    if (script.count == before) script.count = static_cast<long>(script.frames.size());
}

// The stream a request opens: the test's script for its path, else the core's own.
StreamScript stream_for(const std::string& path, const std::string& query) {
    if (!stream_scripts.contains(path)) return default_stream(path, query);
    StreamScript script = stream_scripts[path];
    if (path == "/logs") drop_below_level(script, log_level_of(query).value_or(""));
    return script;
}

// Waits up to `ms` (for ever: -1); false once the client has gone.
template <class Socket>
asio::awaitable<bool> wait_or_gone(Socket& socket, asio::steady_timer& timer, int ms) {
    if (ms < 0) {
        timer.expires_at(asio::steady_timer::time_point::max());
    } else {
        timer.expires_after(std::chrono::milliseconds(ms));
    }
    using namespace asio::experimental::awaitable_operators;
    auto which =
        co_await (timer.async_wait(use_tuple) || socket.async_wait(Socket::wait_read, use_tuple));
    co_return which.index() == 0;
}

template <class Socket>
asio::awaitable<bool> send_chunk(Socket& socket, std::string text) {
    std::string chunk = fmt::format("{:x}\r\n{}\r\n", text.size(), text);
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(chunk), use_tuple);
    co_return !ec;
}

// A stream asked for without an upgrade: chunked JSON lines, until the client goes away.
template <class Socket>
asio::awaitable<void> serve_chunked(Socket socket, StreamScript script) {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto [hec, hn] = co_await asio::async_write(socket, asio::buffer(head), use_tuple);
    if (hec) co_return;
    asio::steady_timer timer(socket.get_executor());
    if (script.feed) {
        script.feed->wake = [&timer] { timer.cancel(); };
        for (;;) {
            while (!script.feed->queue.empty()) {
                std::string text = std::move(script.feed->queue.front());
                script.feed->queue.pop_front();
                if (!co_await send_chunk(socket, std::move(text))) co_return;
            }
            if (!co_await wait_or_gone(socket, timer, -1)) co_return;
        }
    }
    if (script.first_after_ms > 0 && !co_await wait_or_gone(socket, timer, script.first_after_ms))
        co_return;
    long sent = 0;
    std::size_t i = 0;
    while (!script.frames.empty() && (script.count < 0 || sent < script.count)) {
        auto& f = script.frames[i++ % script.frames.size()];
        std::string text = script.live ? script.live() : f.data;
        if (!co_await send_chunk(socket, std::move(text))) co_return;
        ++sent;
        const int every = script.interval_ms > 0 ? script.interval_ms : 1000;
        if (!co_await wait_or_gone(socket, timer, every)) co_return;
    }
    co_await wait_or_gone(socket, timer, -1);
}

}  // namespace

template <class Socket>
asio::awaitable<void> serve_ws(Socket socket, http::request<http::string_body> req,
                               beast::flat_buffer buffer) {
    auto [path, query] = split_target(req.target());
    StreamScript script = stream_for(path, query);
    if (script.hang_handshake) {
        // Never answer the upgrade; wait for the client to give up.
        char byte;
        co_await socket.async_read_some(asio::buffer(&byte, 1), use_tuple);
        co_return;
    }
    if (script.status != 101) {
        http::response<http::string_body> res{static_cast<http::status>(script.status), 11};
        res.body() = R"({"message":"refused"})";
        res.prepare_payload();
        co_await http::async_write(socket, res, use_tuple);
        co_return;
    }
    auto session = std::make_shared<WsSession<Socket>>(std::move(socket), path, std::move(script));
    // Bytes read past the handshake belong to the stream.
    auto [ec] = co_await session->ws.async_accept(req, use_tuple);
    (void)buffer;
    if (ec) co_return;
    ++g.opened;
    g.sessions.push_back(session);
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, session->writer(), asio::detached);
    co_await session->reader();
}

std::optional<std::string> log_level_of(const std::string& query) {
    std::string level = query_value(query, "level").value_or("");
    if (level.empty()) return "info";
    return kLogRanks.contains(level) ? std::optional(level) : std::nullopt;
}

bool is_stream(const std::string& path) {
    return path == "/traffic" || path == "/memory" || path == "/logs" || path == "/connections" ||
           stream_scripts.contains(path);
}

void script_stream(const std::string& path, const json& script) {
    stream_scripts[path] = parse_stream(script);
}

void clear_stream_scripts() {
    stream_scripts.clear();
}

template <class Socket>
asio::awaitable<void> serve_chunked_stream(Socket socket, std::string path, std::string query) {
    // Named: g++ 12 destroys a temporary argument of an awaited coroutine twice.
    StreamScript script = stream_for(path, query);
    co_await serve_chunked(std::move(socket), std::move(script));
}

template asio::awaitable<void> serve_ws(tcp::socket, http::request<http::string_body>,
                                        beast::flat_buffer);
template asio::awaitable<void> serve_ws(unix_proto::socket, http::request<http::string_body>,
                                        beast::flat_buffer);
template asio::awaitable<void> serve_chunked_stream(tcp::socket, std::string, std::string);
template asio::awaitable<void> serve_chunked_stream(unix_proto::socket, std::string, std::string);

void publish_log(const std::string& level, const std::string& message) {
    auto rank = kLogRanks.find(level);
    if (rank == kLogRanks.end()) return;
    std::string entry;
    for (auto it = log_feeds.begin(); it != log_feeds.end();) {
        auto feed = it->lock();
        if (!feed) {
            it = log_feeds.erase(it);
            continue;
        }
        ++it;
        if (rank->second < feed->floor) continue;
        if (entry.empty()) entry = go_json(json{{"type", level}, {"payload", message}}, false);
        feed->queue.push_back(entry);
        if (feed->wake) feed->wake();
    }
}

}  // namespace standin
