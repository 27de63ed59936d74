// A bounded queue for many senders and one receiver. Putting never blocks; the queue
// closes for senders when the receiver is gone and for the receiver when every sender is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane {

enum class PutResult { Ok, Full, Closed };

namespace detail {
template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_alive = true;
    bool receiver_waiting = false;  // lets a put skip the wake-up while the taker is busy
};
}  // namespace detail

template <class T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { release(); }

    // Moves from `msg` only when it was accepted.
    PutResult try_put(T& msg) {
        if (!s_) return PutResult::Closed;
        bool wake;
        {
            std::lock_guard lock(s_->mu);
            if (!s_->receiver_alive) return PutResult::Closed;
            if (s_->items.size() >= s_->capacity) return PutResult::Full;
            s_->items.push_back(std::move(msg));
            wake = s_->receiver_waiting;
        }
        if (wake) s_->cv.notify_one();
        return PutResult::Ok;
    }
    PutResult try_put(T&& msg) { return try_put(msg); }
    explicit operator bool() const { return s_ != nullptr; }

  private:
    void attach() {
        if (!s_) return;
        std::lock_guard lock(s_->mu);
        ++s_->senders;
    }
    void release() {
        if (!s_) return;
        bool last = false;
        {
            std::lock_guard lock(s_->mu);
            last = --s_->senders == 0;
        }
        if (last) s_->cv.notify_all();
        s_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        s_ = std::move(o.s_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits without limit; nothing when the queue is empty and no sender is left.
    std::optional<T> take() {
        std::unique_lock lock(s_->mu);
        s_->receiver_waiting = true;
        s_->cv.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
        s_->receiver_waiting = false;
        return pop(lock);
    }
    std::optional<T> try_take() {
        std::unique_lock lock(s_->mu);
        return pop(lock);
    }
    std::optional<T> take_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(s_->mu);
        s_->receiver_waiting = true;
        s_->cv.wait_until(lock, deadline, [&] { return !s_->items.empty() || s_->senders == 0; });
        s_->receiver_waiting = false;
        return pop(lock);
    }
    void close() {
        if (!s_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(s_->mu);
            s_->receiver_alive = false;
            dropped.swap(s_->items);
        }
        s_.reset();
    }

  private:
    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (s_->items.empty()) return std::nullopt;
        std::optional<T> v(std::move(s_->items.front()));
        s_->items.pop_front();
        return v;
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto s = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace corvane
