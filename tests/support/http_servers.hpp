// Real local HTTP servers for tests: a file server (plain or TLS, with a certificate from a
// CA generated at test time) whose replies are scripted per path, and a recording forward
// proxy (CONNECT and absolute-form requests). Everything listens on 127.0.0.1 on an
// ephemeral port and stops, with its thread and sockets, when the object is destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw_test {

// A certificate authority made with OpenSSL at run time, and the leaf certificates it
// signs. PEM texts; files are written into a private temporary directory.
class TestCa {
  public:
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    struct Leaf {
        std::string cert_pem;
        std::string key_pem;
        long serial = 0;
    };
    // A server certificate for 127.0.0.1, localhost and the given extra DNS names.
    Leaf issue(std::vector<std::string> dns_names = {});

    const std::string& ca_pem() const { return ca_pem_; }
    std::filesystem::path ca_file() const;
    // A CRL signed by this CA revoking the given leaves; written to a file.
    std::filesystem::path crl_file(const std::vector<Leaf>& revoked) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string ca_pem_;
};

struct Reply {
    enum class Mode {
        Normal,        // headers and the whole body, then close
        Truncated,     // announces the whole length, sends half of it, closes
        StallBody,     // headers, then nothing until the server stops (give a body or a
                       // Content-Length: an empty body announces nothing to wait for)
        StallHeaders,  // nothing at all until the server stops
    };
    unsigned status = 200;
    std::string reason = "OK";
    // Written as given, raw bytes, in order (repeats allowed); a Content-Length among them
    // replaces the server's own, the body's length.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Mode mode = Mode::Normal;
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
};

class HttpServer {
  public:
    // TLS with the given leaf (TLS 1.2+, or only TLS 1.0 when legacy), or plain HTTP.
    explicit HttpServer(std::optional<TestCa::Leaf> tls = std::nullopt,
                        bool legacy_tls_only = false);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    // "http(s)://127.0.0.1:<port>" followed by path_and_query.
    std::string url(std::string_view path_and_query) const;
    // Reply for a path (the query is ignored when matching); unknown paths get 404.
    void route(std::string path, Reply reply);
    std::vector<RecordedRequest> requests() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

class ForwardProxy {
  public:
    ForwardProxy();
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    std::uint16_t port() const;
    // Connections for "host:port" go to 127.0.0.1:to_port instead (a name the test made up
    // or an address nothing listens on directly).
    void map(std::string host_port, std::uint16_t to_port);
    // "CONNECT host:port" or "GET http://..." for each request that passed.
    std::vector<std::string> log() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// A loopback port on which nothing listens, nor will while this process lives (see
// free_loopback_port).
std::uint16_t closed_port();

}  // namespace tw_test
