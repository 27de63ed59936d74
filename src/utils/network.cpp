#include "utils/network.hpp"
#include "utils/network_stream.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/x509_vfy.h>

#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "utils/network_detail.hpp"
#include "utils/url.hpp"

namespace utils::network::detail {
extern const char* const kBuiltinRootsPem;
}

namespace utils::network {

namespace {

constexpr long kMaxRedirects = 10;
constexpr std::uint64_t kMaxConnectSeconds = 30;
constexpr std::string_view kLegacyTls =
    "Subscription server uses legacy TLS; only TLS 1.2/1.3 is supported. TLS 1.0/1.1 is "
    "insecure";
constexpr std::string_view kFallbackFailed =
    "static webpki roots fallback failed after platform TLS verifier failed";

ClientEnv g_system_env;
TransferStop g_never_stopped;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool valid_header_value(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != 0x09) || c == 0x7F;
    });
}

}  // namespace

// ---- the client ----

void HttpClientDeleter::operator()(HttpClient* c) const {
    delete c;
}

TARNWICK_SEAM(ProxySources, proxy_sources, "utils::network::proxy_sources");

TARNWICK_SEAM(ClientEnv, client_env, "utils::network::client_env", &g_system_env);

TARNWICK_SEAM(TransferStop, transfer_stop, "utils::network::transfer_stop", &g_never_stopped);

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (base::text::iequals_ascii(k, name)) return std::string_view(v);
    return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> proxy_url_for(ProxyChoice choice) {
    switch (choice) {
        case ProxyChoice::None:
            co_return std::nullopt;
        case ProxyChoice::LocalCore:
            co_return fmt::format("http://127.0.0.1:{}", co_await proxy_sources->mixed_port());
        case ProxyChoice::System: {
            // No OS proxy store, an unreadable one or a disabled proxy: go direct.
            auto sys = proxy_sources->system_proxy();
            if (!sys || !sys->enable) co_return std::nullopt;
            // An IPv6 literal needs its brackets inside a URL.
            bool v6 = sys->host.find(':') != std::string::npos && !sys->host.starts_with('[');
            co_return v6 ? fmt::format("http://[{}]:{}", sys->host, sys->port)
                         : fmt::format("http://{}:{}", sys->host, sys->port);
        }
    }
    co_return std::nullopt;
}

std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> time_limits(
    std::optional<std::uint64_t> timeout_seconds) {
    if (!timeout_seconds) return {std::nullopt, std::nullopt};
    return {std::min(*timeout_seconds, kMaxConnectSeconds), *timeout_seconds};
}

base::Result<HttpClientPtr> configure_client_tls(std::optional<std::string> proxy_url,
                                                 HeaderList default_headers,
                                                 bool accept_invalid_certs,
                                                 std::optional<std::uint64_t> timeout_seconds,
                                                 bool use_builtin_roots) {
    global_init();
    HttpClientPtr client(new HttpClient);
    client->easy = curl_easy_init();
    if (!client->easy) return base::fail("failed to build the HTTP client");
    CURL* e = client->easy;
    const ClientEnv env = client_env.get();
    const PlatformTrust& platform = env.platform;
    const std::optional<std::string>& roots = env.builtin_roots;

    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Credentials never follow a redirect to another host (or port or scheme).
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 60L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 60L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // A name lookup still running when the transfer ends (stopped, timed out) finishes on its
    // own thread instead of being waited for.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);

    if (use_builtin_roots) {
        std::string pem = roots ? *roots : std::string(detail::kBuiltinRootsPem);
        curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        if (curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob) != CURLE_OK)
            return base::fail("failed to install the built-in root certificates");
    } else {
        if (platform.ca_file) {
            curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
            curl_easy_setopt(e, CURLOPT_CAINFO, platform.ca_file->c_str());
        }
        if (platform.crl_file) curl_easy_setopt(e, CURLOPT_CRLFILE, platform.crl_file->c_str());
    }

    if (proxy_url) {
        auto parsed = url::parse(*proxy_url);
        if (!parsed) return base::fail(parsed.error().context("invalid proxy URL"));
        curl_easy_setopt(e, CURLOPT_PROXY, proxy_url->c_str());
        // Every request goes through the proxy, whatever no_proxy says.
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    } else {
        // An empty proxy also switches off the proxies of the environment.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    }

    client->default_headers = std::move(default_headers);

    if (accept_invalid_certs) {
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    auto [connect, total] = time_limits(timeout_seconds);
    const long unit = static_cast<long>(env.timeout_unit.count());
    if (connect) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(*connect) * unit);
    if (total) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(*total) * unit);
    return client;
}

