#include "service_ipc/client.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/clock.hpp"
#include "base/on_strand.hpp"
#include "base/text.hpp"
#include "logging/log.hpp"
#include "service_ipc/scm.hpp"

namespace tarnwick_service_ipc::client {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace asio::experimental::awaitable_operators;
using local_socket = asio::local::stream_protocol::socket;
using std::chrono::milliseconds;

constexpr const char* kLog = "tarnwick_service_ipc::client";

// ---- settings ----

namespace {
// One record per process: the start-up sequence stores it once, and every operation, of
// whichever caller, reads it.
std::shared_mutex g_config_lock;
std::optional<IpcConfig> g_config;
}  // namespace

std::string to_debug(const IpcConfig& c) {
    return fmt::format("IpcConfig {{ default_timeout: {}ms, max_retries: {}, retry_delay: {}ms }}",
                       c.default_timeout.count(), c.max_retries, c.retry_delay.count());
}

asio::awaitable<IpcConfig> current_ipc_config() {
    std::shared_lock lock(g_config_lock);
    co_return g_config.value_or(IpcConfig{});
}

asio::awaitable<void> store_ipc_config(IpcConfig config) {
    std::unique_lock lock(g_config_lock);
    g_config = config;
    co_return;
}

// ---- routes ----

std::string_view route_path(Route r) {
    switch (r) {
        case Route::Version:
            return "/version";
        case Route::Installation:
            return "/installation";
        case Route::Status:
            return "/status";
        case Route::Logs:
            return "/ruruv/logs";
        case Route::LogSnapshot:
            return "/ruruv/log-snapshot";
        case Route::Start:
            return "/ruruv/start";
        case Route::Stop:
            return "/ruruv/stop";
        case Route::StageRuntime:
            return "/ruruv/stage-runtime";
        case Route::RuntimeFile:
            return "/ruruv/runtime-file";
        case Route::SystemProxy:
            return "/system-proxy";
        case Route::Writer:
            return "/writer";
        case Route::Magic:
            return "/magic";
    }
    return "/";
}

Method route_method(Route r) {
    switch (r) {
        case Route::Start:
            return Method::Post;
        case Route::Stop:
            return Method::Delete;
        case Route::StageRuntime:
        case Route::SystemProxy:
        case Route::Writer:
            return Method::Put;
        default:
            return Method::Get;
    }
}

std::optional<milliseconds> route_timeout(Route r) {
    switch (r) {
        case Route::Installation:
        case Route::Start:
        case Route::Stop:
        case Route::StageRuntime:
            return milliseconds(30000);
        case Route::RuntimeFile:
            return milliseconds(15000);
        default:
            return std::nullopt;
    }
}

// ---- transport ----

enum class FailureKind {
    Io,
    HttpParse,
    Connection,
    Timeout,
    ServerError,
    StreamClosed,
    InvalidRequest
};

struct Failure {
    FailureKind kind;
    std::string text;  // the whole message
    unsigned status = 0;
    // No service listens on the socket, or the one that does is not the registered
    // service: trying again cannot change that, and the caller must hear it at once.
    bool final = false;

    bool retried() const {
        if (final) return false;
        switch (kind) {
            case FailureKind::Io:
            case FailureKind::Connection:
            case FailureKind::Timeout:
            case FailureKind::StreamClosed:
                return true;
            case FailureKind::ServerError:
                return status >= 500;
            default:
                return false;
        }
    }
};

Failure timeout_failure(std::chrono::nanoseconds limit) {
    return Failure{FailureKind::Timeout,
                   fmt::format("Timeout error: operation timed out after {}ms",
                               std::chrono::duration_cast<milliseconds>(limit).count())};
}

struct Policy {
    milliseconds first;
    double factor;
    milliseconds max;
    double extra;  // fraction of the pause added at random, at most
    std::uint32_t attempts;
};

struct TransportSettings {
    std::string endpoint;
    std::string registry;
    scm::PeerCredentialsFault peer_fault;
    std::size_t connection_limit = 64;
    milliseconds idle_expiry{120000};
    milliseconds slot_wait{3000};
    int connection_attempts = 2;
    IpcConfig config;
};

struct Connection {
    explicit Connection(asio::any_io_executor ex) : socket(ex) {}
    local_socket socket;
    boost::beast::flat_buffer buffer;
    std::chrono::steady_clock::time_point last_used;
};

class Transport : public std::enable_shared_from_this<Transport> {
  public:
    Transport(asio::any_io_executor ex, TransportSettings s)
        : ex_(std::move(ex)), s_(std::move(s)) {}

