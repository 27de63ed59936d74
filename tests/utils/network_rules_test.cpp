// The pure rules of the download client: error classification, time limits and status
// texts.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include "feat/ruruv_tls.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "utils/network.hpp"

namespace utils::network::detail {
extern const char* const kBuiltinRootsPem;
}

namespace net = utils::network;

namespace {

// Number of certificates in the compiled-in root set, as its text holds them.
std::size_t builtin_root_count() {
    std::string_view pem(net::detail::kBuiltinRootsPem);
    std::size_t n = 0;
    for (auto pos = pem.find("-----BEGIN CERTIFICATE-----"); pos != std::string_view::npos;
         pos = pem.find("-----BEGIN CERTIFICATE-----", pos + 1))
        ++n;
    return n;
}

base::Error chain(std::vector<std::string> texts) {
    base::Error e(texts.back());
    for (auto it = texts.rbegin() + 1; it != texts.rend(); ++it) e = std::move(e).context(*it);
    return e;
}

}  // namespace

TEST(NetworkRules, TlsClassifier) {
    struct Case {
        std::vector<std::string> chain;
        bool tls;
        bool legacy;
    };
    const Case cases[] = {
        {{"Request failed", "SSL peer certificate or SSH remote key was not OK"}, true, false},
        {{"Request failed", "unable to get local ISSUER certificate"}, true, false},
        {{"Request failed", "Couldn't connect to server"}, false, false},
        {{"Request failed", "handshake: TLS alert"}, true, false},
        {{"Request failed", "concert hall closed"}, true, false},  // substring match
        {{"Request failed", "tlsv1 alert protocol version"}, false, true},
        {{"Request failed", "ProtocolVersion refused, bad certificate"}, false, true},
        {{"outer", "middle", "CRL has expired"}, true, false},
        {{"Timeout was reached"}, false, false},
    };
    for (const auto& c : cases) {
        auto e = chain(c.chain);
        EXPECT_EQ(net::is_tls_error(e), c.tls) << e.chained();
        EXPECT_EQ(net::is_legacy_tls_error(e), c.legacy) << e.chained();
    }
}

TEST(NetworkRules, RevocationIsRecognisedAnywhereInTheChain) {
    EXPECT_TRUE(net::is_revocation_error(
        chain({"Request failed", "SSL certificate problem: certificate revoked"})));
    EXPECT_FALSE(net::is_revocation_error(chain({"Request failed", "unknown issuer"})));
}

TEST(NetworkRules, TimeLimits) {
    using L = std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>;
    EXPECT_EQ(net::time_limits(45), (L{30, 45}));
    EXPECT_EQ(net::time_limits(10), (L{10, 10}));
    EXPECT_EQ(net::time_limits(std::nullopt), (L{std::nullopt, std::nullopt}));
}

TEST(NetworkRules, StatusTexts) {
    EXPECT_EQ(net::status_text(404), "404 Not Found");
    EXPECT_EQ(net::status_text(300), "300 Multiple Choices");
    EXPECT_EQ(net::status_text(299), "299 <unknown status code>");
}

TEST(NetworkRules, BuiltInRootSetIsCompiledIn) {
    EXPECT_GT(builtin_root_count(), 100u);
}

std::optional<std::string> url_for(net::ProxyChoice choice) {
    return tw_test::block_on(net::proxy_url_for(choice));
}

TEST(NetworkRules, ProxyUrlOfEachChoice) {
    tw_test::FakeProxySources sources;
    base::ScopedInstall installed(net::proxy_sources, sources);
    EXPECT_EQ(url_for(net::ProxyChoice::None), std::nullopt);
    EXPECT_EQ(url_for(net::ProxyChoice::LocalCore), "http://127.0.0.1:7897");
    EXPECT_EQ(url_for(net::ProxyChoice::System), std::nullopt);  // no OS proxy store

    sources.mixed = [] { return std::uint16_t{7000}; };
    EXPECT_EQ(url_for(net::ProxyChoice::LocalCore), "http://127.0.0.1:7000");
    struct Case {
        base::Result<net::SystemProxy> setting;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {net::SystemProxy{"10.0.0.2", 3128, true}, "http://10.0.0.2:3128"},
        {net::SystemProxy{"::1", 8080, true}, "http://[::1]:8080"},
        {net::SystemProxy{"10.0.0.2", 3128, false}, std::nullopt},
        {base::fail("unreadable"), std::nullopt},
    };
    for (const auto& c : cases) {
        sources.system = [&]() { return c.setting; };
        EXPECT_EQ(url_for(net::ProxyChoice::System), c.url);
    }
}

TEST(NetworkRules, DelayTestTlsConfigIsBuiltOnceWithTheBuiltInRoots) {
    auto a = feat::ruruv::delay_test_tls_config();
    auto b = feat::ruruv::delay_test_tls_config();
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->root_count, builtin_root_count());
    EXPECT_EQ(SSL_CTX_get_min_proto_version(a->ctx.get()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(a->ctx.get()), TLS1_3_VERSION);
}
