// Plain loopback sockets for tests that misbehave as a client would: connect and say
// nothing, send half a request, never read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tw_test {

// A connected socket; reads give up after `read_limit` (a safety bound, not a wait).
class RawSocket {
  public:
    explicit RawSocket(std::uint16_t port,
                       std::chrono::milliseconds read_limit = std::chrono::seconds(20));
    ~RawSocket();
    RawSocket(RawSocket&& o) noexcept;
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // As much of `bytes` as goes without waiting.
    void send_some(const std::string& bytes);
    // Everything until the peer closes; false when the read limit passed first.
    bool read_until_closed(std::string* into = nullptr);
    // One HTTP/1.1 GET answered in full (the answer is read until the peer closes).
    std::string get_and_close(const std::string& target, const std::string& host);
    // Whether the peer has closed or reset the connection (looks, never waits).
    bool peer_closed() const;
    // Whether something has arrived to be read (looks, never waits).
    bool readable() const;
    void close();

  private:
    int fd_ = -1;
};

// The descriptors this process holds open.
std::size_t open_descriptors();

}  // namespace tw_test
