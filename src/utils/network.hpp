// The download client: one recipe for every HTTP(S) request that leaves the machine
// (subscriptions, core downloads, version look-ups). A client is built per request and
// keeps no connection, cookie or proxy state beyond it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/seam.hpp"
#include "base/version.hpp"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace utils::network {

inline constexpr std::string_view kDefaultUserAgent = "tarnwick/v" TARNWICK_VERSION;
inline constexpr std::uint64_t kResponseBodyCap = 4'194'304;

// How a request reaches the network.
enum class ProxyChoice { None, LocalCore, System };

struct ClientSettings {
    std::optional<std::uint64_t> timeout_seconds;
    std::optional<std::string> user_agent;
    bool accept_invalid_certs = false;
    bool use_builtin_roots = false;
    ProxyChoice proxy = ProxyChoice::None;
    // Refuses a plain-HTTP URL, and a redirect to one (what is fetched will be run).
    bool https_only = false;
};

// The operating system's fixed proxy setting, as far as the download client reads it.
struct SystemProxy {
    std::string host;
    std::uint16_t port = 0;
    bool enable = false;
};

// Where the client learns the core's configured mixed port and the operating system's
// proxy setting; the owners of those settings provide them.
class ProxySources {
  public:
    virtual ~ProxySources() = default;
    // The configured mixed port (even when the running core listens on another one).
    virtual boost::asio::awaitable<std::uint16_t> mixed_port() = 0;
    // An error when no proxy store can be read; the request then goes direct.
    virtual base::Result<SystemProxy> system_proxy() = 0;
};
extern base::Seam<ProxySources> proxy_sources;

// Trust material. The platform verifier is OpenSSL with the system store (or the given
// CA file, and a CRL file whose revocations it enforces).
struct PlatformTrust {
    std::optional<std::string> ca_file;
    std::optional<std::string> crl_file;
};

// What every client trusts and how long one "second" of its time limits lasts. Built in:
// the system store, the compiled-in roots and real seconds; a test installs its own CA and
// short seconds.
struct ClientEnv {
    PlatformTrust platform;
    // PEM text in place of the compiled-in roots.
    std::optional<std::string> builtin_roots;
    std::chrono::milliseconds timeout_unit{1000};
};
// One slot: clients are built per request by free functions of every layer.
extern base::Seam<ClientEnv> client_env;

// Ends the transfers in flight and refuses new ones once the application stops, so that a
// quit waits for no silent server or stalled name lookup. What it ends fails with
// kStoppedText (about once a second while a transfer waits), never succeeds.
class TransferStop {
  public:
    void stop() noexcept { stopped_.store(true, std::memory_order_release); }
    bool stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> stopped_{false};
};
// The application's; the built-in one never stops. Process-wide: every transfer of the
// process, whichever layer's free function built its client, ends at the quit.
extern base::Seam<TransferStop> transfer_stop;
inline constexpr std::string_view kStoppedText = "the transfer was stopped: the application quits";

// A client ready for one request.
class HttpClient;
struct HttpClientDeleter {
    void operator()(HttpClient* c) const;
};
using HttpClientPtr = std::unique_ptr<HttpClient, HttpClientDeleter>;

// Response header lines of the final response, in arrival order, raw bytes.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    std::uint16_t status = 0;
    HeaderList headers;
    std::string body;  // decoded to UTF-8

    // First value of a header, names compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// The proxy URL a choice resolves to now, or none for a direct connection.
boost::asio::awaitable<std::optional<std::string>> proxy_url_for(ProxyChoice choice);

boost::asio::awaitable<base::Result<HttpClientPtr>> build_http_client(ClientSettings settings);

// Builds the client from resolved pieces (proxy URL, default headers, flags).
base::Result<HttpClientPtr> configure_client_tls(std::optional<std::string> proxy_url,
                                                 HeaderList default_headers,
                                                 bool accept_invalid_certs,
                                                 std::optional<std::uint64_t> timeout_seconds,
                                                 bool use_builtin_roots);

// What the client would do with the request time limits: {connect, whole request}.
std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> time_limits(
    std::optional<std::uint64_t> timeout_seconds);

// One GET; credentials in the URL become a Basic header and are stripped from it.
boost::asio::awaitable<base::Result<HttpResponse>> send_request(std::string_view url,
                                                                ClientSettings settings);

