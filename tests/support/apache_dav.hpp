// A private apache2 with mod_dav and Basic authentication for tests: its configuration,
// password file, lock database and served directory live in a temporary directory; it
// listens on a loopback port (plain or TLS with a test CA's leaf) as a single foreground
// process and is stopped when the object is destroyed. No system service is touched. A
// missing apache2 is an error (the constructor throws), never a skipped test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_servers.hpp"

namespace tw_test {

class ApacheDav {
  public:
    static constexpr std::string_view kUser = "alice";
    static constexpr std::string_view kPassword = "s3cret: pw%";

    explicit ApacheDav(std::optional<TestCa::Leaf> tls = std::nullopt);
    ~ApacheDav();
    ApacheDav(const ApacheDav&) = delete;
    ApacheDav& operator=(const ApacheDav&) = delete;

    std::uint16_t port() const { return port_; }
    // "http(s)://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path) const;
    // The directory served at "/", and a file or directory below it.
    std::filesystem::path served(std::string_view relative = {}) const;
    // Makes a directory below the served one that the server may write into.
    void make_dir(std::string_view relative) const;
    // Puts a file below the served one (its parents made as by make_dir).
    void put_file(std::string_view relative, std::string_view content) const;
    // What the server logged (its error log).
    std::string log() const;

  private:
    void stop();

    std::filesystem::path root_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool tls_ = false;
};

}  // namespace tw_test
