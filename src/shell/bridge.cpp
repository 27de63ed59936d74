#include "shell/bridge.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/clock.hpp"
#include "base/inline_resume.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "logging/log.hpp"
#include "platform/code_pages.hpp"
#include "platform/descriptors.hpp"
#include "platform/heap.hpp"
#include "platform/random.hpp"
#include "shell/asset_handler.hpp"
#include "shell/bridge_message.hpp"
#include "shell/bridge_socket.hpp"

namespace shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsSession;
namespace {
struct Replier;
}

struct ChannelState final : ipc::ChannelSink {
    std::uint64_t channel_id = 0;
    std::weak_ptr<WsSession> session;
    mutable std::mutex mutex;
    bool is_dropped = false;
    std::vector<std::function<void()>> drop_handlers;
    std::atomic<std::size_t> unsent_bound = 0;

    std::uint64_t id() const override { return channel_id; }
    void bound_unsent(std::size_t messages) override { unsent_bound = messages; }
    bool send(const Json& message) override;
    bool send_text(std::string_view json) override;
    // Null once the channel is dropped or its page connection is gone.
    std::shared_ptr<WsSession> live_session() const;
    void send_framed(WsSession& live, std::string_view json) const;
    bool dropped() const override {
        std::lock_guard lock(mutex);
        return is_dropped;
    }
    void on_drop(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex);
            if (!is_dropped) {
                drop_handlers.push_back(std::move(fn));
                return;
            }
        }
        fn();
    }

    void drop() {
        std::vector<std::function<void()>> fns;
        {
            std::lock_guard lock(mutex);
            if (is_dropped) return;
            is_dropped = true;
            fns.swap(drop_handlers);
        }
        for (auto& f : fns) f();
    }
};

namespace {

// A thread that serves page connections. A page's socket and the calls it makes run on
// one thread, so a round trip wakes no other: on the shared pool, each message woke one
// worker to take the next event while another ran the message.
class PageLoop {
  public:
    explicit PageLoop(std::size_t number) : context_(new Context(1)) {
        thread_ = std::thread([ctx = context_, number] {
            base::name_current_thread(fmt::format("tarnwick-page-{}", number));
            auto guard = asio::make_work_guard(*ctx);
            for (;;) {
                try {
                    ctx->run();
                    return;
                } catch (const std::exception& e) {
                    TLOG_WARN(Window, "a page connection task failed: {}", e.what());
                }
            }
        });
    }
    ~PageLoop() {
        stop();
        if (!abandoned_) delete context_;
    }
    PageLoop(const PageLoop&) = delete;
    PageLoop& operator=(const PageLoop&) = delete;

    asio::io_context& context() { return *context_; }

    // Runs what is already queued, then ends the thread and destroys what still waits (calls
    // that never finished), so nothing of the bridge runs after it stops. The context itself
    // stays until the last socket on it is gone.
    void stop() {
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Stopped from one of its own calls: the thread cannot wait for itself, and the
            // context stays, as the thread still unwinds through it.
            context_->stop();
            thread_.detach();
            abandoned_ = true;
            return;
        }
        asio::post(*context_, [ctx = context_] { ctx->stop(); });
        thread_.join();
        context_->shutdown();
    }

    std::size_t pages = 0;  // live pages served here, under the bridge's mutex

  private:
    struct Context : asio::io_context {
        using asio::io_context::io_context;
        using asio::io_context::shutdown;
    };
    Context* context_;
    std::thread thread_;
    bool abandoned_ = false;
};

}  // namespace

// How much a page's connection may hold for it, and when it stops taking its requests.
struct QueueBounds {
    std::size_t pause_reading = 4u << 20;
    std::size_t max_queued = 32u << 20;
    std::chrono::steady_clock::duration stall_limit = std::chrono::seconds(60);
};

struct WsSession : std::enable_shared_from_this<WsSession> {
    WsSession(std::shared_ptr<PageLoop> loop, tcp::socket socket, std::string label,
              QueueBounds bounds, std::function<void()> gone)
        : loop(std::move(loop)),
          ws(std::move(socket)),
          label(std::move(label)),
          bounds(bounds),
          gone(std::move(gone)),
          caught_up(ws.get_executor(), asio::steady_timer::time_point::max()),
          room(ws.get_executor(), asio::steady_timer::time_point::max()) {}
    ~WsSession() {
        if (gone) gone();
    }
    WsSession(const WsSession&) = delete;
    WsSession& operator=(const WsSession&) = delete;

    // Declared first, so that it goes last: the socket needs its loop's context.
    const std::shared_ptr<PageLoop> loop;

    // The socket itself under the page's stream: the websocket keeps its own deadlines, and
    // a timed stream between them adds a layer to every read and write.
    websocket::stream<PageSocket> ws;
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
    asio::steady_timer caught_up;
    bool reading_paused = false;