// One GET of bytes; refuses any non-2xx status and bodies above max_bytes.
boost::asio::awaitable<base::Result<std::string>> fetch_bytes(
    std::string url, std::uint64_t max_bytes, std::optional<std::uint64_t> timeout_seconds,
    ProxyChoice proxy, bool use_builtin_roots, bool https_only = false);

// One GET of raw bytes through a default client (no proxy), every final status taken.
// Failures say at which stage they happened, so callers can word them their own way.
struct RawResponse {
    std::uint16_t status = 0;
    std::string body;  // as received, not decoded
    HeaderList headers;
    // Where a redirect that was not followed points, made absolute.
    std::optional<std::string> redirect_url;
};
struct FetchFailure {
    enum class Stage { Build, Send, Body } stage = Stage::Send;
    bool timed_out = false;
    bool over_cap = false;
    base::Error error;
};
boost::asio::awaitable<std::expected<RawResponse, FetchFailure>> fetch_raw(
    std::string url, std::uint64_t max_bytes, std::uint64_t timeout_seconds);

// One GET whose body is handed over chunk by chunk as it arrives, through a built client.
// Blocks: run it on the blocking pool. `aborted` is polled while the transfer runs (about
// once a second when nothing arrives, and at every chunk) and stops it when it answers
// true. A final status outside 200-299 ends the transfer after the headers, with no body.
struct StreamHooks {
    // The chunk and the response's Content-Length (none when missing or unreadable).
    std::function<void(std::string_view chunk, std::optional<std::uint64_t> content_length)>
        on_chunk;
    std::function<bool()> aborted;
};
struct StreamResult {
    std::uint16_t status = 0;
    std::string body;
};
std::expected<StreamResult, FetchFailure> stream_get(HttpClient& client, const std::string& url,
                                                     const HeaderList& headers,
                                                     std::uint64_t max_bytes,
                                                     const StreamHooks& hooks);

// One request as the interface's HTTP plugin sends it: any method, its own headers and
// body, direct, and no redirect followed: the caller decides about each hop.
struct PlainRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::optional<std::string> body;
    std::uint64_t max_bytes = kResponseBodyCap;
    std::optional<std::uint64_t> timeout_seconds;
};
struct PlainResponse {
    std::uint16_t status = 0;
    HeaderList headers;
    std::string body;  // as received
    // Where a redirect points, made absolute.
    std::optional<std::string> redirect_url;
};
boost::asio::awaitable<base::Result<PlainResponse>> send_plain(PlainRequest request);

// One request of any method (MKCOL, PUT, PROPFIND, ...) through a fresh client built from
// `settings`, every final status taken. A body, when given, is sent as it stands; headers
// are added to the client's own. At most `max_redirects` redirects are followed, one more
// fails with the shared redirect rule's text.
struct RawRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::optional<std::string> body;
    std::uint64_t max_bytes = kResponseBodyCap;
    long max_redirects = 4;
    // False: a redirect is answered as it is, with its target in `redirect_url`.
    bool follow_redirects = true;
    // In place of the client's total time-out, real milliseconds.
    std::optional<std::chrono::milliseconds> time_left;
    // Takes a 2xx body chunk by chunk as it arrives (false stops the transfer as a failed
    // write), so the body is never whole in memory; other replies are kept as usual.
    const std::function<bool(std::string_view)>* sink = nullptr;
};
boost::asio::awaitable<std::expected<RawResponse, FetchFailure>> send_raw(ClientSettings settings,
                                                                          RawRequest request);

// GET with one fallback from the platform verifier to the built-in roots. A certificate
// the platform rejected as revoked is never retried against the built-in roots.
boost::asio::awaitable<base::Result<HttpResponse>> get_with_tls_fallback(
    std::optional<std::uint64_t> timeout_seconds, std::optional<std::string> user_agent,
    std::string url, bool accept_invalid_certs, ProxyChoice proxy);

// The TLS client configuration of the built-in roots: TLS 1.2 and 1.3 only, the root set
// as its trust store, ALPN "h2" then "http/1.1", no client certificate.
struct TlsConfig {
    std::shared_ptr<::ssl_ctx_st> ctx;
    std::size_t root_count = 0;
};
base::Result<TlsConfig> build_tls_config();

bool is_tls_error(const base::Error& error);
bool is_legacy_tls_error(const base::Error& error);
// True when the chain reports a revoked certificate (or a failed revocation status check).
bool is_revocation_error(const base::Error& error);

// "404 Not Found", or "<code> <unknown status code>".
std::string status_text(std::uint16_t status);

}  // namespace utils::network
