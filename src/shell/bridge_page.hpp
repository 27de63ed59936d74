// A page's connection to the bridge: its WebSocket, the queue of what goes out to it, and
// the thread it is served on.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "shell/bridge_channel.hpp"
#include "shell/bridge_socket.hpp"

namespace shell {

// A thread that serves page connections. A page's socket and the calls it makes run on
// one thread, so a round trip wakes no other: on the shared pool, each message woke one
// worker to take the next event while another ran the message.
class PageLoop {
  public:
    explicit PageLoop(std::size_t number);
    ~PageLoop();
    PageLoop(const PageLoop&) = delete;
    PageLoop& operator=(const PageLoop&) = delete;

    boost::asio::io_context& context() { return *context_; }

    // Runs what is already queued, then ends the thread, so nothing of the bridge runs after
    // it stops. What other threads hand the loop later (the answer of a blocking job, a
    // channel's message) waits in the context, never run.
    void stop();
    // Stops, then destroys what still waits (calls that never finished). Only once no other
    // thread can hand the loop work: such a hand-off racing the destruction corrupts the
    // context's queue. The context itself stays until the last socket on it is gone.
    void discard();

    std::size_t pages = 0;  // live pages served here, under the bridge's mutex

  private:
    struct Context : boost::asio::io_context {
        using boost::asio::io_context::io_context;
        using boost::asio::io_context::shutdown;
    };
    Context* context_;
    std::thread thread_;
    bool abandoned_ = false;
};

// How much a page's connection may hold for it, and when it stops taking its requests.
struct QueueBounds {
    std::size_t pause_reading = 4u << 20;
    std::size_t max_queued = 32u << 20;
    std::chrono::steady_clock::duration stall_limit = std::chrono::seconds(60);
};

struct WsSession : std::enable_shared_from_this<WsSession> {
    WsSession(std::shared_ptr<PageLoop> loop, boost::asio::ip::tcp::socket socket,
              std::string label, QueueBounds bounds, std::function<void()> gone);
    ~WsSession() {
        if (gone) gone();
    }
    WsSession(const WsSession&) = delete;
    WsSession& operator=(const WsSession&) = delete;

    // Declared first, so that it goes last: the socket needs its loop's context.
    const std::shared_ptr<PageLoop> loop;

    // The socket itself under the page's stream: the websocket keeps its own deadlines, and
    // a timed stream between them adds a layer to every read and write.
    boost::beast::websocket::stream<PageSocket> ws;
    const std::string label;
    const QueueBounds bounds;
    const std::function<void()> gone;  // gives the page's place on its loop back
    struct Out {
        std::string text;
        bool event = false;
        // A channel message of a bounded channel (0: none), its parts sharing one `group`;
        // `first` marks the first part.
        std::uint64_t channel = 0;
        std::uint64_t group = 0;
        bool first = true;
    };
    // Touched on the page loop only, as the fields up to the mutex.
    std::deque<Out> outq;
    std::size_t queued = 0;  // bytes in outq
    bool writing = false;
    std::uint64_t groups = 0;  // the last group given out
    // Messages of each bounded channel that wait with no part written yet.
    std::map<std::uint64_t, std::size_t> unsent;
    // When the page last took something, or began to be waited for.
    std::chrono::steady_clock::time_point last_taken{};
    // Cancelled when the page has caught up (or is gone) while its requests wait.
    boost::asio::steady_timer caught_up;
    bool reading_paused = false;

    // Calls whose last answer was large run one at a time, and only once the page has
    // caught up: read in one burst, they would otherwise all answer into the queue at once.
    std::set<std::string, std::less<>> large_answers;  // the commands
    std::size_t large_running = 0;
    boost::asio::steady_timer room;  // cancelled when a large call ends or the page catches up
    std::size_t large_answer_bytes() const { return bounds.pause_reading / 4; }
    bool expects_large(std::string_view command) const {
        return large_answers.find(command) != large_answers.end();
    }
    // False when the connection has gone meanwhile. On the page loop.
    boost::asio::awaitable<bool> wait_for_room();
    void note_answer(std::string_view command, std::size_t bytes);

    std::mutex mutex;
    std::set<std::string, std::less<>> listening;
    std::map<std::uint64_t, std::shared_ptr<ChannelState>> channels;
    bool closed = false;

    // Runs fn at once when called on the page loop, as a command that does not wait makes
    // its reply, so it goes out without another turn of the loop; from another thread it is
    // queued there, and what one thread sends still leaves in the order sent. The same as
    // asio's dispatch, without the type-erased function that makes for every call.
    template <class F>
    void on_loop(F&& fn) {
        if (loop->context().get_executor().running_in_this_thread()) {
            std::forward<F>(fn)();
            return;
        }
        boost::asio::post(ws.get_executor(), std::forward<F>(fn));
    }

    void send(std::string text, bool event = false);
    // The parts of one frame join the queue together, so nothing comes between them.
    void send_parts(std::vector<std::string> parts);
    // A message of a channel of which at most `bound` may wait unsent: a page that is
    // behind wants the newest, not every stale one before it.
    void send_bounded(std::vector<std::string> parts, std::uint64_t channel, std::size_t bound);

    // On the page loop.
    void enqueue_bounded(std::span<std::string> parts, std::uint64_t channel, std::size_t bound);
    // The oldest message of `channel` none of whose parts has been written. On the page loop.
    bool drop_oldest_unsent(std::uint64_t channel);
    // An event the page is behind on already: the copy still unsent tells it the same, and
    // it can act on it only after this one was emitted. On the page loop.
    bool event_waits(const std::string& frame) const;
    // On the page loop.
    void enqueue(std::span<std::string> texts, bool event = false);
    void after_enqueue();

    // Before the next request is read: a page that is behind catches up first. False when
    // the connection has gone meanwhile. On the page loop.
    boost::asio::awaitable<bool> wait_until_caught_up();
    void wake_reader() {
        if (reading_paused) caught_up.cancel();
    }

    bool closed_now() {
        std::lock_guard lock(mutex);
        return closed;
    }

    // The page stopped reading: what waits for it is dropped with the connection, so one
    // such page cannot grow the process. On the page loop.
    void abandon();
    void write_next();
    // The page is gone: every channel it held is dropped.
    void finish();
};

}  // namespace shell