    // Calls whose last answer was large run one at a time, and only once the page has
    // caught up: read in one burst, they would otherwise all answer into the queue at once.
    std::set<std::string, std::less<>> large_answers;  // the commands
    std::size_t large_running = 0;
    asio::steady_timer room;  // cancelled when a large call ends or the page catches up
    std::size_t large_answer_bytes() const { return bounds.pause_reading / 4; }
    bool expects_large(std::string_view command) const {
        return large_answers.find(command) != large_answers.end();
    }
    // False when the connection has gone meanwhile. On the page loop.
    asio::awaitable<bool> wait_for_room() {
        while ((large_running > 0 || queued > large_answer_bytes()) && !closed_now()) {
            room.expires_at(asio::steady_timer::time_point::max());
            co_await room.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        co_return !closed_now();
    }
    void note_answer(std::string_view command, std::size_t bytes) {
        if (bytes >= large_answer_bytes()) {
            large_answers.emplace(command);
        } else if (auto it = large_answers.find(command); it != large_answers.end()) {
            large_answers.erase(it);
        }
    }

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
        asio::post(ws.get_executor(), std::forward<F>(fn));
    }

    void send(std::string text, bool event = false) {
        on_loop([self = shared_from_this(), text = std::move(text), event]() mutable {
            if (event && self->event_waits(text)) return;
            self->enqueue(std::span<std::string>(&text, 1), event);
        });
    }

    // The parts of one frame join the queue together, so nothing comes between them.
    void send_parts(std::vector<std::string> parts) {
        if (parts.size() == 1) return send(std::move(parts.front()));
        on_loop([self = shared_from_this(), parts = std::move(parts)]() mutable {
            self->enqueue(parts);
        });
    }

    // A message of a channel of which at most `bound` may wait unsent: a page that is
    // behind wants the newest, not every stale one before it.
    void send_bounded(std::vector<std::string> parts, std::uint64_t channel, std::size_t bound) {
        on_loop([self = shared_from_this(), parts = std::move(parts), channel, bound]() mutable {
            self->enqueue_bounded(parts, channel, bound);
        });
    }

    // On the page loop.
    void enqueue_bounded(std::span<std::string> parts, std::uint64_t channel, std::size_t bound) {
        if (closed_now()) return;
        std::size_t& waiting = unsent[channel];
        if (waiting >= bound && drop_oldest_unsent(channel)) --waiting;
        ++waiting;
        const std::uint64_t group = ++groups;
        if (outq.empty()) last_taken = base::steady_now();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            queued += parts[i].size();
            outq.push_back(Out{std::move(parts[i]), false, channel, group, i == 0});
        }
        after_enqueue();
    }

    // The oldest message of `channel` none of whose parts has been written. On the page loop.
    bool drop_oldest_unsent(std::uint64_t channel) {
        const std::uint64_t in_flight = writing ? outq.front().group : 0;
        auto it = std::find_if(outq.begin(), outq.end(), [&](const Out& o) {
            return o.channel == channel && o.first && o.group != in_flight;
        });
        if (it == outq.end()) return false;
        const std::uint64_t group = it->group;
        auto end = it;
        while (end != outq.end() && end->group == group) {
            queued -= end->text.size();
            ++end;
        }
        outq.erase(it, end);
        return true;
    }

    // An event the page is behind on already: the copy still unsent tells it the same, and
    // it can act on it only after this one was emitted. On the page loop.
    bool event_waits(const std::string& frame) const {
        if (queued < bounds.pause_reading) return false;
        for (auto it = outq.begin() + (writing ? 1 : 0); it != outq.end(); ++it) {
            if (it->event && it->text.size() == frame.size() && it->text == frame) return true;
        }
        return false;
    }

    // On the page loop.
    void enqueue(std::span<std::string> texts, bool event = false) {
        if (closed_now()) return;
        if (outq.empty()) last_taken = base::steady_now();
        for (auto& t : texts) {
            queued += t.size();
            outq.push_back(Out{std::move(t), event});
        }
        after_enqueue();
    }
    void after_enqueue() {
        if (queued > bounds.max_queued && base::steady_now() - last_taken >= bounds.stall_limit) {
            abandon();
            return;
        }
        if (!writing) write_next();
    }

    // Before the next request is read: a page that is behind catches up first. False when
    // the connection has gone meanwhile. On the page loop.
    asio::awaitable<bool> wait_until_caught_up() {
        while (queued > bounds.pause_reading && !closed_now()) {
            reading_paused = true;
            caught_up.expires_at(asio::steady_timer::time_point::max());
            co_await caught_up.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        reading_paused = false;
        co_return !closed_now();
    }
    void wake_reader() {
        if (reading_paused) caught_up.cancel();
    }

    bool closed_now() {
        std::lock_guard lock(mutex);
        return closed;
    }

    // The page stopped reading: what waits for it is dropped with the connection, so one
    // such page cannot grow the process. On the page loop.
    void abandon() {
        TLOG_WARN(Window, "closing the connection of window {}: {} bytes wait unread", label,
                  queued);
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        // The write in flight still refers to the front; the rest goes now.
        if (writing && !outq.empty()) outq.erase(std::next(outq.begin()), outq.end());
        if (!writing) outq.clear();
        unsent.clear();
        beast::error_code ec;
        beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws).close(ec);
        wake_reader();
        room.cancel();
    }

    void write_next() {
        writing = true;
        if (const Out& next = outq.front(); next.channel != 0 && next.first) {
            if (auto it = unsent.find(next.channel); it != unsent.end() && --it->second == 0)
                unsent.erase(it);
        }
        ws.text(true);
        ws.async_write(asio::buffer(outq.front().text),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                           self->queued -= self->outq.front().text.size();
                           self->outq.pop_front();
                           self->last_taken = base::steady_now();
                           if (ec) {
                               self->queued = 0;
                               self->outq.clear();
                               self->unsent.clear();
                               self->writing = false;
                               self->wake_reader();
                               return;
                           }
                           if (self->queued <= self->bounds.pause_reading / 4) {
                               self->wake_reader();
                               self->room.cancel();
                           }
                           if (self->outq.empty()) {
                               self->writing = false;
                           } else {
                               self->write_next();
                           }
                       });
    }

    // The page is gone: every channel it held is dropped.
    void finish() {
        std::map<std::uint64_t, std::shared_ptr<ChannelState>> chans;
        {
            std::lock_guard lock(mutex);
            closed = true;
            chans.swap(channels);
        }
        for (auto& [id, c] : chans) c->drop();
        room.cancel();
    }
};