    asio::awaitable<std::variant<std::string, Failure>> send(ServiceRequest req) {
        auto deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(kRequestDeadline);
        // The operators flatten the nested variant: body, failure, or the deadline.
        auto r = co_await (with_retries(req) || base::sleep_for(deadline));
        if (r.index() == 0) co_return std::get<0>(std::move(r));
        if (r.index() == 1) co_return std::get<1>(std::move(r));
        co_return timeout_failure(deadline);
    }

  private:
    Policy policy_for(Method m) const {
        if (m == Method::Put) return Policy{milliseconds(25), 1.5, milliseconds(200), 0.25, 2};
        return Policy{milliseconds(10), 2.0, milliseconds(10000), 0.5,
                      std::max<std::uint32_t>(1, s_.config.max_retries)};
    }

    static milliseconds pause_before(const Policy& p, std::uint32_t next_attempt) {
        double base_ms = static_cast<double>(p.first.count()) *
                         std::pow(p.factor, static_cast<double>(next_attempt - 2));
        base_ms = std::min(base_ms, static_cast<double>(p.max.count()));
        thread_local std::mt19937_64 rng{std::random_device{}()};
        std::uniform_real_distribution<double> extra(0.0, base_ms * p.extra);
        return milliseconds(static_cast<std::int64_t>(base_ms + extra(rng)));
    }

    asio::awaitable<std::variant<std::string, Failure>> with_retries(const ServiceRequest& req) {
        Policy p = policy_for(req.method);
        auto started = base::steady_now();
        milliseconds limit = req.timeout.value_or(s_.config.default_timeout);
        for (std::uint32_t n = 1;; ++n) {
            auto r = co_await (
                attempt(req, req.method == Method::Put) ||
                base::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(limit)));
            if (r.index() == 0) co_return std::get<0>(std::move(r));
            Failure f = r.index() == 1 ? std::get<1>(std::move(r)) : timeout_failure(limit);
            if (!f.retried() || n >= p.attempts) {
                auto took =
                    std::chrono::duration_cast<milliseconds>(base::steady_now() - started).count();
                PLOG_DEBUG(kLog, "Operation failed after {} attempts in {}ms: {}", n, took, f.text);
                co_return f;
            }
            milliseconds pause = pause_before(p, n + 1);
            PLOG_DEBUG(kLog, "Retrying after {}ms (attempt {}/{}, error: {})", pause.count(), n + 1,
                       p.attempts, f.text);
            co_await base::sleep_for(pause);
        }
    }

    // A slot among the connection limit, held for one attempt.
    struct Slot {
        Transport* t = nullptr;
        ~Slot() {
            if (t != nullptr) {
                std::lock_guard lock(t->mutex_);
                --t->in_use_;
            }
        }
    };