boost::asio::awaitable<base::Result<HttpClientPtr>> build_http_client(ClientSettings settings) {
    auto proxy = co_await proxy_url_for(settings.proxy);
    std::string agent = settings.user_agent ? *settings.user_agent : std::string(kDefaultUserAgent);
    if (!valid_header_value(agent))
        co_return base::fail("failed to build the HTTP client: invalid HTTP header value");
    HeaderList headers{{"User-Agent", std::move(agent)}};
    auto client =
        configure_client_tls(std::move(proxy), std::move(headers), settings.accept_invalid_certs,
                             settings.timeout_seconds, settings.use_builtin_roots);
    if (client && settings.https_only) {
        curl_easy_setopt((*client)->easy, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt((*client)->easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    co_return client;
}

// ---- one transfer ----

bool ResponseHead::read_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        headers.clear();
        location = false;
        auto sp = line.find(' ');
        status = sp == std::string_view::npos
                     ? 0
                     : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        return false;
    }
    if (line == "\r\n" || line == "\n") {
        const bool interim = status >= 100 && status < 200;
        const bool followed = status >= 300 && status < 400 && location;
        return !interim && !followed;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    std::string_view value = base::text::trim_ascii(line.substr(colon + 1), " \t");
    if (base::text::iequals_ascii(name, "location")) location = true;
    headers.emplace_back(std::string(name), std::string(value));
    return false;
}

namespace {

enum class Phase { Send, Body };

struct Transfer : ResponseHead {
    std::uint64_t cap = 0;
    bool reject_non_2xx = false;
    bool headers_done = false;
    std::string body;
    bool over_cap = false;
    bool rejected_status = false;
    const StreamHooks* hooks = nullptr;
    std::optional<std::uint64_t> content_length;
    bool aborted = false;
    bool stopped = false;
    std::uint64_t received = 0;
    bool sink_failed = false;
    const std::function<bool(std::string_view)>* sink = nullptr;
};

std::optional<std::uint64_t> parse_content_length(const HeaderList& headers) {
    for (const auto& [k, v] : headers) {
        if (!base::text::iequals_ascii(k, "content-length")) continue;
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || p != v.data() + v.size() || v.empty()) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) t->headers_done = false;
    if (t->read_line(line)) {
        t->headers_done = true;
        t->content_length = parse_content_length(t->headers);
        if (t->reject_non_2xx && (t->status < 200 || t->status > 299)) {
            t->rejected_status = true;
            return 0;
        }
        // A streamed body that announces more than the limit is not started.
        if (t->sink != nullptr && t->status >= 200 && t->status <= 299 && t->content_length &&
            *t->content_length > t->cap) {
            t->over_cap = true;
            return 0;
        }
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    t->headers_done = true;
    // The limit is checked before the chunk is copied in.
    if (t->received + len > t->cap) {
        t->over_cap = true;
        return 0;
    }
    const bool success = t->status >= 200 && t->status <= 299;
    // An error page behind a streamed download is kept only up to the usual reply size.
    if (t->sink != nullptr && !success && t->received + len > kResponseBodyCap) {
        t->over_cap = true;
        return 0;
    }
    t->received += len;
    if (t->sink != nullptr && success) {
        if (!(*t->sink)(std::string_view(data, len))) {
            t->sink_failed = true;
            return 0;
        }
    } else {
        t->body.append(data, len);
    }
    if (t->hooks != nullptr) {
        if (t->hooks->on_chunk) t->hooks->on_chunk(std::string_view(data, len), t->content_length);
        if (t->hooks->aborted && t->hooks->aborted()) {
            t->aborted = true;
            return 0;
        }
    }
    return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (transfer_stop->stopped()) {
        t->stopped = true;
        return 1;
    }
    if (t->hooks != nullptr && t->hooks->aborted && t->hooks->aborted()) {
        t->aborted = true;
        return 1;
    }
    return 0;
}

struct Outcome {
    CURLcode code = CURLE_OK;
    std::string detail;
    long verify_result = 0;
    Transfer transfer;
};

Outcome perform(HttpClient& client, const std::string& url, const HeaderList& extra,
                std::uint64_t cap, bool reject_non_2xx, const std::string* method = nullptr,
                const std::string* body = nullptr, const StreamHooks* hooks = nullptr,
                const std::function<bool(std::string_view)>* sink = nullptr) {
    Outcome out;
    out.transfer.cap = cap;
    out.transfer.hooks = hooks;
    out.transfer.sink = sink;
    out.transfer.reject_non_2xx = reject_non_2xx;
    if (transfer_stop->stopped()) {
        out.code = CURLE_ABORTED_BY_CALLBACK;
        out.transfer.stopped = true;
        return out;
    }
    CURL* e = client.easy;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* list = nullptr;
    for (const auto& [k, v] : client.default_headers) {
        if (base::text::iequals_ascii(k, "User-Agent")) {
            // curl drops a header given as "Name:" without value; "Name;" sends it empty.
            list = curl_slist_append(
                list, v.empty() ? "User-Agent;" : fmt::format("User-Agent: {}", v).c_str());
        } else {
            list = curl_slist_append(list, fmt::format("{}: {}", k, v).c_str());
        }
    }
    // An extra header without a value removes curl's own header of that name.
    for (const auto& [k, v] : extra)
        list = curl_slist_append(
            list, (v.empty() ? fmt::format("{}:", k) : fmt::format("{}: {}", k, v)).c_str());
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &out.transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &out.transfer);
    if (body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    if (method && *method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method->c_str());
    // Called about once a second while nothing arrives, a name lookup included.
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &out.transfer);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    out.code = curl_easy_perform(e);
    curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &out.verify_result);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(list);
    out.detail = errbuf;
    return out;
}

// The HTTP facility's own failure.
base::Error client_error(const Outcome& o) {
    if (o.transfer.stopped) return base::Error(std::string(kStoppedText));
    std::string msg = curl_easy_strerror(o.code);
    if (!o.detail.empty()) msg += fmt::format(" ({})", o.detail);
    if (o.verify_result == X509_V_ERR_CERT_REVOKED && msg.find("revoked") == std::string::npos)
        msg += " (certificate revoked)";
    return base::Error(std::move(msg));
}

base::Error classify(base::Error cause, std::string_view outer) {
    base::Error e = std::move(cause).context(std::string(outer));
    if (is_legacy_tls_error(e)) e = std::move(e).context(std::string(kLegacyTls));
    return e;
}

// A transfer cut short by the size limit or by the HTTP facility, as the caller reports it.
std::optional<base::Error> transfer_failure(const Outcome& o, std::uint64_t max_bytes) {
    if (o.transfer.over_cap)
        return base::Error(fmt::format("response exceeded the {} byte limit", max_bytes));
    if (o.code != CURLE_OK)
        return classify(client_error(o), o.transfer.headers_done ? "Failed to read response body"
                                                                 : "Request failed");
    return std::nullopt;
}

}  // namespace