namespace {

std::string channel_frame_head(std::uint64_t id) {
    return fmt::format(R"({{"t":"channel","channel":{},"message":)", id);
}

}  // namespace

std::shared_ptr<WsSession> ChannelState::live_session() const {
    std::lock_guard lock(mutex);
    if (is_dropped) return nullptr;
    return session.lock();
}

void ChannelState::send_framed(WsSession& live, std::string_view json) const {
    std::string frame = channel_frame_head(channel_id);
    frame.reserve(frame.size() + json.size() + 1);
    frame += json;
    frame += '}';
    if (const std::size_t bound = unsent_bound; bound > 0)
        return live.send_bounded(frame_parts(std::move(frame)), channel_id, bound);
    live.send_parts(frame_parts(std::move(frame)));
}

bool ChannelState::send(const Json& message) {
    auto live = live_session();
    if (!live) return false;
    send_framed(*live, message.dump(-1, ' ', false, Json::error_handler_t::replace));
    return true;
}

bool ChannelState::send_text(std::string_view json) {
    // A text frame must be UTF-8; anything else takes the tree's way, which replaces.
    if (!base::utf8::is_valid(json)) return ipc::ChannelSink::send_text(json);
    auto live = live_session();
    if (!live) return false;
    send_framed(*live, json);
    return true;
}

std::vector<std::string> frame_parts(std::string frame, std::size_t max_part) {
    std::vector<std::string> parts;
    if (frame.size() <= max_part) {
        parts.push_back(std::move(frame));
        return parts;
    }
    const auto continuation = [&frame](std::size_t at) {
        return at < frame.size() && (static_cast<unsigned char>(frame[at]) & 0xC0) == 0x80;
    };
    std::size_t start = 0;
    while (frame.size() - start > max_part) {
        std::size_t cut = start + max_part;
        while (cut > start && continuation(cut)) --cut;
        // A limit under one character's length still moves on by a whole character.
        if (cut == start) {
            cut = start + 1;
            while (continuation(cut)) ++cut;
            if (cut == frame.size()) break;
        }
        std::string part;
        part.reserve(cut - start + 1);
        part += '+';
        part.append(frame, start, cut - start);
        parts.push_back(std::move(part));
        start = cut;
    }
    parts.push_back(frame.substr(start));
    return parts;
}

struct Bridge::Impl : std::enable_shared_from_this<Bridge::Impl> {
    Impl(asio::any_io_executor ex, Options opts)
        : executor(ex),
          acceptor(asio::make_strand(ex)),
          options(std::move(opts)),
          files(*options.assets, kKeptFileBytes),
          connections(std::make_shared<utils::conn::ConnectionTable>(options.limits)) {}

    // Enough for the files of the first frame and the pages opened soon after; a reload or
    // a window opened again then writes them as they are, without decoding them again.
    static constexpr std::size_t kKeptFileBytes = 3u << 20;

    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    Options options;
    assets::ServedFiles files;
    std::string origin;
    std::string host;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    std::map<std::string, std::string> tokens;  // label -> token
    std::vector<std::weak_ptr<WsSession>> sessions;
    std::shared_ptr<utils::conn::ConnectionTable> connections;
    bool stopped = false;

    std::optional<std::string> label_for(std::string_view token) const {
        if (token.empty()) return std::nullopt;
        std::lock_guard lock(mutex);
        for (const auto& [label, t] : tokens) {
            if (t.size() == token.size() && CRYPTO_memcmp(t.data(), token.data(), t.size()) == 0)
                return label;
        }
        return std::nullopt;
    }