    asio::awaitable<bool> take_slot(Slot& slot) {
        auto until = base::steady_now() + s_.slot_wait;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (in_use_ < s_.connection_limit) {
                    ++in_use_;
                    slot.t = this;
                    co_return true;
                }
            }
            if (base::steady_now() >= until) co_return false;
            co_await base::sleep_for(milliseconds(5));
        }
    }

    std::unique_ptr<Connection> take_idle() {
        std::lock_guard lock(mutex_);
        auto now = base::steady_now();
        while (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            if (now - c->last_used <= s_.idle_expiry) return c;
        }
        return nullptr;
    }

    void give_back(std::unique_ptr<Connection> c) {
        std::lock_guard lock(mutex_);
        if (idle_.size() >= s_.connection_limit) {
            PLOG_DEBUG(kLog, "Pool full, dropping connection");
            return;
        }
        c->last_used = base::steady_now();
        idle_.push_back(std::move(c));
    }

    struct OpenFailure {
        std::string text;
        bool final = false;
    };

    // Opens and verifies a new connection; a connection whose server is not the registered
    // service is never used.
    asio::awaitable<std::variant<std::unique_ptr<Connection>, OpenFailure>> open_once() {
        auto c = std::make_unique<Connection>(ex_);
        auto [ec] =
            co_await c->socket.async_connect(asio::local::stream_protocol::endpoint(s_.endpoint),
                                             asio::as_tuple(asio::use_awaitable));
        if (ec) {
            // A missing socket file, or one nobody listens on, is a service that is not
            // there (stopped, crashed or never installed), not one that is busy.
            const bool absent = ec == boost::system::errc::no_such_file_or_directory ||
                                ec == boost::system::errc::connection_refused;
            co_return OpenFailure{fmt::format("{} ({})", ec.message(), s_.endpoint), absent};
        }
        auto peer = scm::read_peer_credentials(c->socket.native_handle());
        if (!peer) co_return OpenFailure{peer.error().chained()};
        if (s_.peer_fault) *peer = s_.peer_fault(*peer);
        if (peer->pid == 0)
            co_return OpenFailure{"Windows named-pipe server returned an invalid process ID", true};
        if (auto ok = scm::Registry(s_.registry).query_registered_service(peer->pid, peer->uid);
            !ok)
            co_return OpenFailure{ok.error().chained(), true};
        co_return std::move(c);
    }

    asio::awaitable<std::variant<std::unique_ptr<Connection>, Failure>> open_fresh() {
        OpenFailure last{"Unknown error"};
        milliseconds pause(10);
        for (int k = 0; k < s_.connection_attempts && !last.final; ++k) {
            if (k > 0) {
                co_await base::sleep_for(pause);
                pause = std::min(pause * 2, milliseconds(200));
            }
            auto r = co_await open_once();
            if (r.index() == 0) co_return std::get<0>(std::move(r));
            last = std::get<1>(std::move(r));
        }
        co_return Failure{
            FailureKind::Connection,
            fmt::format(
                "Connection error: Failed to get fresh connection and no pooled connections "
                "available: {}",
                last.text),
            0, last.final};
    }

    static Failure io_failure(const boost::system::error_code& ec) {
        if (ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
            ec == http::error::partial_message)
            return Failure{FailureKind::StreamClosed, "Stream closed unexpectedly"};
        if (ec.category() == boost::system::error_code(http::error::end_of_stream).category())
            return Failure{FailureKind::HttpParse,
                           fmt::format("HTTP parsing error: {}", ec.message())};
        return Failure{FailureKind::Io, fmt::format("IO error: {}", ec.message())};
    }

    asio::awaitable<std::variant<std::string, Failure>> attempt(const ServiceRequest& req,
                                                                bool fresh) {
        Slot slot;
        if (!co_await take_slot(slot)) co_return timeout_failure(s_.slot_wait);
        std::unique_ptr<Connection> c = fresh ? nullptr : take_idle();
        if (!c) {
            auto o = co_await open_fresh();
            if (o.index() == 1) co_return std::get<1>(std::move(o));
            c = std::get<0>(std::move(o));
        }

        http::request<http::string_body> hreq;
        switch (req.method) {
            case Method::Get:
                hreq.method(http::verb::get);
                break;
            case Method::Post:
                hreq.method(http::verb::post);
                break;
            case Method::Put:
                hreq.method(http::verb::put);
                break;
            case Method::Delete:
                hreq.method(http::verb::delete_);
                break;
        }
        hreq.target(req.path);
        hreq.version(11);
        hreq.set(http::field::host, "localhost");
        hreq.set(http::field::user_agent, "tarnwick-service-ipc/1");
        for (const auto& [name, value] : req.headers) hreq.insert(name, value);
        if (req.json_body) {
            hreq.set(http::field::content_type, "application/json");
            hreq.body() = *req.json_body;
        }
        hreq.keep_alive(true);
        hreq.prepare_payload();

        auto [wec, wn] =
            co_await http::async_write(c->socket, hreq, asio::as_tuple(asio::use_awaitable));
        (void)wn;
        if (wec) co_return io_failure(wec);
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        auto [rec, rn] = co_await http::async_read(c->socket, c->buffer, parser,
                                                   asio::as_tuple(asio::use_awaitable));
        (void)rn;
        if (rec) co_return io_failure(rec);
        auto res = parser.release();
        unsigned status = res.result_int();
        bool keep = res.keep_alive();
        std::string body = std::move(res.body());
        if (keep && !fresh) give_back(std::move(c));
        if (status >= 500)
            co_return Failure{FailureKind::ServerError,
                              fmt::format("Server error: HTTP {}", status), status};
        co_return body;
    }

    asio::any_io_executor ex_;
    TransportSettings s_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::size_t in_use_ = 0;
};

asio::awaitable<base::Result<std::string>> Client::send(ServiceRequest request) {
    // The branches of a time-limited wait run as separate tasks; on the runtime's several
    // workers they would run at once, so one request runs on a strand.
    auto r = co_await base::serialized(transport_->send(std::move(request)));
    if (r.index() == 1) co_return base::fail(std::get<1>(r).text);
    co_return std::get<0>(std::move(r));
}

// ---- operations ----

