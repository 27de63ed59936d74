// Stand-in for the proxy core's controller: REST and WebSocket routes over a Unix socket
// and over TCP (where the secret is checked), with replies scripted by the tests through
// control routes under "/__", and a record of every request.
//
//   standin-core [--unix PATH] [--tcp PORT] [--secret TEXT]
//   standin-core -d DIR -f FILE -ext-ctl-pipe PATH      (as the manager starts a core)
//   standin-core -t -d DIR -f FILE                      (configuration test)
//   standin-core -v                                     (version, as the core prints it)
//
// "-v" prints the stand-in's version "standin-1.0" unless a line "#standin-v TEXT" was
// appended to the executable file (tests build release packages that way): TEXT is the
// version then, and "hang" never answers. An appended line "#standin-refuse-start" makes
// core mode refuse to run (a fatal line, exit 1).
//
// Core mode reads test controls from top-level keys of the configuration file:
//   mixed-port: N                  bound on 127.0.0.1; taken -> a fatal line and exit 1
//   x-standin-ready-delay-ms: N    the controller opens after N ms (-1: never)
//   x-standin-ready-file: PATH     the controller opens once PATH exists
//   x-standin-test: ok | reject | fatal-stderr | fatal-stdout | parse-error | silent-fail
//                   | signal | hang            what "-t" answers (default ok)
//   x-standin-reload: reject       PUT /configs of this file answers 400
//   x-standin-start: fail          the core refuses to run this file (a fatal line, exit 1)
//   x-standin-mixed-relay: N       connections to the mixed port are relayed to 127.0.0.1:N
// "-t" also refuses a `dns` section whose `enhanced-mode` is none the core knows.
// PATCH /configs {mode} changes the mode GET /configs reports; PUT /proxies/<group> {name}
// selects a member of a group of the loaded file, which GET /proxies then reports as "now".
// In core mode PUT /configs {path} loads the file (its mixed port is bound again); GET /configs
// reports the loaded mixed port; GET /__loaded gives the loaded file's path and top-level keys. GET
// /__launch gives the arguments, LISTEN_NAMEDPIPE_SDDL and the pid; POST /__crash {code | signal}
// ends the process on demand.
//
// Prints "tcp-port N" (when listening on TCP) and then "ready" on standard output.
//
// Control routes (never recorded, never checked for the secret):
//   POST /__script   {method, path, status, body | json, headers, delay_ms, hang, drop}
//                    or an array of them; the latest script for a method and path wins
//   GET  /__requests the recorded requests, oldest first
//   POST /__reset    forget scripts, stream scripts, records and close records
//   POST /__stream   {path, frames: [text | {text} | {binary} | {ping}], interval_ms, count,
//                    after: "hang" | "close" | "drop", answer_close, status, hang_handshake}
//   GET  /__streams  {open, opened, closes: [{path, code, reason}]}
//   POST /__cut      drop every open stream without a close frame
//   POST /__close_streams  send a close frame on every open stream
//   POST /__proxy_config {path}  proxies, groups and providers as that configuration
//                    declares them (core mode does this for every file it loads; see
//                    proxies.hpp); they answer GET /proxies and GET /providers/proxies, and
//                    its rules and rule providers answer GET /rules and GET
//                    /providers/rules (rules.hpp)
//   POST /__connections {connections, rates: {id: {upload, download}}}  the connections
//                    the core tracks, as GET /connections and the /connections stream
//                    (every second) report them; a rate adds that many bytes a second to
//                    the connection's counters. DELETE /connections/<id> closes one,
//                    DELETE /connections all of them.
// The /logs stream leaves out entries below its `level` ("silent": every entry).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "proxies.hpp"
#include "rules.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using unix_proto = asio::local::stream_protocol;
using json = nlohmann::ordered_json;
using error_code = boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

struct Script {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms = 0;
    bool hang = false;
    bool drop = false;
};

struct Frame {
    std::string kind = "text";
    std::string data;
};

