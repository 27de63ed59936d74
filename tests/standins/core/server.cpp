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
#include "streams.hpp"

namespace standin {

constexpr std::size_t kUnchunkedBytes = 2048;

namespace {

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

std::pair<std::string, std::string> split_target(std::string_view target) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return {std::string(target), ""};
    return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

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
        clear_stream_scripts();
        g.requests = json::array();
        g.closes = json::array();
        return json_reply(200, {{"ok", true}});
    }
    if (path == "/__stream") {
        script_stream(body.at("path").get<std::string>(), body);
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
                co_await serve_chunked_stream(std::move(socket), path, query);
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