asio::awaitable<base::Result<Client>> connect(const Places& places) {
    std::string endpoint = places.service_socket;
    PLOG_DEBUG(kLog, "Connecting to IPC at {}", endpoint);
    IpcConfig cfg = co_await current_ipc_config();
    PLOG_DEBUG(kLog, "Using config: {}", to_debug(cfg));
    TransportSettings s;
    s.endpoint = endpoint;
    s.registry = places.registry;
    s.peer_fault = places.peer_fault;
    s.config = cfg;
    Client client(std::make_shared<Transport>(co_await asio::this_coro::executor, std::move(s)));
    ServiceRequest magic{
        Method::Get, std::string(route_path(Route::Magic)), {}, std::nullopt, std::nullopt};
    magic = request_push_header(std::move(magic), kPeerProofHeader, kPeerProof);
    auto r = co_await client.send(std::move(magic));
    if (!r) {
        PLOG_WARN(kLog, "Failed to connect to IPC server: {}", r.error().message());
        co_return base::fail(r.error().message());
    }
    co_return client;
}

asio::awaitable<base::Result<std::string>> request_with_owner(
    const Places& places, Method method, Route route, const OwnerCredentials& credentials,
    const std::optional<OwnerSession>& session, const Payload& payload,
    std::optional<milliseconds> timeout) {
    auto client = co_await connect(places);
    if (!client) co_return std::unexpected(client.error());
    ServiceRequest req{method, std::string(route_path(route)), {}, std::nullopt, std::nullopt};
    req = add_protocol_header(std::move(req));
    req = request_push_header(std::move(req), kPeerProofHeader, kPeerProof);
    req.timeout = timeout;
    req.json_body = write_owner_bound_request(credentials, session, payload);
    co_return co_await client->send(std::move(req));
}

base::Result<Response<NoData>> parse_response(std::string_view body) {
    return read_response_empty(body);
}

namespace {

// Named locals, not temporaries, are handed to the co_await below: g++ 12 mishandles
// temporaries of non-trivial types inside a co_await expression.
template <class R>
asio::awaitable<R> owner_route(const Places& places, Route route,
                               const OwnerCredentials& credentials,
                               const std::optional<OwnerSession>& session, const Payload& payload,
                               R (*reader)(std::string_view)) {
    const auto timeout = route_timeout(route);
    auto body = co_await request_with_owner(places, route_method(route), route, credentials,
                                            session, payload, timeout);
    if (!body) co_return std::unexpected(body.error());
    co_return reader(*body);
}

}  // namespace

asio::awaitable<base::Result<Response<ProtocolInfo>>> get_version(const Places& places) {
    auto client = co_await connect(places);
    if (!client) co_return std::unexpected(client.error());
    ServiceRequest req{
        Method::Get, std::string(route_path(Route::Version)), {}, std::nullopt, std::nullopt};
    req = request_push_header(std::move(req), kPeerProofHeader, kPeerProof);
    auto body = co_await client->send(std::move(req));
    if (!body) co_return std::unexpected(body.error());
    co_return read_response_protocol(*body);
}

asio::awaitable<base::Result<Response<ServiceStatusSnapshot>>> get_status(
    const Places& places, const OwnerCredentials& credentials) {
    const std::optional<OwnerSession> none;
    const Payload payload;
    co_return co_await owner_route(places, Route::Status, credentials, none, payload,
                                   &read_response_status);
}

asio::awaitable<base::Result<InstallationStatus>> inspect_installation(
    const Places& places, std::vector<ExpectedCore> expected) {
    auto client = co_await connect(places);
    if (!client) co_return std::unexpected(client.error());
    ServiceRequest req{route_method(Route::Installation),
                       std::string(route_path(Route::Installation)),
                       {},
                       std::nullopt,
                       std::nullopt};
    req = add_protocol_header(std::move(req));
    req.timeout = route_timeout(Route::Installation);
    req = request_push_header(std::move(req), kPeerProofHeader, kPeerProof);
    req = request_push_header(std::move(req), kServiceDigestHeader, "false");
    req.json_body = write_expected_cores(expected);
    auto body = co_await client->send(std::move(req));
    if (!body) co_return std::unexpected(body.error());
    auto r = read_response_installation(*body);
    if (!r) co_return std::unexpected(r.error());
    if (r->code != 0)
        co_return base::failf("installation inspection rejected: {} ({})", r->message, r->code);
    if (!r->data) co_return base::fail("service omitted installation status");
    co_return std::move(*r->data);
}

asio::awaitable<base::Result<Response<std::vector<std::string>>>> get_core_logs(
    const Places& places, const OwnerCredentials& credentials) {
    const std::optional<OwnerSession> none;
    const Payload payload;
    co_return co_await owner_route(places, Route::Logs, credentials, none, payload,
                                   &read_response_lines);
}

