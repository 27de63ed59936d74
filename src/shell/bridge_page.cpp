#include "shell/bridge_page.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "logging/log.hpp"

namespace shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

PageLoop::PageLoop(std::size_t number) : context_(new Context(1)) {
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
PageLoop::~PageLoop() {
    stop();
    if (!abandoned_) delete context_;
}

void PageLoop::stop() {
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
}

void PageLoop::discard() {
    stop();
    if (!abandoned_) context_->shutdown();
}

WsSession::WsSession(std::shared_ptr<PageLoop> loop, tcp::socket socket, std::string label,
                     QueueBounds bounds, std::function<void()> gone)
    : loop(std::move(loop)),
      ws(std::move(socket)),
      label(std::move(label)),
      bounds(bounds),
      gone(std::move(gone)),
      caught_up(ws.get_executor(), asio::steady_timer::time_point::max()),
      room(ws.get_executor(), asio::steady_timer::time_point::max()) {}

asio::awaitable<bool> WsSession::wait_for_room() {
    while ((large_running > 0 || queued > large_answer_bytes()) && !closed_now()) {
        room.expires_at(asio::steady_timer::time_point::max());
        co_await room.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return !closed_now();
}

void WsSession::note_answer(std::string_view command, std::size_t bytes) {
    if (bytes >= large_answer_bytes()) {
        large_answers.emplace(command);
    } else if (auto it = large_answers.find(command); it != large_answers.end()) {
        large_answers.erase(it);
    }
}

void WsSession::send(std::string text, bool event) {
    on_loop([self = shared_from_this(), text = std::move(text), event]() mutable {
        if (event && self->event_waits(text)) return;
        self->enqueue(std::span<std::string>(&text, 1), event);
    });
}

void WsSession::send_parts(std::vector<std::string> parts) {
    if (parts.size() == 1) return send(std::move(parts.front()));
    on_loop(
        [self = shared_from_this(), parts = std::move(parts)]() mutable { self->enqueue(parts); });
}

void WsSession::send_bounded(std::vector<std::string> parts, std::uint64_t channel,
                             std::size_t bound) {
    on_loop([self = shared_from_this(), parts = std::move(parts), channel, bound]() mutable {
        self->enqueue_bounded(parts, channel, bound);
    });
}

void WsSession::enqueue_bounded(std::span<std::string> parts, std::uint64_t channel,
                                std::size_t bound) {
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

bool WsSession::drop_oldest_unsent(std::uint64_t channel) {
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

bool WsSession::event_waits(const std::string& frame) const {
    if (queued < bounds.pause_reading) return false;
    for (auto it = outq.begin() + (writing ? 1 : 0); it != outq.end(); ++it) {
        if (it->event && it->text.size() == frame.size() && it->text == frame) return true;
    }
    return false;
}

void WsSession::enqueue(std::span<std::string> texts, bool event) {
    if (closed_now()) return;
    if (outq.empty()) last_taken = base::steady_now();
    for (auto& t : texts) {
        queued += t.size();
        outq.push_back(Out{std::move(t), event});
    }
    after_enqueue();
}
void WsSession::after_enqueue() {
    if (queued > bounds.max_queued && base::steady_now() - last_taken >= bounds.stall_limit) {
        abandon();
        return;
    }
    if (!writing) write_next();
}

asio::awaitable<bool> WsSession::wait_until_caught_up() {
    while (queued > bounds.pause_reading && !closed_now()) {
        reading_paused = true;
        caught_up.expires_at(asio::steady_timer::time_point::max());
        co_await caught_up.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    reading_paused = false;
    co_return !closed_now();
}

void WsSession::abandon() {
    TLOG_WARN(Window, "closing the connection of window {}: {} bytes wait unread", label, queued);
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

void WsSession::write_next() {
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

void WsSession::finish() {
    std::map<std::uint64_t, std::shared_ptr<ChannelState>> chans;
    {
        std::lock_guard lock(mutex);
        closed = true;
        chans.swap(channels);
    }
    for (auto& [id, c] : chans) c->drop();
    room.cancel();
}

}  // namespace shell