boost::asio::awaitable<base::Result<HttpResponse>> send_request(std::string_view url_text,
                                                                ClientSettings settings) {
    auto parsed = url::parse(url_text);
    if (!parsed) co_return base::fail(std::move(parsed.error()));
    HeaderList extra;
    if (!parsed->user.empty()) {
        std::string user = base::utf8::lossy(base::url::percent_decode(parsed->user));
        std::string pass =
            base::utf8::lossy(base::url::percent_decode(parsed->password.value_or("")));
        extra.emplace_back("Authorization",
                           "Basic " + base::text::base64_encode(user + ":" + pass));
    }
    parsed->user.clear();
    parsed->password.reset();
    std::string target = parsed->to_string();

    auto built = co_await build_http_client(std::move(settings));
    if (!built) co_return base::fail(std::move(built.error()));

    auto job = [client = std::move(*built), target = std::move(target),
                extra = std::move(extra)]() mutable {
        return perform(*client, target, extra, kResponseBodyCap, false);
    };
    Outcome o = co_await base::spawn_blocking(std::move(job));
    if (o.code != CURLE_OK) {
        if (o.transfer.over_cap)
            co_return base::fail(classify(
                base::Error(fmt::format("response body is larger than {} bytes", kResponseBodyCap)),
                "Failed to read response body"));
        bool body_phase = o.transfer.headers_done;
        co_return base::fail(classify(
            client_error(o), body_phase ? "Failed to read response body" : "Request failed"));
    }
    HttpResponse r;
    r.status = static_cast<std::uint16_t>(o.transfer.status);
    r.headers = std::move(o.transfer.headers);
    r.body = decode_body(o.transfer.body, r.header("content-type"));
    co_return r;
}