    // Settings that cannot be read leave the page to ask for them itself. They are asked
    // for on each serve, so a change shows on the next load; the page is made again only
    // when what goes into it differs from the last one served.
    struct ServedPage {
        std::shared_ptr<const std::string> body;
        bool holds_settings = false;
    };
    ServedPage with_settings(std::shared_ptr<const std::string> page) {
        const auto read = [](const auto& fn, std::string_view what) -> std::string {
            if (!fn) return {};
            try {
                return fn().value_or("");
            } catch (const std::exception& e) {
                TLOG_WARN(Window, "the index page goes out without the {}: {}", what, e.what());
                return {};
            }
        };
        std::string language = read(options.page_language, "language");
        std::string settings = read(options.page_settings, "settings");
        if (language.empty() && settings.empty() && options.page_scripts.empty())
            return {std::move(page), false};
        const bool holds = !settings.empty();
        std::lock_guard lock(page_mutex);
        if (!served_page || page_source != page || page_language != language ||
            page_settings != settings) {
            std::string body = *page;
            if (holds) body = assets::with_page_settings(std::move(body), settings);
            if (!language.empty()) body = assets::with_page_language(std::move(body), language);
            // Last in, so first in the head: they run before anything else of the page.
            if (!options.page_scripts.empty())
                body = assets::with_page_scripts(std::move(body), options.page_scripts);
            served_page = std::make_shared<const std::string>(std::move(body));
            page_source = std::move(page);
            page_language = std::move(language);
            page_settings = std::move(settings);
        }
        return {served_page, holds};
    }
    std::mutex page_mutex;
    std::shared_ptr<const std::string> page_source;  // the page as built, under page_mutex
    std::string page_language;                       // under page_mutex
    std::string page_settings;                       // under page_mutex
    std::shared_ptr<const std::string> served_page;  // under page_mutex

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> http_session(tcp::socket socket);
    asio::awaitable<void> ws_session(std::shared_ptr<WsSession> s,
                                     http::request<http::string_body> req);
    void handle_frame(const std::shared_ptr<WsSession>& s, std::string_view text);

    // Each live page has a loop of its own, so a call that holds its thread stalls no other
    // page, up to kMaxLoops pages; past that, new pages share the least busy loop. Nothing
    // once the bridge is stopped.
    static constexpr std::size_t kMaxLoops = 8;
    std::vector<std::shared_ptr<PageLoop>> loops;  // under the mutex
    std::shared_ptr<PageLoop> acquire_loop() {
        std::lock_guard lock(mutex);
        if (stopped) return nullptr;
        std::shared_ptr<PageLoop> best;
        for (const auto& l : loops) {
            if (!best || l->pages < best->pages) best = l;
        }
        if (!best || (best->pages > 0 && loops.size() < kMaxLoops)) {
            best = std::make_shared<PageLoop>(loops.size() + 1);
            loops.push_back(best);
        }
        ++best->pages;
        return best;
    }
    void release_loop(PageLoop& loop) {
        bool last = false;
        {
            std::lock_guard lock(mutex);
            --loop.pages;
            last = std::ranges::all_of(loops, [](const auto& l) { return l->pages == 0; });
        }
        if (last && options.on_idle) options.on_idle();
    }
    void invoke(const std::shared_ptr<WsSession>& s, const Replier& reply, std::string command,
                Json args);
};

namespace {

std::string random_token() {
    auto bytes = platform::random_bytes(32);
    if (!bytes) throw std::runtime_error("no random bytes for a window token");
    return base::text::hex_encode(*bytes);
}

std::string_view query_param(std::string_view target, std::string_view name) {
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    for (const auto& piece : base::url::split_query(query.substr(0, query.find('#')))) {
        if (piece.key == name && piece.value) return *piece.value;
    }
    return {};
}

constexpr std::string_view kCookie = "tw_token";
// The interface only ever GETs files; nothing it sends before the upgrade is large.
constexpr std::uint32_t kMaxRequestHeader = 16u << 10;
constexpr std::uint64_t kMaxRequestBody = 64u << 10;

http::response<http::string_body> plain(const http::request<http::string_body>& req,
                                        http::status status, std::string body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

}  // namespace

namespace {

// False when the connection is done with: the write failed or the reply closes it.
template <class Body>
asio::awaitable<bool> write_reply(beast::tcp_stream& stream, utils::conn::Entry& entry,
                                  http::response<Body>& res) {
    const bool keep = res.keep_alive();
    entry.await_write();
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (wec || !keep) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return false;
    }
    co_return true;
}

}  // namespace