struct StreamScript {
    std::vector<Frame> frames;
    std::function<std::string()> live;  // when set, each text frame is made when it is sent
    int interval_ms = 1000;
    long count = -1;  // frames to send; -1 cycles for ever
    std::string after = "hang";
    bool answer_close = true;
    unsigned status = 101;  // anything else refuses the upgrade
    bool hang_handshake = false;
};

struct Session;

struct State {
    std::optional<std::string> secret;
    std::map<std::pair<std::string, std::string>, Script> scripts;
    std::map<std::string, StreamScript> stream_scripts;
    json requests = json::array();
    json closes = json::array();
    std::list<std::weak_ptr<Session>> sessions;
    long opened = 0;
    long counter = 0;
    json launch = json::object();
    bool core_mode = false;  // started on a configuration file, as the manager starts a core
    std::string loaded_path;
    std::map<std::string, std::string> loaded;
    asio::io_context* io = nullptr;
    std::optional<tcp::acceptor>* mixed = nullptr;
    std::optional<standin::CoreProxies> proxies;  // from the loaded configuration
    // GET /proxies and GET /providers/proxies as last written; dropped when `proxies` changes.
    std::optional<std::string> proxies_text;
    std::optional<std::string> providers_text;
    standin::CoreRules rules;  // from the loaded configuration
    // The tracked connections as last set, each one's rates, and when they were set.
    json connections = json::array();
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> rates;
    std::chrono::steady_clock::time_point connections_since = std::chrono::steady_clock::now();
    std::uint64_t closed_upload = 0;
    std::uint64_t closed_download = 0;
    std::optional<std::string> mode;  // set by PATCH /configs
};

State g;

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