boost::asio::awaitable<base::Result<std::string>> fetch_bytes(
    std::string url, std::uint64_t max_bytes, std::optional<std::uint64_t> timeout_seconds,
    ProxyChoice proxy, bool use_builtin_roots, bool https_only) {
    ClientSettings settings;
    settings.timeout_seconds = timeout_seconds;
    settings.proxy = proxy;
    settings.use_builtin_roots = use_builtin_roots;
    settings.https_only = https_only;
    auto built = co_await build_http_client(std::move(settings));
    if (!built) co_return base::fail(std::move(built.error()));
    auto job = [client = std::move(*built), url = std::move(url), max_bytes]() mutable {
        return perform(*client, url, {}, max_bytes, true);
    };
    Outcome o = co_await base::spawn_blocking(std::move(job));
    if (o.transfer.rejected_status)
        co_return base::failf("request failed with status {}",
                              status_text(static_cast<std::uint16_t>(o.transfer.status)));
    if (auto failed = transfer_failure(o, max_bytes)) co_return base::fail(std::move(*failed));
    if (o.transfer.status < 200 || o.transfer.status > 299)
        co_return base::failf("request failed with status {}",
                              status_text(static_cast<std::uint16_t>(o.transfer.status)));
    co_return std::move(o.transfer.body);
}

boost::asio::awaitable<std::expected<RawResponse, FetchFailure>> fetch_raw(
    std::string url, std::uint64_t max_bytes, std::uint64_t timeout_seconds) {
    using Stage = FetchFailure::Stage;
    ClientSettings settings;
    settings.timeout_seconds = timeout_seconds;
    auto built = co_await build_http_client(std::move(settings));
    if (!built) co_return std::unexpected(FetchFailure{Stage::Build, false, false, built.error()});
    auto job = [client = std::move(*built), url = std::move(url), max_bytes]() mutable {
        return perform(*client, url, {}, max_bytes, false);
    };
    Outcome o = co_await base::spawn_blocking(std::move(job));
    if (o.code != CURLE_OK) {
        FetchFailure f{o.transfer.headers_done ? Stage::Body : Stage::Send,
                       o.code == CURLE_OPERATION_TIMEDOUT, o.transfer.over_cap, client_error(o)};
        if (o.code == CURLE_URL_MALFORMAT || o.code == CURLE_UNSUPPORTED_PROTOCOL)
            f.stage = Stage::Build;
        co_return std::unexpected(std::move(f));
    }
    co_return RawResponse{static_cast<std::uint16_t>(o.transfer.status),
                          std::move(o.transfer.body)};
}

