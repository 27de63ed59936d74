#include "server.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/text.hpp"
#include "state.hpp"

namespace standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using unix_proto = asio::local::stream_protocol;
using error_code = boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kUnchunkedBytes = 2048;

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

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            auto hex = std::string(s.substr(i + 1, 2));
            out += static_cast<char>(std::stoi(hex, nullptr, 16));
            i += 2;
        } else if (s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

std::pair<std::string, std::string> split_target(std::string_view target) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return {std::string(target), ""};
    return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

std::optional<std::string> query_value_(const std::string& query, std::string_view key) {
    std::size_t pos = 0;
    while (pos <= query.size()) {
        auto amp = query.find('&', pos);
        auto part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        auto eq = part.find('=');
        if (part.substr(0, eq) == key) {
            return eq == std::string::npos ? std::string() : percent_decode(part.substr(eq + 1));
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return std::nullopt;
}

const std::map<std::string, int> kLogRanks = {
    {"debug", 0}, {"info", 1}, {"warning", 2}, {"error", 3}, {"silent", 4}};

// A /logs stream's level: info when none is named; nothing for a level the core lacks.
std::optional<std::string> log_level_of(const std::string& query) {
    std::string level = query_value_(query, "level").value_or("");
    if (level.empty()) return "info";
    return kLogRanks.contains(level) ? std::optional(level) : std::nullopt;
}

json record_of(const http::request<http::string_body>& req, const char* transport) {
    auto [path, query] = split_target(req.target());
    json headers = json::array();
    for (auto& f : req) headers.push_back({std::string(f.name_string()), std::string(f.value())});
    return json{{"method", std::string(req.method_string())},
                {"target", std::string(req.target())},
                {"path", path},
                {"query", query},
                {"headers", headers},
                {"body", req.body()},
                {"transport", transport}};
}

}  // namespace

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

std::uint64_t counter(const json& c, const char* key) {
    return c.contains(key) && c[key].is_number_unsigned() ? c[key].get<std::uint64_t>() : 0;
}

// A tracked connection with its counters grown by its rates since the list was set.
json grown(const json& c) {
    json out = c;
    auto it = g.rates.find(c.is_object() ? c.value("id", std::string()) : std::string());
    if (it == g.rates.end()) return out;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - g.connections_since)
                  .count();
    auto ticks = static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
    out["upload"] = counter(c, "upload") + it->second.first * ticks / 1000;
    out["download"] = counter(c, "download") + it->second.second * ticks / 1000;
    return out;
}

}  // namespace

json connections_snapshot() {
    json list = json::array();
    std::uint64_t up = g.closed_upload;
    std::uint64_t down = g.closed_download;
    for (const auto& c : g.connections) {
        json now = grown(c);
        up += counter(now, "upload");
        down += counter(now, "download");
        list.push_back(std::move(now));
    }
    // No connections is Go's nil slice: null.
    return {{"downloadTotal", down},
            {"uploadTotal", up},
            {"connections", list.empty() ? json(nullptr) : list},
            {"memory", 0}};
}

// A closed connection leaves the list; its bytes stay in the totals.
void close_connections(const std::string& id) {
    json kept = json::array();
    for (const auto& c : g.connections) {
        if (!id.empty() && c.value("id", std::string()) != id) {
            kept.push_back(c);
            continue;
        }
        json now = grown(c);
        g.closed_upload += counter(now, "upload");
        g.closed_download += counter(now, "download");
    }
    g.connections = std::move(kept);
}