std::optional<std::string> query_value(const std::string& query, std::string_view key) {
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

std::map<std::string, std::string> top_level_keys(const std::string& text);
bool bind_mixed(int port, int relay);
int relay_port(std::map<std::string, std::string>& keys);

// Every change of `g.proxies` goes through here, so no reply written before it is served after.
void proxies_changed() {
    g.proxies_text.reset();
    g.providers_text.reset();
}

// A configuration that cannot be read leaves the proxies as they were.
bool load_proxies(const std::string& file) {
    auto config = standin::read_yaml_file(file);
    if (!config.is_object()) return false;
    auto slash = file.rfind('/');
    // A configuration of unexpected shape (a name that is no text, a pattern the regular
    // expressions refuse) must not end the core.
    try {
        g.proxies = standin::derive_proxies(
            config, slash == std::string::npos ? "." : file.substr(0, slash));
        proxies_changed();
        g.rules = standin::derive_rules(config);
    } catch (const std::exception& e) {
        std::cerr << "stand-in: proxies not derived: " << e.what() << std::endl;
        return false;
    }
    return true;
}

// A reload: the file's keys become the loaded ones and its mixed port is bound anew.
Script reload_reply(const std::string& body) {
    Script s;
    auto j = json::parse(body, nullptr, false);
    std::string file = j.is_object() && j.contains("path") && j["path"].is_string()
                           ? j["path"].get<std::string>()
                           : "";
    std::ifstream in(file);
    if (!in) {
        s.status = 400;
        s.body = json{{"message", "open " + file + ": no such file or directory"}}.dump();
        return s;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    auto keys = top_level_keys(ss.str());
    if (keys.contains("x-standin-reload") && keys["x-standin-reload"] == "reject") {
        s.status = 400;
        s.body = R"({"message":"reload refused by the stand-in"})";
        return s;
    }
    int port = keys.contains("mixed-port") ? std::atoi(keys["mixed-port"].c_str()) : 0;
    int old = g.loaded.contains("mixed-port") ? std::atoi(g.loaded["mixed-port"].c_str()) : 0;
    if (port != old && !bind_mixed(port, relay_port(keys))) {
        s.status = 400;
        s.body = json{{"message",
                       fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", port)}}
                     .dump();
        return s;
    }
    g.loaded = std::move(keys);
    g.loaded_path = file;
    load_proxies(file);
    s.status = 204;
    return s;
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

// What a real core keeps of a request: the mode and the selection of a group.
void remember(const std::string& method, const std::string& path, const std::string& body) {
    json j = json::parse(body, nullptr, false);
    if (!j.is_object()) return;
    if (method == "PATCH" && path == "/configs" && j.contains("mode") && j["mode"].is_string())
        g.mode = j["mode"].get<std::string>();
    if (method == "PUT" && path.rfind("/proxies/", 0) == 0 && g.proxies && j.contains("name")) {
        const std::string group = percent_decoded(std::string_view(path).substr(9));
        auto& all = g.proxies->proxies;
        if (all.contains(group) && all[group].contains("all")) {
            all[group]["now"] = j["name"];
            proxies_changed();
        }
    }
}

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
    return {{"downloadTotal", down}, {"uploadTotal", up}, {"connections", list}, {"memory", 0}};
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

Script default_reply(const std::string& method, const std::string& path) {
    Script s;
    auto ok = [&](json body) {
        s.body = body.dump();
        return s;
    };
    if (method == "GET" && path == "/version")
        return ok({{"meta", true}, {"version", "standin-1.0"}});
    if (method == "GET" && path == "/configs") {
        int mixed =
            g.loaded.contains("mixed-port") ? std::atoi(g.loaded["mixed-port"].c_str()) : 7897;
        return ok({{"port", 0},
                   {"socks-port", 0},
                   {"mixed-port", mixed},
                   {"mode", g.mode.value_or("rule")},
                   {"log-level", "info"},
                   {"allow-lan", false},
                   {"ipv6", false}});
    }
    if (method == "GET" && path == "/connections") return ok(connections_snapshot());
    if (method == "DELETE" && (path == "/connections" || path.rfind("/connections/", 0) == 0)) {
        close_connections(path == "/connections" ? "" : percent_decoded(path.substr(13)));
        s.status = 204;
        return s;
    }
    // Ten thousand proxies take far longer to write than to send: the text is kept until
    // they change.
    const auto kept = [&](std::optional<std::string>& text, const char* key, const json* value) {
        if (!text) {
            json body = json::object();
            body[key] = value ? *value : json::object();
            text = body.dump();
        }
        s.body = *text;
        return s;
    };
    if (method == "GET" && path == "/proxies")
        return kept(g.proxies_text, "proxies", g.proxies ? &g.proxies->proxies : nullptr);
    if (method == "GET" && path == "/providers/proxies")
        return kept(g.providers_text, "providers", g.proxies ? &g.proxies->providers : nullptr);
    if (method == "GET" && path == "/providers/rules")
        return ok({{"providers", g.rules.providers}});
    if (method == "PUT" && path.rfind("/providers/rules/", 0) == 0) {
        // A provider the file declares is refreshed; any other is accepted unchanged, as the
        // tests without a loaded configuration expect.
        const std::string name = percent_decoded(path.substr(17));
        if (g.rules.providers.contains(name))
            g.rules.providers[name]["updatedAt"] = standin::now_rfc3339();
        s.status = 204;
        return s;
    }
    if (method == "GET" && path == "/rules") return ok({{"rules", g.rules.rules}});
    if (method == "GET" && path == "/group") return ok({{"proxies", json::array()}});
    auto ends_with = [&](std::string_view tail) {
        return path.size() >= tail.size() &&
               path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (method == "GET" && path.rfind("/group/", 0) == 0 && ends_with("/delay"))
        return ok(json::object());
    if (method == "GET" && (ends_with("/delay") || ends_with("/healthcheck")))
        return ok({{"delay", 100}});
    if (method == "PUT" || method == "DELETE" || method == "PATCH" || method == "POST") {
        s.status = 204;
        return s;
    }
    s.status = 404;
    s.body = R"({"message":"Resource not found"})";
    return s;
}

StreamScript default_stream(const std::string& path) {
    StreamScript s;
    if (path == "/traffic") {
        s.frames = {{"text", R"({"up":1,"down":2})"}};
    } else if (path == "/memory") {
        s.frames = {{"text", R"({"inuse":1024,"oslimit":0})"}};
    } else if (path == "/connections") {
        s.frames = {{"text", ""}};
        s.live = [] { return connections_snapshot().dump(); };
    } else {
        s.frames = {{"text", R"({"type":"info","payload":"stand-in log line"})"}};
    }
    return s;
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
    s.answer_close = j.value("answer_close", true);
    s.status = j.value("status", 101u);
    s.hang_handshake = j.value("hang_handshake", false);
    return s;
}

struct Session : std::enable_shared_from_this<Session> {
    virtual ~Session() = default;
    virtual void cut() = 0;
    virtual void close_frame() = 0;
    virtual bool open() const = 0;
};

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

    asio::awaitable<void> writer() {
        auto self = this->shared_from_this();
        long sent = 0;
        std::size_t i = 0;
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
                ws.text(true);
                std::string text = script.live ? script.live() : f.data;
                std::tie(ec, std::ignore) = co_await ws.async_write(asio::buffer(text), use_tuple);
            }
            if (ec) co_return;
            ++sent;
            if (script.interval_ms > 0) {
                timer.expires_after(std::chrono::milliseconds(script.interval_ms));
                co_await timer.async_wait(use_tuple);
            }
        }
        if (done) co_return;
        if (close_requested || script.after == "close") {
            co_await ws.async_close(websocket::close_code::normal, use_tuple);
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
        if (close_requested && !done)
            co_await ws.async_close(websocket::close_code::normal, use_tuple);
    }

    asio::awaitable<void> reader() {
        auto self = this->shared_from_this();
        if (!script.answer_close) {
            // A core that never answers a close frame: read raw bytes, never the frame.
            char buf[4096];
            for (;;) {
                auto [ec, n] = co_await beast::get_lowest_layer(ws).async_read_some(
                    asio::buffer(buf), use_tuple);
                if (ec) break;
                g.closes.push_back({{"path", path}, {"code", nullptr}, {"reason", "unanswered"}});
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
    static const std::map<std::string, int> rank = {
        {"debug", 0}, {"info", 1}, {"warning", 2}, {"error", 3}, {"silent", 4}};
    auto floor = rank.find(base::text::ascii_lower(level));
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

template <class Socket>
asio::awaitable<void> serve_ws(Socket socket, http::request<http::string_body> req,
                               beast::flat_buffer buffer) {
    auto [path, query] = split_target(req.target());
    StreamScript script =
        g.stream_scripts.contains(path) ? g.stream_scripts[path] : default_stream(path);
    if (path == "/logs") drop_below_level(script, query_value(query, "level").value_or(""));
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
        if (!load_proxies(file)) return json_reply(400, {{"message", "cannot read " + file}});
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
        std::cout << "level=info msg=\"crashing on demand\"" << std::endl;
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
    if (path == "/__reset") {
        g.scripts.clear();
        g.stream_scripts.clear();
        g.requests = json::array();
        g.closes = json::array();
        return json_reply(200, {{"ok", true}});
    }
    if (path == "/__stream") {
        g.stream_scripts[body.at("path").get<std::string>()] = parse_stream(body);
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
        bool tcp_side = std::string_view(transport) == "tcp";
        if (websocket::is_upgrade(req)) {
            if (tcp_side && g.secret && query_value(query, "token") != g.secret) {
                auto res = json_reply(401, {{"message", "Unauthorized"}});
                res.prepare_payload();
                co_await http::async_write(socket, res, use_tuple);
                co_return;
            }
            co_await serve_ws(std::move(socket), std::move(req), std::move(buffer));
            co_return;
        }
        http::response<http::string_body> res;
        std::string method(req.method_string());
        if (tcp_side && g.secret && req[http::field::authorization] != "Bearer " + *g.secret) {
            res = json_reply(401, {{"message", "Unauthorized"}});
        } else {
            auto it = g.scripts.find({method, path});
            if (it == g.scripts.end()) remember(method, path, req.body());
            Script s = it != g.scripts.end() ? it->second
                       : (g.core_mode && method == "PUT" && path == "/configs")
                           ? reload_reply(req.body())
                           : default_reply(method, path);
            if (s.delay_ms > 0 || s.hang) {
                asio::steady_timer t(socket.get_executor());
                if (s.hang) {
                    t.expires_at(asio::steady_timer::time_point::max());
                } else {
                    t.expires_after(std::chrono::milliseconds(s.delay_ms));
                }
                // Hanging ends when the client goes away.
                using namespace asio::experimental::awaitable_operators;
                co_await (t.async_wait(use_tuple) ||
                          socket.async_wait(Socket::wait_read, use_tuple));
                if (s.hang) co_return;
            }
            if (s.drop) co_return;
            res = http::response<http::string_body>{static_cast<http::status>(s.status), 11};
            for (auto& [k, v] : s.headers) res.set(k, v);
            if (!res.has_content_length() && s.status != 204 && s.status != 304)
                res.body() = std::move(s.body);
        }
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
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
    using namespace asio::experimental::awaitable_operators;
    co_await (pump(client, upstream) && pump(upstream, client));
}

// The mixed port's connections, each relayed whole to the test's proxy.
asio::awaitable<void> mixed_relay_loop(tcp::acceptor& acceptor, int port) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec) co_return;
        asio::co_spawn(acceptor.get_executor(), relay(std::move(socket), port), asio::detached);
    }
}

}  // namespace

namespace {

// Top-level "key: value" lines; enough for the controls and the mixed port.
std::map<std::string, std::string> top_level_keys(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ' ' || line[0] == '#' || line[0] == '-') continue;
        auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        auto value = line.substr(colon + 2);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        out.emplace(line.substr(0, colon), value);
    }
    return out;
}

// Binds the mixed port on 127.0.0.1, closing the previous one only once the new one holds.
// With `relay` (x-standin-mixed-relay) its connections go on to that port.
bool bind_mixed(int port, int relay) {
    if (port <= 0) {
        g.mixed->reset();
        return true;
    }
    error_code ec;
    tcp::acceptor next(*g.io);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    next.open(ep.protocol(), ec);
    if (!ec) next.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) next.bind(ep, ec);
    if (!ec) next.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
    g.mixed->reset();
    g.mixed->emplace(std::move(next));
    if (relay > 0) asio::co_spawn(*g.io, mixed_relay_loop(**g.mixed, relay), asio::detached);
    return true;
}

int relay_port(std::map<std::string, std::string>& keys) {
    return keys.contains("x-standin-mixed-relay") ? std::atoi(keys["x-standin-mixed-relay"].c_str())
                                                  : 0;
}

std::string now_text() {
    return "2026-01-01T00:00:00.000000000Z";
}

int config_test(const std::string& file) {
    std::ifstream in(file);
    if (!in) {
        std::cout << "time=\"" << now_text() << "\" level=error msg=\"open " << file
                  << ": no such file or directory\"\n";
        std::cout << "configuration file " << file << " test failed" << std::endl;
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    auto keys = top_level_keys(ss.str());
    std::string mode = keys.contains("x-standin-test") ? keys["x-standin-test"] : "ok";
    if (mode == "reject") {
        std::cout << "time=\"" << now_text()
                  << "\" level=error msg=\"proxy group[0]: 'auto' missing\"\n"
                  << "configuration file " << file << " test failed" << std::endl;
        return 1;
    }
    // As the core does, a DNS section must name a mode it knows.
    auto config = standin::read_yaml_file(file);
    if (config.is_object() && config.contains("dns") && config["dns"].is_object()) {
        const auto& dns = config["dns"];
        auto m = dns.contains("enhanced-mode") && dns["enhanced-mode"].is_string()
                     ? dns["enhanced-mode"].get<std::string>()
                     : std::string("normal");
        if (m != "normal" && m != "fake-ip" && m != "redir-host") {
            std::cout << "time=\"" << now_text()
                      << "\" level=error msg=\"dns: unknown enhanced-mode " << m << "\"\n"
                      << "configuration file " << file << " test failed" << std::endl;
            return 1;
        }
    }
    if (mode == "fatal-stderr") {
        std::cerr
            << "level=fatal msg=\"Parse config error: yaml: line 3: did not find expected key\""
            << std::endl;
        return 0;
    }
    if (mode == "fatal-stdout") {
        std::cout << "level=fatal msg=\"only on standard output\"" << std::endl;
        std::cout << "configuration file " << file << " test is successful" << std::endl;
        return 0;
    }
    if (mode == "parse-error") {
        std::cerr << "Parse config error: mapping values are not allowed in this context"
                  << std::endl;
        return 0;
    }
    if (mode == "silent-fail") return 1;
    if (mode == "signal") {
        ::kill(::getpid(), SIGKILL);
        return 0;
    }
    if (mode == "hang") {
        for (;;) ::pause();
    }
    std::cout << "configuration file " << file << " test is successful" << std::endl;
    return 0;
}

}  // namespace

// The last bytes of the running executable, where tests append their lines.
std::string own_trailer() {
    std::ifstream in("/proc/self/exe", std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    const std::streamoff take = std::min<std::streamoff>(size, 4096);
    std::string tail(static_cast<std::size_t>(take), '\0');
    in.seekg(size - take);
    in.read(tail.data(), take);
    return tail;
}

int print_version() {
    const std::string tail = own_trailer();
    std::string version = "standin-1.0";
    const std::string mark = "\n#standin-v ";
    if (auto pos = tail.rfind(mark); pos != std::string::npos) {
        const auto from = pos + mark.size();
        version = tail.substr(from, tail.find('\n', from) - from);
    }
    if (version == "hang") {
        for (;;) ::pause();
    }
    std::cout << "Mihomo Meta " << version
              << " linux amd64 with go1.22.0 Mon Jan  1 00:00:00 UTC 2026\nUse tags: with_gvisor\n";
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "-v") return print_version();
    std::optional<std::string> unix_path;
    std::optional<unsigned short> tcp_port;
    bool test_mode = false;
    std::optional<std::string> data_dir, config_file, ctl_pipe, ctl_unix;
    json args = json::array();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        args.push_back(a);
        if (a == "-t") {
            test_mode = true;
            continue;
        }
        if (i + 1 >= argc) break;
        std::string v = argv[i + 1];
        if (a == "--unix")
            unix_path = v;
        else if (a == "--tcp")
            tcp_port = static_cast<unsigned short>(std::stoi(v));
        else if (a == "--secret")
            g.secret = v;
        else if (a == "-d")
            data_dir = v;
        else if (a == "-f")
            config_file = v;
        else if (a == "-ext-ctl-pipe")
            ctl_pipe = v;
        else if (a == "-ext-ctl-unix")
            ctl_unix = v;
        else
            continue;
        args.push_back(v);
        ++i;
    }
    if (test_mode) return config_test(config_file.value_or(""));

    std::signal(SIGPIPE, SIG_IGN);
    const char* sddl = std::getenv("LISTEN_NAMEDPIPE_SDDL");
    g.launch = {{"args", args}, {"sddl", sddl ? json(sddl) : json(nullptr)}, {"pid", ::getpid()}};
    std::map<std::string, std::string> keys;
    if (config_file) {
        std::ifstream in(*config_file);
        std::stringstream ss;
        ss << in.rdbuf();
        keys = top_level_keys(ss.str());
        std::cout << "time=\"" << now_text()
                  << "\" level=info msg=\"Start initial configuration in progress\"" << std::endl;
    }
    if (ctl_pipe) unix_path = ctl_pipe;
    if (ctl_unix) unix_path = ctl_unix;

    const bool refuse = own_trailer().find("\n#standin-refuse-start") != std::string::npos;
    if (refuse || (keys.contains("x-standin-start") && keys["x-standin-start"] == "fail")) {
        std::cout << "time=\"" << now_text()
                  << "\" level=fatal msg=\"Start refused by the stand-in\"" << std::endl;
        return 1;
    }
    asio::io_context io;
    std::optional<tcp::acceptor> mixed;
    g.io = &io;
    g.mixed = &mixed;
    if (config_file) {
        g.loaded_path = *config_file;
        load_proxies(*config_file);
    }
    g.core_mode = config_file.has_value();
    g.loaded = keys;
    if (keys.contains("mixed-port")) {
        int port = std::atoi(keys["mixed-port"].c_str());
        if (port > 0 && !bind_mixed(port, relay_port(keys))) {
            std::cout << "time=\"" << now_text()
                      << "\" level=fatal msg=\"Start Mixed(http+socks) server error: listen tcp "
                         "127.0.0.1:"
                      << port << ": bind: address already in use\"" << std::endl;
            return 1;
        }
    }
    int ready_delay = keys.contains("x-standin-ready-delay-ms")
                          ? std::atoi(keys["x-standin-ready-delay-ms"].c_str())
                          : 0;

    std::optional<unix_proto::acceptor> ua;
    std::optional<tcp::acceptor> ta;
    asio::steady_timer ready_timer(io);
    auto open_unix = [&] {
        ::unlink(unix_path->c_str());
        ua.emplace(io, unix_proto::endpoint(*unix_path));
        asio::co_spawn(io, accept_loop(*ua, "unix"), asio::detached);
    };
    const std::string ready_file =
        keys.contains("x-standin-ready-file") ? keys["x-standin-ready-file"] : std::string();
    std::function<void(const error_code&)> wait_ready_file = [&](const error_code& ec) {
        if (ec) return;
        std::error_code missing;
        if (std::filesystem::exists(ready_file, missing)) return open_unix();
        ready_timer.expires_after(std::chrono::milliseconds(10));
        ready_timer.async_wait(wait_ready_file);
    };
    if (unix_path) {
        if (!ready_file.empty()) {
            wait_ready_file({});
        } else if (ready_delay == 0) {
            open_unix();
        } else if (ready_delay > 0) {
            ready_timer.expires_after(std::chrono::milliseconds(ready_delay));
            ready_timer.async_wait([&](const error_code& ec) {
                if (!ec) open_unix();
            });
        }
    }
    if (tcp_port) {
        ta.emplace(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), *tcp_port));
        std::cout << "tcp-port " << ta->local_endpoint().port() << "\n";
        asio::co_spawn(io, accept_loop(*ta, "tcp"), asio::detached);
    }
    // x-standin-signal-log: PATH gets a line per signal ("TERM", "INT") and "exit" at a clean
    // end; x-standin-ignore-sigterm: true leaves SIGTERM unanswered, so only SIGKILL ends it.
    const std::string signal_log =
        keys.contains("x-standin-signal-log") ? keys["x-standin-signal-log"] : std::string();
    const bool ignore_term =
        keys.contains("x-standin-ignore-sigterm") && keys["x-standin-ignore-sigterm"] == "true";
    auto note_signal = [&](const char* what) {
        if (!signal_log.empty()) std::ofstream(signal_log, std::ios::app) << what << std::endl;
    };
    asio::signal_set signals(io, SIGTERM, SIGINT);
    std::function<void(const error_code&, int)> on_signal = [&](const error_code& ec, int sig) {
        if (ec) return;
        note_signal(sig == SIGTERM ? "TERM" : "INT");
        if (sig == SIGTERM && ignore_term) return signals.async_wait(on_signal);
        io.stop();
    };
    signals.async_wait(on_signal);
    std::cout << "ready" << std::endl;
    io.run();
    if (unix_path && ua) ::unlink(unix_path->c_str());
    note_signal("exit");
    return 0;
}