asio::awaitable<base::Result<Response<std::string>>> get_log_snapshot(
    const Places& places, const OwnerCredentials& credentials) {
    const std::optional<OwnerSession> none;
    const Payload payload;
    co_return co_await owner_route(places, Route::LogSnapshot, credentials, none, payload,
                                   &read_response_text);
}

asio::awaitable<base::Result<Response<StartRuruvResult>>> start_ruruv(
    const Places& places, const OwnerCredentials& credentials, StartRuruvRequest request) {
    const std::optional<OwnerSession> none;
    const Payload payload(std::move(request));
    co_return co_await owner_route(places, Route::Start, credentials, none, payload,
                                   &read_response_start);
}

asio::awaitable<base::Result<Response<NoData>>> stop_ruruv(const Places& places,
                                                           const OwnerCredentials& credentials,
                                                           const OwnerSession& session) {
    const std::optional<OwnerSession> s(session);
    const Payload payload;
    co_return co_await owner_route(places, Route::Stop, credentials, s, payload, &parse_response);
}

asio::awaitable<base::Result<Response<StageRuntimeOutcome>>> stage_runtime(
    const Places& places, const OwnerCredentials& credentials, const OwnerSession& session,
    RuntimeSpec runtime) {
    const std::optional<OwnerSession> s(session);
    const Payload payload(std::move(runtime));
    co_return co_await owner_route(places, Route::StageRuntime, credentials, s, payload,
                                   &read_response_stage);
}

asio::awaitable<base::Result<Response<RuntimeFileOutcome>>> get_runtime_file(
    const Places& places, const OwnerCredentials& credentials, const OwnerSession& session,
    RuntimeFileRequest request) {
    const std::optional<OwnerSession> s(session);
    const Payload payload(std::move(request));
    co_return co_await owner_route(places, Route::RuntimeFile, credentials, s, payload,
                                   &read_response_runtime_file);
}

asio::awaitable<base::Result<Response<ProxyApplyOutcome>>> set_system_proxy(
    const Places& places, const OwnerCredentials& credentials, const OwnerSession& session,
    SystemProxyMode mode) {
    const std::optional<OwnerSession> s(session);
    const Payload payload(std::move(mode));
    co_return co_await owner_route(places, Route::SystemProxy, credentials, s, payload,
                                   &read_response_proxy);
}

asio::awaitable<base::Result<Response<NoData>>> set_log_writer(const Places& places,
                                                               const OwnerCredentials& credentials,
                                                               const OwnerSession& session,
                                                               LogWriterConfig config) {
    const std::optional<OwnerSession> s(session);
    const Payload payload(std::move(config));
    co_return co_await owner_route(places, Route::Writer, credentials, s, payload, &parse_response);
}

namespace {
base::Result<std::string> decode_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return base::fail("hex payload has an odd length");
    auto out = base::text::hex_decode(hex);
    if (!out) return base::fail("hex payload is malformed");
    return std::move(*out);
}
}  // namespace

asio::awaitable<base::Result<std::optional<FetchedFile>>> fetch_runtime_file(
    const Places& places, const OwnerCredentials& credentials, const OwnerSession& session,
    std::string destination) {
    FetchedFile file;
    std::optional<std::uint64_t> len;
    for (;;) {
        RuntimeFileRequest piece_request{destination,
                                         static_cast<std::uint64_t>(file.bytes.size())};
        auto r = co_await get_runtime_file(places, credentials, session, std::move(piece_request));
        if (!r) co_return std::unexpected(r.error());
        if (r->code != 0) co_return base::fail(r->message);
        if (!r->data) co_return base::fail("service returned no runtime file outcome");
        const auto& o = *r->data;
        if (o.absent) {
            if (file.bytes.empty()) co_return std::optional<FetchedFile>{};
            co_return base::fail("runtime file disappeared while it was fetched");
        }
        if (len && (o.len != *len || o.mtime_ns != file.mtime_ns))
            co_return base::fail("runtime file changed while it was fetched");
        len = o.len;
        file.mtime_ns = o.mtime_ns;
        if (file.bytes.size() == o.len) co_return std::optional<FetchedFile>{std::move(file)};
        auto piece = decode_hex(o.hex);
        if (!piece) co_return std::unexpected(piece.error());
        // Never loop on empty pieces, nor take more than the file holds.
        if (piece->empty())
            co_return base::fail("service returned an empty piece before the end of the file");
        if (file.bytes.size() + piece->size() > o.len)
            co_return base::fail("service returned more bytes than the file holds");
        file.bytes += *piece;
        if (file.bytes.size() == o.len) co_return std::optional<FetchedFile>{std::move(file)};
    }
}

}  // namespace tarnwick_service_ipc::client