namespace {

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
        const std::string every = query_value_(query, "interval").value_or("");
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

bool is_stream(const std::string& path) {
    return path == "/traffic" || path == "/memory" || path == "/logs" || path == "/connections" ||
           stream_scripts.contains(path);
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

Script parse_script(const json& j) {
    Script s;
    s.status = j.value("status", 200u);
    if (j.contains("json")) {
        s.body = j["json"].dump();
    } else {
        s.body = j.value("body", std::string());
    }
    if (j.contains("headers")) {
        for (auto& [k, v] : j["headers"].items()) s.headers.emplace_back(k, v.get<std::string>());
    }
    s.delay_ms = j.value("delay_ms", 0);
    s.hang = j.value("hang", false);
    s.drop = j.value("drop", false);
    return s;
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

http::response<http::string_body> json_reply(unsigned status, const json& body) {
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, "application/json");
    res.body() = body.dump();
    return res;
}

http::response<http::string_body> control(const http::request<http::string_body>& req,
                                          const std::string& path) {
    auto body = req.body().empty() ? json() : json::parse(req.body(), nullptr, false);
    if (path == "/__script") {
        auto add = [](const json& j) {
            g.scripts[{j.value("method", std::string("GET")), j.at("path").get<std::string>()}] =
                parse_script(j);
        };
        if (body.is_array()) {
            for (auto& j : body) add(j);
        } else {
            add(body);
        }
        return json_reply(200, {{"ok", true}});
    }
    if (path == "/__requests") return json_reply(200, g.requests);
    if (path == "/__proxy_config") {
        std::string file = body.is_object() ? body.value("path", std::string()) : "";
        std::string home = body.is_object() ? body.value("home", g.home) : g.home;
        if (home.empty())
            home = file.substr(0, file.rfind('/') == std::string::npos ? 0 : file.rfind('/'));
        auto config = read_yaml_file(file);
        if (!config.is_object() || !load_proxies(config, home))
            return json_reply(400, {{"message", "cannot read " + file}});
        return json_reply(200, {{"proxies", g.proxies->proxies.size()},
                                {"providers", g.proxies->providers.size()}});
    }
    if (path == "/__launch") return json_reply(200, g.launch);
    if (path == "/__loaded") {
        json keys = json::object();
        for (auto& [k, v] : g.loaded) keys[k] = v;
        return json_reply(200, {{"path", g.loaded_path}, {"keys", keys}});
    }
    if (path == "/__crash") {
        int code = body.is_object() ? body.value("code", 1) : 1;
        int sig = body.is_object() ? body.value("signal", 0) : 0;
        log_line("info", "crashing on demand");
        std::thread([code, sig] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (sig != 0) ::kill(::getpid(), sig);
            std::_Exit(code);
        }).detach();
        return json_reply(200, {{"ok", true}});
    }
    if (path == "/__connections") {
        if (!body.is_object() || !body.contains("connections") || !body["connections"].is_array())
            return json_reply(400, {{"message", "connections: a list is needed"}});
        g.connections = body["connections"];
        g.rates.clear();
        if (body.contains("rates") && body["rates"].is_object()) {
            for (const auto& [id, r] : body["rates"].items()) {
                if (!r.is_object()) continue;
                g.rates[id] = {r.value("upload", std::uint64_t{0}),
                               r.value("download", std::uint64_t{0})};
            }
        }
        g.connections_since = std::chrono::steady_clock::now();
        return json_reply(200, {{"ok", true}});
    }
    if (path == "/__features") {
        if (body.is_object()) {
            g.traffic_totals = body.value("traffic_totals", g.traffic_totals);
            g.dns_flush = body.value("dns_flush", g.dns_flush);
            g.tick_ms = std::max(1, body.value("tick_ms", g.tick_ms));
        }
        return json_reply(200, {{"traffic_totals", g.traffic_totals},
                                {"dns_flush", g.dns_flush},
                                {"tick_ms", g.tick_ms}});
    }
    if (path == "/__reset") {
        g.scripts.clear();
        stream_scripts.clear();
        g.requests = json::array();
        g.closes = json::array();
        return json_reply(200, {{"ok", true}});
    }
    if (path == "/__stream") {
        stream_scripts[body.at("path").get<std::string>()] = parse_stream(body);
        return json_reply(200, {{"ok", true}});
    }
    long open = 0;
    for (auto it = g.sessions.begin(); it != g.sessions.end();) {
        auto s = it->lock();
        if (!s || !s->open()) {
            it = g.sessions.erase(it);
            continue;
        }
        ++open;
        if (path == "/__cut") s->cut();
        if (path == "/__close_streams") s->close_frame();
        ++it;
    }
    if (path == "/__streams")
        return json_reply(200, {{"open", open}, {"opened", g.opened}, {"closes", g.closes}});
    if (path == "/__cut" || path == "/__close_streams") return json_reply(200, {{"ok", true}});
    return json_reply(404, {{"message", "no such control route"}});
}

bool authorised(const http::request<http::string_body>& req, const std::string& query) {
    if (!g.secret) return true;
    // An upgrade may carry the secret as ?token=.
    if (websocket::is_upgrade(req)) {
        auto token = query_value(query, "token");
        if (token && !token->empty()) return *token == *g.secret;
    }
    return req[http::field::authorization] == "Bearer " + *g.secret;
}

template <class Socket>
asio::awaitable<void> serve(Socket socket, const char* transport) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(std::uint64_t{1} << 28);  // scripted replies can be large
        auto [ec, n] = co_await http::async_read(socket, buffer, parser, use_tuple);
        if (ec) co_return;
        auto req = parser.release();
        auto [path, query] = split_target(req.target());
        if (path.rfind("/__", 0) == 0) {
            auto res = control(req, path);
            res.keep_alive(req.keep_alive());
            res.prepare_payload();
            auto [wec, wn] = co_await http::async_write(socket, res, use_tuple);
            if (wec || !req.keep_alive()) co_return;
            continue;
        }
        g.requests.push_back(record_of(req, transport));
        const bool tcp_side = std::string_view(transport) == "tcp";
        std::string method(req.method_string());
        if (tcp_side && !authorised(req, query)) {
            Script denied = error_reply(401, "Unauthorized");
            http::response<http::string_body> res{http::status::unauthorized, 11};
            for (auto& [k, v] : denied.headers) res.set(k, v);
            res.body() = denied.body;
            res.keep_alive(req.keep_alive());
            res.prepare_payload();
            auto [wec, wn] = co_await http::async_write(socket, res, use_tuple);
            if (wec || !req.keep_alive() || websocket::is_upgrade(req)) co_return;
            continue;
        }
        auto it = g.scripts.find({method, path});
        const bool bad_level = method == "GET" && path == "/logs" && !log_level_of(query);
        if (method == "GET" && is_stream(path) && it == g.scripts.end() && !bad_level) {
            if (websocket::is_upgrade(req)) {
                co_await serve_ws(std::move(socket), std::move(req), std::move(buffer));
                co_return;
            }
            if (path != "/connections") {
                // Named: g++ 12 destroys a temporary argument of an awaited coroutine twice.
                StreamScript script = stream_for(path, query);
                co_await serve_chunked(std::move(socket), std::move(script));
                co_return;
            }
        }
        Script s = it != g.scripts.end() ? it->second
                   : bad_level           ? error_reply(400, "Body invalid")
                                         : route(method, path, query, req.body());
        if (s.delay_ms > 0 || s.hang) {
            asio::steady_timer t(socket.get_executor());
            if (s.hang) {
                t.expires_at(asio::steady_timer::time_point::max());
            } else {
                t.expires_after(std::chrono::milliseconds(s.delay_ms));
            }
            // Hanging ends when the client goes away.
            using namespace asio::experimental::awaitable_operators;
            co_await (t.async_wait(use_tuple) || socket.async_wait(Socket::wait_read, use_tuple));
            if (s.hang) co_return;
        }
        if (s.drop) co_return;
        http::response<http::string_body> res{static_cast<http::status>(s.status), 11};
        for (auto& [k, v] : s.headers) res.insert(k, v);
        const bool sized = res.has_content_length();
        if (!sized && s.status != 204 && s.status != 304) res.body() = std::move(s.body);
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        // Go's server buffers 2,048 bytes of a reply: a longer one goes out chunked.
        if (!sized && res.body().size() > kUnchunkedBytes) res.chunked(true);
        auto [wec, wn] = co_await http::async_write(socket, res, use_tuple);
        if (wec || !req.keep_alive()) co_return;
    }
}