asio::awaitable<void> Bridge::Impl::accept_loop() {
    auto self = shared_from_this();
    std::chrono::milliseconds pause{0};
    while (true) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(executor),
                                                           asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            co_await utils::conn::pause_after_accept_error(ec, pause);
            continue;
        }
        pause = std::chrono::milliseconds(0);
        platform::descriptors::close_on_exec(socket.native_handle());
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);  // replies are small; do not wait to batch
        auto ex = socket.get_executor();
        asio::co_spawn(ex, http_session(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> Bridge::Impl::http_session(tcp::socket socket) {
    auto self = shared_from_this();
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    {
        std::lock_guard lock(mutex);
        if (stopped) co_return;
    }
    std::weak_ptr<beast::tcp_stream> weak = stream;
    std::shared_ptr<utils::conn::Entry> entry = connections->admit([weak] {
        if (auto s = weak.lock()) {
            asio::post(s->get_executor(), [s] {
                beast::error_code ignored;
                s->socket().shutdown(tcp::socket::shutdown_both, ignored);
                s->socket().close(ignored);
            });
        }
    });
    if (!entry) co_return;  // full of busy connections: this one closes at once
    beast::flat_buffer buffer(kMaxRequestHeader);
    while (true) {
        entry->await_request();
        http::request_parser<http::string_body> parser;
        parser.header_limit(kMaxRequestHeader);
        parser.body_limit(kMaxRequestBody);
        auto [ec, n] =
            co_await http::async_read(*stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        entry->busy();
        http::request<http::string_body> req = parser.release();

        const std::string_view target = req.target();
        const std::string_view req_origin = req[http::field::origin];
        http::response<http::string_body> res;
        const bool upgrade = websocket::is_upgrade(req);
        const std::string_view query_token = query_param(target, "token");
        std::optional<std::string> label = label_for(query_token);
        if (!label && !upgrade)
            label =
                label_for(base::url::cookie_value(req[http::field::cookie], kCookie).value_or(""));

        if (req[http::field::host] != host) {
            res = plain(req, http::status::forbidden, "unexpected host");
        } else if (!req_origin.empty() && req_origin != origin) {
            res = plain(req, http::status::forbidden, "cross-origin request refused");
        } else if (!label) {
            res = plain(req, http::status::unauthorized, "missing or invalid window token");
        } else if (upgrade) {
            if (target.substr(0, target.find('?')) != "/ipc") {
                res = plain(req, http::status::not_found, "not found");
            } else if (req_origin != origin) {
                res = plain(req, http::status::forbidden, "cross-origin request refused");
            } else {
                // An authenticated page from here on: no longer one of the unknown callers.
                entry.reset();
                // The page moves to the page loop; the socket changes hands idle, between
                // messages, so nothing read is lost.
                tcp::socket pool_socket = stream->release_socket();
                beast::error_code moved;
                const tcp::socket::native_handle_type fd = pool_socket.release(moved);
                if (moved) co_return;
                std::shared_ptr<PageLoop> loop = acquire_loop();
                if (!loop) {
                    ::close(fd);
                    co_return;
                }
                std::weak_ptr<Impl> weak_self = self;
                const QueueBounds bounds{options.pause_reading_bytes, options.max_queued_bytes,
                                         options.stall_limit};
                auto s =
                    std::make_shared<WsSession>(loop, tcp::socket(loop->context(), tcp::v4(), fd),
                                                *label, bounds, [weak_self, raw = loop.get()] {
                                                    if (auto impl = weak_self.lock())
                                                        impl->release_loop(*raw);
                                                });
                asio::co_spawn(s->ws.get_executor(), ws_session(s, std::move(req)), asio::detached);
                co_return;
            }
        } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
            res = plain(req, http::status::method_not_allowed, "method not allowed");
        } else if (local_files::LocalFiles::handles(target)) {
            local_files::Reply local =
                local_files::LocalFiles(options.local_file_roots).serve(target);
            http::response<http::string_body> file{static_cast<http::status>(local.status),
                                                   req.version()};
            file.set(http::field::content_type, local.content_type);
            // An SVG opened on its own would run its scripts on the page's origin.
            file.set("Content-Security-Policy",
                     "sandbox; default-src 'none'; style-src 'unsafe-inline'");
            file.set("X-Content-Type-Options", "nosniff");
            file.set(http::field::cache_control, "no-cache");
            file.keep_alive(req.keep_alive());
            if (req.method() == http::verb::head) {
                file.content_length(local.body.size());
            } else {
                file.body() = std::move(local.body);
                file.prepare_payload();
            }
            if (!co_await write_reply(*stream, *entry, file)) co_return;
            continue;
        } else {
            // A browser that takes brotli gets the embedded stream and decodes it itself.
            auto asset =
                assets::handle_request(files, origin + std::string(target), origin,
                                       assets::accepts_brotli(req[http::field::accept_encoding]));
            bool holds_settings = false;
            if (asset.key == "/index.html") {
                ServedPage served = with_settings(std::move(asset.body));
                asset.body = std::move(served.body);
                holds_settings = served.holds_settings;
            }
            // The bytes go out as they are; `asset` holds them until written.
            const std::string_view bytes =
                asset.body ? std::string_view(*asset.body)
                           : std::string_view(reinterpret_cast<const char*>(asset.brotli.data()),
                                              asset.brotli.size());
            http::response<http::span_body<const char>> file{
                asset.status == 200 ? http::status::ok : http::status::not_found, req.version()};
            file.set(http::field::content_type, asset.content_type);
            if (!asset.body) file.set(http::field::content_encoding, "br");
            file.set(http::field::vary, "Accept-Encoding");
            file.set(http::field::access_control_allow_origin, origin);
            // A page holding the settings is never kept on disk: they may hold passwords.
            file.set(http::field::cache_control, holds_settings ? "no-store" : "no-cache");
            if (!query_token.empty()) {
                file.set(
                    http::field::set_cookie,
                    fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, query_token));
            }
            file.keep_alive(req.keep_alive());
            if (req.method() == http::verb::head) {
                file.content_length(bytes.size());
            } else {
                file.body() = {bytes.data(), bytes.size()};
                file.prepare_payload();
            }
            if (!co_await write_reply(*stream, *entry, file)) co_return;
            continue;
        }
        if (!co_await write_reply(*stream, *entry, res)) co_return;
    }
}

asio::awaitable<void> Bridge::Impl::ws_session(std::shared_ptr<WsSession> s,
                                               http::request<http::string_body> req) {
    auto self = shared_from_this();
    {
        std::lock_guard lock(mutex);
        if (stopped) co_return;
        std::erase_if(sessions, [](const auto& w) { return w.expired(); });
        sessions.push_back(s);
    }
    // Only the handshake has a deadline. An idle deadline re-arms a timer for every message
    // read, and a page that goes away closes its socket; one that stops reading for long is
    // closed by the queue limit.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    s->ws.set_option(timeouts);
    s->ws.read_message_max(64u << 20);
    auto [aec] = co_await s->ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
    if (!aec) {
        beast::flat_buffer buffer;
        for (;;) {
            // A page that is not behind, as nearly every one is, is read on without a task.
            if (s->queued > s->bounds.pause_reading) {
                if (!co_await s->wait_until_caught_up()) break;
            } else if (s->closed_now()) {
                break;
            }
            auto [ec, n] = co_await s->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec) break;
            // Read in place: the buffer is not touched again until the message is handled.
            const auto data = buffer.cdata();
            const std::string_view text(static_cast<const char*>(data.data()), data.size());
            try {
                handle_frame(s, text);
            } catch (const std::exception& e) {
                // One odd message must not end the page's connection.
                TLOG_WARN(Window, "a message of window {} failed: {}", s->label, e.what());
            }
            buffer.consume(buffer.size());
        }
    }
    s->finish();
}

