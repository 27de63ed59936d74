// Running an awaited operation as a task of its own on a strand, for a caller whose
// time-limited wait (whose branches Asio runs as separate tasks) must not run it beside
// itself on several workers.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base {

// Runs `op` on `strand` and waits for it, passing a cancellation of the caller on. Asio's
// own forwarding (co_spawn with use_awaitable) posts a pointer into a handler the caller's
// slot owns; when the operation finishes before that post runs, the handler is gone and the
// emit touches freed memory. Here the signal is shared by every pending emit, and an emit
// that arrives after `op` finished is dropped.
template <class T, class Strand>
boost::asio::awaitable<T> on_strand(Strand strand, boost::asio::awaitable<T> op) {
    namespace asio = boost::asio;
    struct Shared {
        asio::cancellation_signal signal;
        bool finished = false;  // on the strand only
    };
    auto shared = std::make_shared<Shared>();
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot outer = state.slot();
    if (outer.is_connected()) {
        outer.assign([shared, strand](asio::cancellation_type type) {
            asio::dispatch(strand, [shared, type] {
                if (!shared->finished) shared->signal.emit(type);
            });
        });
    }
    struct Detach {
        asio::cancellation_slot slot;
        ~Detach() {
            if (slot.is_connected()) slot.clear();
        }
    } detach{outer};
    auto run = [](std::shared_ptr<Shared> shared, asio::awaitable<T> op) -> asio::awaitable<T> {
        struct Finish {
            Shared& s;
            ~Finish() { s.finished = true; }
        } finish{*shared};
        co_return co_await std::move(op);
    };
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    auto task = run(shared, std::move(op));
    auto token = asio::bind_cancellation_slot(shared->signal.slot(), asio::use_awaitable);
    co_return co_await asio::co_spawn(strand, std::move(task), token);
}

// Whether `ex` runs what is handed to it one at a time.
inline bool is_strand(const boost::asio::any_io_executor& ex) {
    namespace asio = boost::asio;
    return ex.target<asio::strand<asio::any_io_executor>>() != nullptr ||
           ex.target<asio::strand<asio::io_context::executor_type>>() != nullptr;
}

// Runs `op` where its separate tasks cannot run beside each other: on the caller's executor
// when that is a strand already, else on a new strand of it. A strand within a strand would
// cost a hand-over between the workers at each step, for nothing.
template <class T>
boost::asio::awaitable<T> serialized(boost::asio::awaitable<T> op) {
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    if (is_strand(ex)) co_return co_await std::move(op);
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    auto task = on_strand(asio::make_strand(ex), std::move(op));
    co_return co_await std::move(task);
}

}  // namespace base
