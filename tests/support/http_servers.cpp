#include "support/http_servers.hpp"
#include "support/ports.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/text.hpp"
#include "support/scratch_dir.hpp"

namespace tw_test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// ---- OpenSSL helpers ----

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Pkey new_key() {
    Pkey k(EVP_EC_gen("P-256"));
    check(k != nullptr, "key generation");
    return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* cn, long serial, X509* issuer) {
    Cert c(X509_new());
    X509_set_version(c.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 3600L * 24 * 30);
    X509_set_pubkey(c.get(), key);
    X509_NAME* name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
    return c;
}

std::string pem_of(X509* c) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, c);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

std::string pem_of(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

// Runs one io_context on one thread until destroyed.
struct Loop {
    asio::io_context io;
    std::thread thread;
    void start() {
        thread = std::thread([this] { io.run(); });
    }
    void stop() {
        io.stop();
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

// ---- TestCa ----

struct TestCa::Impl {
    Pkey key;
    Cert cert;
    long next_serial = 2;
    tw_test::ScratchDir dir;
};

TestCa::TestCa() : impl_(std::make_unique<Impl>()) {
    impl_->key = new_key();
    impl_->cert = make_cert(impl_->key.get(), "Tarnwick Test CA", 1, nullptr);
    add_ext(impl_->cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(impl_->cert.get(), impl_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(impl_->cert.get(), impl_->cert.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(impl_->cert.get(), impl_->key.get(), EVP_sha256()) > 0, "CA signature");
    ca_pem_ = pem_of(impl_->cert.get());
    std::ofstream(impl_->dir.path() / "ca.pem") << ca_pem_;
}

TestCa::~TestCa() = default;

std::filesystem::path TestCa::ca_file() const {
    return impl_->dir.path() / "ca.pem";
}

TestCa::Leaf TestCa::issue(std::vector<std::string> dns_names) {
    Pkey key = new_key();
    long serial = impl_->next_serial++;
    Cert c = make_cert(key.get(), "127.0.0.1", serial, impl_->cert.get());
    std::string san = "IP:127.0.0.1,DNS:localhost";
    for (const auto& n : dns_names) san += ",DNS:" + n;
    add_ext(c.get(), impl_->cert.get(), NID_subject_alt_name, san.c_str());
    add_ext(c.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth");
    add_ext(c.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(c.get(), impl_->key.get(), EVP_sha256()) > 0, "leaf signature");
    return Leaf{pem_of(c.get()), pem_of(key.get()), serial};
}

std::filesystem::path TestCa::crl_file(const std::vector<Leaf>& revoked) const {
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(impl_->cert.get()));
    ASN1_TIME* now = ASN1_TIME_adj(nullptr, time(nullptr), 0, -60);
    ASN1_TIME* next = ASN1_TIME_adj(nullptr, time(nullptr), 30, 0);
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, next);
    for (const auto& leaf : revoked) {
        X509_REVOKED* r = X509_REVOKED_new();
        ASN1_INTEGER* serial = ASN1_INTEGER_new();
        ASN1_INTEGER_set(serial, leaf.serial);
        X509_REVOKED_set_serialNumber(r, serial);
        X509_REVOKED_set_revocationDate(r, now);
        X509_CRL_add0_revoked(crl, r);
        ASN1_INTEGER_free(serial);
    }
    X509_CRL_sort(crl);
    check(X509_CRL_sign(crl, impl_->key.get(), EVP_sha256()) > 0, "CRL signature");
    auto path = impl_->dir.path() / fmt::format("crl-{}.pem", revoked.size());
    FILE* f = fopen(path.c_str(), "w");
    check(f != nullptr, "CRL file");
    PEM_write_X509_CRL(f, crl);
    fclose(f);
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    return path;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (base::text::iequals_ascii(k, name)) return v;
    return std::nullopt;
}

// ---- HttpServer ----

struct HttpServer::Impl {
    Loop loop;
    tcp::acceptor acceptor{loop.io};
    std::optional<asio::ssl::context> ssl;
    mutable std::mutex mutex;
    std::map<std::string, Reply> routes;
    std::vector<RecordedRequest> log;

    Reply lookup(const std::string& target) {
        std::string path = target;
        // Absolute-form targets arrive when a proxy forwards the request as it got it; a
        // path may hold a whole URL itself (a mirror's).
        if (auto scheme = path.find("://"); scheme != std::string::npos && !path.starts_with('/')) {
            auto slash = path.find('/', scheme + 3);
            path = slash == std::string::npos ? "/" : path.substr(slash);
        }
        path = path.substr(0, path.find('?'));
        std::lock_guard lock(mutex);
        if (auto it = routes.find(path); it != routes.end()) return it->second;
        Reply r;
        r.status = 404;
        r.reason = "Not Found";
        r.body = "not found";
        return r;
    }

    template <class Stream>
    awaitable<void> serve(Stream& stream) {
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> req;
        auto [ec, n] =
            co_await http::async_read(stream, buffer, req, asio::as_tuple(use_awaitable));
        (void)n;
        if (ec) co_return;
        RecordedRequest rec{
            std::string(req.method_string()), std::string(req.target()), {}, req.body()};
        for (const auto& f : req)
            rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        {
            std::lock_guard lock(mutex);
            log.push_back(rec);
        }
        Reply r = lookup(rec.target);
        if (r.mode == Reply::Mode::StallHeaders) {
            asio::steady_timer t(stream.get_executor(), std::chrono::hours(1));
            co_await t.async_wait(asio::as_tuple(use_awaitable));
            co_return;
        }
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, r.reason);
        bool length_given = false;
        for (const auto& [k, v] : r.headers) {
            head += k + ": " + v + "\r\n";
            length_given = length_given || base::text::ascii_lower(k) == "content-length";
        }
        // A second length would be the one clients believe (curl takes the last).
        if (!length_given) head += fmt::format("Content-Length: {}\r\n", r.body.size());
        head += "Connection: close\r\n\r\n";
        std::string out = head;
        if (r.mode == Reply::Mode::Normal) out += r.body;
        if (r.mode == Reply::Mode::Truncated) out += r.body.substr(0, r.body.size() / 2);
        co_await asio::async_write(stream, asio::buffer(out), asio::as_tuple(use_awaitable));
        if (r.mode == Reply::Mode::StallBody) {
            asio::steady_timer t(stream.get_executor(), std::chrono::hours(1));
            co_await t.async_wait(asio::as_tuple(use_awaitable));
        }
    }

    awaitable<void> session(tcp::socket socket) {
        if (ssl) {
            asio::ssl::stream<tcp::socket> s(std::move(socket), *ssl);
            auto [ec] = co_await s.async_handshake(asio::ssl::stream_base::server,
                                                   asio::as_tuple(use_awaitable));
            if (ec) co_return;
            co_await serve(s);
            co_await s.async_shutdown(asio::as_tuple(use_awaitable));
        } else {
            co_await serve(socket);
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
            if (ec) co_return;
            asio::co_spawn(loop.io, session(std::move(socket)), asio::detached);
        }
    }
};

HttpServer::HttpServer(std::optional<TestCa::Leaf> tls, bool legacy_tls_only)
    : impl_(std::make_shared<Impl>()) {
    if (tls) {
        impl_->ssl.emplace(asio::ssl::context::tls_server);
        if (legacy_tls_only) {
            SSL_CTX* ctx = impl_->ssl->native_handle();
            SSL_CTX_set_security_level(ctx, 0);
            SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
            SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION);
        } else {
            impl_->ssl->set_options(asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        }
        impl_->ssl->use_certificate_chain(asio::buffer(tls->cert_pem));
        impl_->ssl->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    }
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    asio::co_spawn(impl_->loop.io, impl_->accept_loop(), asio::detached);
    impl_->loop.start();
}

HttpServer::~HttpServer() {
    impl_->loop.stop();
}

std::uint16_t HttpServer::port() const {
    return impl_->acceptor.local_endpoint().port();
}

std::string HttpServer::url(std::string_view path_and_query) const {
    return fmt::format("{}://127.0.0.1:{}{}", impl_->ssl ? "https" : "http", port(),
                       path_and_query);
}

void HttpServer::route(std::string path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[std::move(path)] = std::move(reply);
}

std::vector<RecordedRequest> HttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

// ---- ForwardProxy ----

struct ForwardProxy::Impl {
    Loop loop;
    tcp::acceptor acceptor{loop.io};
    mutable std::mutex mutex;
    std::map<std::string, std::uint16_t> host_map;
    std::vector<std::string> log;

    tcp::endpoint resolve(std::string host_port) {
        std::lock_guard lock(mutex);
        if (auto it = host_map.find(host_port); it != host_map.end())
            return {asio::ip::make_address("127.0.0.1"), it->second};
        auto colon = host_port.rfind(':');
        auto host = host_port.substr(0, colon);
        auto port = static_cast<std::uint16_t>(std::stoi(host_port.substr(colon + 1)));
        if (host == "localhost") host = "127.0.0.1";
        return {asio::ip::make_address(host), port};
    }

    using Socket = std::shared_ptr<tcp::socket>;
    static awaitable<void> pump(Socket from, Socket to) {
        std::array<char, 16384> buf;
        for (;;) {
            auto [ec, n] =
                co_await from->async_read_some(asio::buffer(buf), asio::as_tuple(use_awaitable));
            if (ec || n == 0) break;
            auto [wec, wn] = co_await asio::async_write(*to, asio::buffer(buf.data(), n),
                                                        asio::as_tuple(use_awaitable));
            (void)wn;
            if (wec) break;
        }
        boost::system::error_code ignored;
        to->shutdown(tcp::socket::shutdown_send, ignored);
    }

    awaitable<void> session(tcp::socket client_socket) {
        auto client_p = std::make_shared<tcp::socket>(std::move(client_socket));
        tcp::socket& client = *client_p;
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> req;
        auto [ec, n] =
            co_await http::async_read(client, buffer, req, asio::as_tuple(use_awaitable));
        (void)n;
        if (ec) co_return;
        std::string target(req.target());
        std::string host_port;
        if (req.method() == http::verb::connect) {
            host_port = target;
        } else {
            // absolute form: scheme://host[:port]/path
            auto start = target.find("://");
            if (start == std::string::npos) co_return;
            auto rest = target.substr(start + 3);
            host_port = rest.substr(0, rest.find('/'));
            if (host_port.find(':') == std::string::npos) host_port += ":80";
        }
        {
            std::lock_guard lock(mutex);
            log.push_back(fmt::format("{} {}", std::string(req.method_string()), target));
        }
        auto upstream_p = std::make_shared<tcp::socket>(loop.io);
        tcp::socket& upstream = *upstream_p;
        auto [cec] =
            co_await upstream.async_connect(resolve(host_port), asio::as_tuple(use_awaitable));
        if (cec) {
            std::string bad =
                "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            co_await asio::async_write(client, asio::buffer(bad), asio::as_tuple(use_awaitable));
            co_return;
        }
        if (req.method() == http::verb::connect) {
            std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
            co_await asio::async_write(client, asio::buffer(ok), asio::as_tuple(use_awaitable));
            if (buffer.size() > 0) {
                co_await asio::async_write(upstream, buffer.data(), asio::as_tuple(use_awaitable));
                buffer.consume(buffer.size());
            }
        } else {
            req.set(http::field::connection, "close");
            co_await http::async_write(upstream, req, asio::as_tuple(use_awaitable));
        }
        asio::co_spawn(loop.io, pump(client_p, upstream_p), asio::detached);
        co_await pump(upstream_p, client_p);
    }

    awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
            if (ec) co_return;
            asio::co_spawn(loop.io, session(std::move(socket)), asio::detached);
        }
    }
};

ForwardProxy::ForwardProxy() : impl_(std::make_shared<Impl>()) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    asio::co_spawn(impl_->loop.io, impl_->accept_loop(), asio::detached);
    impl_->loop.start();
}

ForwardProxy::~ForwardProxy() {
    impl_->loop.stop();
}

std::uint16_t ForwardProxy::port() const {
    return impl_->acceptor.local_endpoint().port();
}

void ForwardProxy::map(std::string host_port, std::uint16_t to_port) {
    std::lock_guard lock(impl_->mutex);
    impl_->host_map[std::move(host_port)] = to_port;
}

std::vector<std::string> ForwardProxy::log() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::uint16_t closed_port() {
    return free_loopback_port();
}

}  // namespace tw_test
