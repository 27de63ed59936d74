#include <memory>
#include <mutex>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "utils/network.hpp"

namespace utils::network::detail {
extern const char* const kBuiltinRootsPem;
}

namespace utils::network {

namespace {

std::string ssl_error_text() {
    unsigned long code = ERR_get_error();
    if (code == 0) return "unknown TLS configuration error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

}  // namespace

base::Result<TlsConfig> build_tls_config() {
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return base::fail(ssl_error_text());
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1)
        return base::fail(ssl_error_text());
    // Without a usable cipher for these versions there is nothing to talk with.
    std::unique_ptr<SSL, decltype(&SSL_free)> probe(SSL_new(ctx.get()), SSL_free);
    if (!probe || sk_SSL_CIPHER_num(SSL_get1_supported_ciphers(probe.get())) <= 0)
        return base::fail("no cipher suite is usable with TLS 1.2 and 1.3");

    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    std::string_view pem(detail::kBuiltinRootsPem);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::size_t roots = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++roots;
        X509_free(cert);
    }
    ERR_clear_error();  // the end of the bundle reads as an error
    if (roots == 0) return base::fail("the built-in root set is empty");
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    static const unsigned char alpn[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    if (SSL_CTX_set_alpn_protos(ctx.get(), alpn, sizeof alpn) != 0)
        return base::fail(ssl_error_text());
    return TlsConfig{std::move(ctx), roots};
}

}  // namespace utils::network
