// What keeps a loopback server usable when a local process floods it: a bounded table of
// open connections with deadlines on the injectable clock, and a pause after an accept that
// failed (no spinning when descriptors run out).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace utils::conn {

struct Limits {
    std::size_t max_connections = 128;
    // A whole request (headers and body) must arrive within this, counted from the end of
    // the previous answer; also bounds an idle kept-alive connection.
    std::chrono::milliseconds request_timeout{15'000};
    // An answer the client does not read within this closes the connection.
    std::chrono::milliseconds write_timeout{30'000};
    // How often deadlines are checked.
    std::chrono::milliseconds sweep_period{1'000};
};

class ConnectionTable;

// One open connection. Dropping it leaves the table.
class Entry {
  public:
    Entry(std::weak_ptr<ConnectionTable> table, std::function<void()> close);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // Waiting for a request (closable to make room) until `timeout` has passed.
    void await_request();
    // Writing an answer until `timeout` has passed.
    void await_write();
    // Working on a request: no deadline.
    void busy();

  private:
    friend class ConnectionTable;
    std::weak_ptr<ConnectionTable> table_;
    std::function<void()> close_;
    // Guarded by the table's mutex.
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool idle_ = false;
    bool closing_ = false;
};

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
  public:
    explicit ConnectionTable(Limits limits) : limits_(limits) {}

    // Registers a connection, waiting for its first request; `close` must be safe to call
    // from any thread (post to the connection's own executor). When the table is full the
    // connection idle the longest is closed to make room; with none idle, nothing is
    // returned and the caller closes the newcomer.
    std::shared_ptr<Entry> admit(std::function<void()> close);
    // Closes every connection past its deadline.
    void sweep();
    // Closes every connection (the server stops).
    void close_all();
    // Closes the connections waiting for a request (the server stops; answers finish).
    void close_idle();
    std::size_t size() const;
    const Limits& limits() const { return limits_; }
    // After close_all: nothing is left to sweep.
    bool closed() const;

  private:
    friend class Entry;
    void set(Entry& e, std::optional<std::chrono::milliseconds> timeout, bool idle);
    void forget(const Entry* e);
    void close_where(bool idle_only);

    Limits limits_;
    mutable std::mutex mutex_;
    // In admission order: the front is the oldest.
    std::vector<Entry*> entries_;
    bool closed_ = false;
};

// Sweeps `table` every period of its limits until the table is gone or closed.
boost::asio::awaitable<void> sweep_loop(std::weak_ptr<ConnectionTable> table);

// After a failed accept: waits before the next try, longer while descriptors stay short
// (`pause` grows to a second and returns to nothing after a success).
boost::asio::awaitable<void> pause_after_accept_error(const boost::system::error_code& ec,
                                                      std::chrono::milliseconds& pause);

}  // namespace utils::conn