namespace {

// The text at `key`, or `fallback` when it is missing; nothing when it is another type.
std::optional<std::string> text_field(const Json& msg, const char* key, std::string fallback) {
    auto it = msg.find(key);
    if (it == msg.end()) return fallback;
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

namespace {

// Answers one call of the page: the frame is written around the answer, which is neither
// copied nor, when the command wrote its own text, turned into a tree.
struct Replier {
    std::shared_ptr<WsSession> session;
    std::string id;  // the call's id as JSON text

    // The size of the frame sent.
    std::size_t operator()(const InvokeResult& r) const {
        std::string text = frame(r);
        const std::size_t bytes = text.size();
        session->send(std::move(text));
        return bytes;
    }

    std::string frame(const InvokeResult& r) const {
        constexpr auto dump = [](const Json& j) {
            return j.dump(-1, ' ', false, Json::error_handler_t::replace);
        };
        std::optional<std::string_view> text;
        if (r) text = ipc::json_text_of(*r);
        // Most commands answer nothing; writing "null" needs no serializer.
        std::string value;
        std::string_view answer;
        if (text) {
            answer = *text;
        } else if (const Json& v = r ? *r : r.error(); v.is_null()) {
            answer = "null";
        } else {
            value = dump(v);
            answer = value;
        }
        constexpr std::string_view head = R"({"t":"reply","id":)";
        const std::string_view ok = r ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)";
        std::string frame;
        frame.reserve(head.size() + id.size() + ok.size() + answer.size() + 1);
        frame += head;
        frame += id;
        frame += ok;
        frame += answer;
        frame += '}';
        return frame;
    }
};

// The answer of a call the application answers through a reply, from whichever thread
// answers it; cheap to copy, as the application's handler may.
struct PlacedReply {
    struct Call {
        Replier reply;
        std::string command;
    };
    std::shared_ptr<const Call> call;

    void operator()(const InvokeResult& r) const {
        call->reply.session->on_loop([c = call, frame = call->reply.frame(r)]() mutable {
            WsSession& page = *c->reply.session;
            page.note_answer(c->command, frame.size());
            page.enqueue(std::span<std::string>(&frame, 1));
        });
    }
};

// A call as the interface writes it, {"t":"invoke","id":<n>,"cmd":"<name>","args":<value>}
// with "args" optional, read without a tree of the whole frame. Any other spelling
// (spaces, another key order, escapes in the name, a signed or long id) is left to the
// general reading, which makes the same call of it.
struct PlainInvoke {
    std::string_view id;       // digits, as sent
    std::string_view command;  // printable ASCII without quotes or escapes
    std::optional<std::string_view> args;
};

std::optional<PlainInvoke> plain_invoke(std::string_view text) {
    constexpr std::string_view head = R"({"t":"invoke","id":)";
    constexpr std::string_view cmd_key = R"(,"cmd":")";
    constexpr std::string_view args_key = R"(,"args":)";
    // At most 15 digits: a number that every reader keeps exactly and writes back the same.
    constexpr std::size_t kMaxIdDigits = 15;
    if (!text.starts_with(head) || !text.ends_with('}')) return std::nullopt;
    PlainInvoke out;
    std::size_t at = head.size();
    const std::size_t first_digit = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    const std::size_t digits = at - first_digit;
    if (digits == 0 || digits > kMaxIdDigits || (digits > 1 && text[first_digit] == '0'))
        return std::nullopt;
    out.id = text.substr(first_digit, digits);
    if (text.substr(at, cmd_key.size()) != cmd_key) return std::nullopt;
    at += cmd_key.size();
    const std::size_t name = at;
    for (; at < text.size() && text[at] != '"'; ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    }
    if (at == text.size()) return std::nullopt;
    out.command = text.substr(name, at - name);
    ++at;
    if (at == text.size() - 1) return out;
    if (text.substr(at, args_key.size()) != args_key) return std::nullopt;
    at += args_key.size();
    out.args = text.substr(at, text.size() - 1 - at);
    return out;
}

}  // namespace