namespace {

std::expected<StreamResult, FetchFailure> stream_with(
    HttpClient& client, const std::string& url, const HeaderList& headers, std::uint64_t max_bytes,
    const StreamHooks& hooks, const std::function<bool(std::string_view)>* sink) {
    using Stage = FetchFailure::Stage;
    Outcome o = perform(client, url, headers, max_bytes, true, nullptr, nullptr, &hooks, sink);
    if (o.transfer.rejected_status)
        return StreamResult{static_cast<std::uint16_t>(o.transfer.status), {}};
    if (o.transfer.stopped)
        return std::unexpected(FetchFailure{o.transfer.headers_done ? Stage::Body : Stage::Send,
                                            false, false, client_error(o)});
    if (o.transfer.aborted)
        return std::unexpected(
            FetchFailure{Stage::Body, false, false, base::Error("the download was stopped")});
    if (o.transfer.sink_failed)
        return std::unexpected(
            FetchFailure{Stage::Body, false, false, base::Error("failed to store the download")});
    if (o.code != CURLE_OK) {
        FetchFailure f{o.transfer.headers_done ? Stage::Body : Stage::Send,
                       o.code == CURLE_OPERATION_TIMEDOUT, o.transfer.over_cap, client_error(o)};
        if (o.transfer.over_cap)
            f.error = base::Error(fmt::format("response exceeded the {} byte limit", max_bytes));
        return std::unexpected(std::move(f));
    }
    return StreamResult{static_cast<std::uint16_t>(o.transfer.status), std::move(o.transfer.body)};
}

}  // namespace

std::expected<StreamResult, FetchFailure> stream_get(HttpClient& client, const std::string& url,
                                                     const HeaderList& headers,
                                                     std::uint64_t max_bytes,
                                                     const StreamHooks& hooks) {
    return stream_with(client, url, headers, max_bytes, hooks, nullptr);
}

std::expected<StreamResult, FetchFailure> stream_get_to(
    HttpClient& client, const std::string& url, const HeaderList& headers, std::uint64_t max_bytes,
    const StreamHooks& hooks, const std::function<bool(std::string_view chunk)>& sink) {
    return stream_with(client, url, headers, max_bytes, hooks, &sink);
}

boost::asio::awaitable<base::Result<PlainResponse>> send_plain(PlainRequest request) {
    HeaderList defaults;
    const bool own_agent =
        std::any_of(request.headers.begin(), request.headers.end(),
                    [](const auto& h) { return base::text::iequals_ascii(h.first, "User-Agent"); });
    if (!own_agent) defaults.emplace_back("User-Agent", std::string(kDefaultUserAgent));
    for (const auto& [k, v] : request.headers) {
        if (k.empty() || k.find_first_of(":\r\n") != std::string::npos || !valid_header_value(v))
            co_return base::failf("invalid HTTP header: {}", k);
    }
    auto built = configure_client_tls(std::nullopt, std::move(defaults), false,
                                      request.timeout_seconds, false);
    if (!built) co_return base::fail(std::move(built.error()));
    const std::uint64_t max_bytes = request.max_bytes;
    auto job = [client = std::move(*built), request = std::move(request)]() mutable {
        CURL* e = client->easy;
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        if (request.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (request.method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (request.body) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body->data());
            // COPYPOSTFIELDS turns the request into a POST; the method given stays.
            if (request.method != "POST")
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        Outcome o = perform(*client, request.url, request.headers, request.max_bytes, false);
        std::optional<std::string> redirect;
        char* where = nullptr;
        if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &where) == CURLE_OK && where != nullptr)
            redirect = where;
        return std::pair(std::move(o), std::move(redirect));
    };
    auto [o, redirect] = co_await base::spawn_blocking(std::move(job));
    if (auto failed = transfer_failure(o, max_bytes)) co_return base::fail(std::move(*failed));
    co_return PlainResponse{static_cast<std::uint16_t>(o.transfer.status),
                            std::move(o.transfer.headers), std::move(o.transfer.body),
                            std::move(redirect)};
}