template <class Acceptor>
asio::awaitable<void> accept_loop(Acceptor& acceptor, const char* transport) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec) co_return;
        asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), transport),
                       asio::detached);
    }
}

// One direction of a relayed connection; the other side learns of its end.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
    std::array<char, 16384> buf;
    for (;;) {
        auto [rec, n] = co_await from.async_read_some(asio::buffer(buf), use_tuple);
        if (rec) break;
        auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buf.data(), n), use_tuple);
        if (wec) break;
    }
    error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> relay(tcp::socket client, int port) {
    tcp::socket upstream(client.get_executor());
    auto [ec] = co_await upstream.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
        use_tuple);
    if (ec) co_return;
    error_code peer_ec;
    const auto from = client.remote_endpoint(peer_ec);
    log_line("info", fmt::format("[TCP] {}:{} --> 127.0.0.1:{} using DIRECT",
                                 from.address().to_string(), from.port(), port));
    using namespace asio::experimental::awaitable_operators;
    co_await (pump(client, upstream) && pump(upstream, client));
}

// The mixed port's connections, each relayed whole to the test's proxy; without one, each
// is closed at once (the stand-in proxies nothing, and a client should not wait on it).
asio::awaitable<void> mixed_relay_loop(tcp::acceptor& acceptor, int port) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec) co_return;
        if (port <= 0) {
            error_code ignored;
            socket.close(ignored);
            continue;
        }
        asio::co_spawn(acceptor.get_executor(), relay(std::move(socket), port), asio::detached);
    }
}

}  // namespace

std::optional<std::string> query_value(const std::string& query, std::string_view key) {
    return query_value_(query, key);
}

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

void accept_unix(unix_proto::acceptor& acceptor) {
    asio::co_spawn(acceptor.get_executor(), accept_loop(acceptor, "unix"), asio::detached);
}

void accept_tcp(tcp::acceptor& acceptor) {
    asio::co_spawn(acceptor.get_executor(), accept_loop(acceptor, "tcp"), asio::detached);
}

void accept_mixed_relay(tcp::acceptor& acceptor, int port) {
    asio::co_spawn(acceptor.get_executor(), mixed_relay_loop(acceptor, port), asio::detached);
}

}  // namespace standin