void Bridge::Impl::handle_frame(const std::shared_ptr<WsSession>& s, std::string_view text) {
    if (auto plain = plain_invoke(text)) {
        Json args = Json::object();
        bool read = true;
        if (plain->args && *plain->args != "{}") {
            args = Json::parse(*plain->args, nullptr, false);
            read = args.is_object() || args.is_null();
            if (args.is_null()) args = Json::object();
        }
        if (read) {
            return invoke(s, Replier{s, std::string(plain->id)}, std::string(plain->command),
                          std::move(args));
        }
    }
    // A message the page could not have meant still gets an answer, so nothing waits for
    // ever; the connection stays open.
    auto read = bridge_message::read(text);
    if (!read) {
        const Replier refused{s, std::move(read.error().id)};
        refused(std::unexpected(Json(std::move(read.error().why))));
        return;
    }
    Json& msg = *read;
    const Replier reply{s, (msg.is_object() && msg.contains("id") ? msg["id"] : Json())
                               .dump(-1, ' ', false, Json::error_handler_t::replace)};
    const auto refuse = [&](std::string why) { reply(std::unexpected(Json(std::move(why)))); };
    if (!msg.is_object()) return refuse("message must be an object");
    const auto kind = text_field(msg, "t", "");
    if (!kind) return refuse("message kind must be a text");
    if (*kind == "drop") {
        auto ch = msg.find("channel");
        if (ch == msg.end() || !ch->is_number_unsigned())
            return refuse("channel must be a channel id");
        std::shared_ptr<ChannelState> c;
        {
            std::lock_guard lock(s->mutex);
            auto it = s->channels.find(ch->get<std::uint64_t>());
            if (it == s->channels.end()) return;
            c = it->second;
            s->channels.erase(it);
        }
        c->drop();
        return;
    }
    if (*kind != "invoke") return refuse(fmt::format("unknown message kind \"{}\"", *kind));
    const auto command = text_field(msg, "cmd", "");
    if (!command) return refuse("cmd must be a text");
    auto args = msg.find("args");
    if (args != msg.end() && !args->is_object() && !args->is_null())
        return refuse("args must be an object");
    invoke(s, reply, *command,
           args != msg.end() && args->is_object() ? std::move(*args) : Json::object());
}

void Bridge::Impl::invoke(const std::shared_ptr<WsSession>& s, const Replier& reply,
                          std::string command, Json args) {
    // Named, so the empty arguments it would make first are never made.
    Invocation inv{.command = std::move(command),
                   .args = std::move(args),
                   .window = s->label,
                   .webview = s->label,
                   .text_answer = true};

    auto decision = options.policy ? options.policy->check(inv.command, inv.window, inv.webview)
                                   : permissions::Decision{permissions::Allowed{}};
    if (auto* refused = std::get_if<permissions::Refused>(&decision)) {
        reply(std::unexpected(Json(refused->message)));
        return;
    }
    inv.scopes = std::move(std::get<permissions::Allowed>(decision).scopes);

    // Event listening belongs to the page's connection, so the bridge keeps it.
    if (inv.command == "plugin:event|listen" || inv.command == "plugin:event|unlisten") {
        const std::string event = text_field(inv.args, "event", "").value_or("");
        if (event.empty()) {
            reply(std::unexpected(Json("missing event name")));
            return;
        }
        {
            std::lock_guard lock(s->mutex);
            if (inv.command.ends_with("|listen")) {
                s->listening.insert(event);
            } else {
                s->listening.erase(event);
            }
        }
        reply(Json());
        return;
    }

    for (auto& [name, value] : inv.args.items()) {
        if (!value.is_object() || !value.contains("__channel__") ||
            !value["__channel__"].is_number_unsigned()) {
            continue;
        }
        auto state = std::make_shared<ChannelState>();
        state->channel_id = value["__channel__"].get<std::uint64_t>();
        state->session = s;
        {
            std::lock_guard lock(s->mutex);
            if (s->closed) {
                state->is_dropped = true;
            } else {
                s->channels[state->channel_id] = state;
            }
        }
        inv.channels.emplace(name, Channel(state));
    }

    // A call whose last answer was large waits for its turn in a task below.
    if (options.answer && !s->expects_large(inv.command)) {
        // One pointer, so the maker itself is made without an allocation.
        struct Pending {
            const Replier& reply;
            const std::string& command;
            std::optional<PlacedReply> placed;
        } pending{reply, inv.command, std::nullopt};
        const Options::ReplyMaker make_reply =
            [p = &pending]() -> std::function<void(InvokeResult)> {
            if (!p->placed) {
                p->placed.emplace(std::make_shared<const PlacedReply::Call>(
                    PlacedReply::Call{p->reply, p->command}));
            }
            return *p->placed;
        };
        try {
            if (options.answer(inv, make_reply)) return;
        } catch (const std::exception& e) {
            // Thrown before any reply was made, the answer is small and goes out as it is.
            if (pending.placed) {
                (*pending.placed)(std::unexpected(Json(e.what())));
            } else {
                reply(std::unexpected(Json(e.what())));
            }
            return;
        }
    }
    if (!options.dispatch) {
        reply(std::unexpected(Json(fmt::format("command {} not found", inv.command))));
        return;
    }
    // Started here, on the page loop: a command that does not wait answers within this
    // turn, and one that waits gives the loop back to the page at its first wait.
    auto dispatch = options.dispatch;
    asio::co_spawn(
        s->ws.get_executor(),
        [dispatch, inv = std::move(inv), reply]() mutable -> asio::awaitable<void> {
            // A command that never waits would cost the page loop one more turn for each call.
            co_await base::resume_in_place();
            WsSession& page = *reply.session;
            const std::string command = inv.command;
            const bool large = page.expects_large(command);
            if (large) {
                if (!co_await page.wait_for_room()) co_return;
                ++page.large_running;
            }
            InvokeResult r;
            try {
                r = co_await dispatch(std::move(inv));
            } catch (const std::exception& e) {
                r = std::unexpected(Json(e.what()));
            }
            page.note_answer(command, reply(r));
            if (large) {
                --page.large_running;
                page.room.cancel();
            }
        },
        asio::detached);
}