boost::asio::awaitable<std::expected<RawResponse, FetchFailure>> send_raw(ClientSettings settings,
                                                                          RawRequest request) {
    using Stage = FetchFailure::Stage;
    auto built = co_await build_http_client(std::move(settings));
    if (!built) co_return std::unexpected(FetchFailure{Stage::Build, false, false, built.error()});
    // A body goes out at once: no "Expect: 100-continue" round trip, no form content type.
    if (request.body) request.headers.emplace_back("Expect", "");
    const std::uint64_t max_bytes = request.max_bytes;
    auto job = [client = std::move(*built), request = std::move(request)]() mutable {
        CURL* e = client->easy;
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, request.max_redirects);
        if (!request.follow_redirects) curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        if (request.time_left)
            curl_easy_setopt(
                e, CURLOPT_TIMEOUT_MS,
                static_cast<long>(std::max<std::int64_t>(1, request.time_left->count())));
        const std::string* body = request.body ? &*request.body : nullptr;
        Outcome o = perform(*client, request.url, request.headers, request.max_bytes, false,
                            &request.method, body, nullptr, request.sink);
        std::optional<std::string> redirect;
        char* where = nullptr;
        if (!request.follow_redirects &&
            curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &where) == CURLE_OK && where != nullptr)
            redirect = where;
        return std::pair(std::move(o), std::move(redirect));
    };
    auto [o, redirect] = co_await base::spawn_blocking(std::move(job));
    if (o.code != CURLE_OK) {
        FetchFailure f{o.transfer.headers_done ? Stage::Body : Stage::Send,
                       o.code == CURLE_OPERATION_TIMEDOUT, o.transfer.over_cap, client_error(o)};
        if (o.transfer.over_cap)
            f.error = base::Error(fmt::format("response exceeded the {} byte limit", max_bytes));
        else if (o.transfer.sink_failed)
            f.error = base::Error("failed to store the response");
        if (o.code == CURLE_TOO_MANY_REDIRECTS) f.error = base::Error("重定向次数过多");
        if (o.code == CURLE_URL_MALFORMAT || o.code == CURLE_UNSUPPORTED_PROTOCOL)
            f.stage = Stage::Build;
        co_return std::unexpected(std::move(f));
    }
    co_return RawResponse{static_cast<std::uint16_t>(o.transfer.status), std::move(o.transfer.body),
                          std::move(o.transfer.headers), std::move(redirect)};
}

boost::asio::awaitable<base::Result<HttpResponse>> get_with_tls_fallback(
    std::optional<std::uint64_t> timeout_seconds, std::optional<std::string> user_agent,
    std::string url, bool accept_invalid_certs, ProxyChoice proxy) {
    ClientSettings settings{timeout_seconds, user_agent, accept_invalid_certs, false, proxy};
    auto first = co_await send_request(url, settings);
    if (first) co_return first;
    // A revoked certificate stays refused: the built-in roots know nothing of revocation,
    // so retrying there would accept what the platform verifier rejected on purpose.
    if (accept_invalid_certs || !is_tls_error(first.error()) || is_revocation_error(first.error()))
        co_return first;
    settings.use_builtin_roots = true;
    auto second = co_await send_request(url, settings);
    if (second) co_return second;
    co_return base::fail(std::move(second.error()).context(std::string(kFallbackFailed)));
}

bool is_legacy_tls_error(const base::Error& error) {
    auto text = base::text::ascii_lower(error.chained());
    return text.find("protocolversion") != std::string::npos ||
           text.find("protocol version") != std::string::npos;
}

bool is_tls_error(const base::Error& error) {
    for (const base::Error* e = &error; e; e = e->cause())
        if (is_legacy_tls_error(*e)) return false;
    static constexpr std::string_view kWords[] = {"certificate", "cert",   "tls",          "ssl",
                                                  "openssl",     "x509",   "revocation",   "ocsp",
                                                  "crl",         "issuer", "unknownissuer"};
    for (const base::Error* e = &error; e; e = e->cause()) {
        auto text = base::text::ascii_lower(e->message());
        for (auto w : kWords)
            if (text.find(w) != std::string::npos) return true;
    }
    return false;
}

bool is_revocation_error(const base::Error& error) {
    return base::text::ascii_lower(error.chained()).find("revoked") != std::string::npos;
}

}  // namespace utils::network