void Bridge::release_idle_memory() {
    platform::code_pages::release();
    platform::heap::trim();
}

base::Result<std::unique_ptr<Bridge>> Bridge::start(asio::any_io_executor executor,
                                                    Options options) {
    if (options.assets == nullptr) return base::fail("the bridge needs an asset table");
    auto impl = std::make_shared<Impl>(executor, std::move(options));
    beast::error_code ec;
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), impl->options.port);
    impl->acceptor.open(ep.protocol(), ec);
    if (!ec) platform::descriptors::close_on_exec(impl->acceptor.native_handle());
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(ep, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return base::fail(base::Error("cannot listen on 127.0.0.1", ec));
    impl->port = impl->acceptor.local_endpoint().port();
    impl->host = fmt::format("127.0.0.1:{}", impl->port);
    impl->origin = "http://" + impl->host;
    asio::co_spawn(impl->acceptor.get_executor(), impl->accept_loop(), asio::detached);
    asio::co_spawn(impl->acceptor.get_executor(), utils::conn::sweep_loop(impl->connections),
                   asio::detached);
    return std::unique_ptr<Bridge>(new Bridge(impl));
}

Bridge::~Bridge() {
    stop();
}

const std::string& Bridge::origin() const {
    return impl_->origin;
}
std::uint16_t Bridge::port() const {
    return impl_->port;
}

std::string Bridge::register_window(const std::string& label) {
    std::string token = random_token();
    std::lock_guard lock(impl_->mutex);
    impl_->tokens[label] = token;
    return token;
}

void Bridge::unregister_window(const std::string& label) {
    std::lock_guard lock(impl_->mutex);
    impl_->tokens.erase(label);
}

std::optional<std::string> Bridge::start_url(const std::string& label,
                                             std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->tokens.find(label);
    if (it == impl_->tokens.end()) return std::nullopt;
    return fmt::format("{}{}?token={}", impl_->origin, path, it->second);
}

void Bridge::emit(std::string_view target, std::string_view event, const Json& payload) {
    std::vector<std::shared_ptr<WsSession>> to;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& w : impl_->sessions) {
            auto s = w.lock();
            if (!s || (!target.empty() && s->label != target)) continue;
            std::lock_guard slock(s->mutex);
            if (s->listening.contains(event)) to.push_back(std::move(s));
        }
    }
    if (to.empty()) return;
    const std::string frame = Json{{"t", "event"}, {"event", event}, {"payload", payload}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
    for (auto& s : to) s->send(frame, true);
}

void Bridge::stop() {
    auto impl = impl_;
    std::vector<std::shared_ptr<WsSession>> sessions;
    {
        std::lock_guard lock(impl->mutex);
        if (impl->stopped) return;
        impl->stopped = true;
        for (auto& w : impl->sessions) {
            if (auto s = w.lock()) sessions.push_back(std::move(s));
        }
    }
    asio::post(impl->acceptor.get_executor(), [impl] {
        beast::error_code ec;
        impl->acceptor.close(ec);
    });
    impl->connections->close_all();
    for (auto& s : sessions) {
        asio::post(s->ws.get_executor(), [s] {
            beast::error_code ec;
            beast::get_lowest_layer(s->ws).shutdown(tcp::socket::shutdown_both, ec);
            beast::get_lowest_layer(s->ws).close(ec);
            s->finish();
            s->wake_reader();
        });
    }
    sessions.clear();
    std::vector<std::shared_ptr<PageLoop>> loops;
    {
        std::lock_guard lock(impl->mutex);
        loops.swap(impl->loops);
    }
    // The closes above run first; what the pages left waiting goes with their loops.
    for (auto& l : loops) l->stop();
}

}  // namespace shell
