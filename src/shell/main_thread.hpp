// Work that must run where the toolkit lives: on the main thread. The caller awaits the
// outcome on its own executor.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "shell/app.hpp"

namespace shell {

// True on the thread that runs the main loop, while it runs.
bool is_main_thread();

// Starts `start` on the main thread with a one-shot `done`; the awaiting caller resumes
// with the value given to `done`, which may come later (a dialog's answer).
template <class T>
boost::asio::awaitable<T> on_main_async(std::function<void(std::function<void(T)>)> start) {
    namespace asio = boost::asio;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
        [start = std::move(start)](auto completion) mutable {
            using Completion = decltype(completion);
            auto held = std::make_shared<std::optional<Completion>>(std::move(completion));
            App::run_on_main([start = std::move(start), held]() mutable {
                start([held](T value) {
                    if (!*held) return;
                    auto c = std::move(**held);
                    held->reset();
                    auto ex = asio::get_associated_executor(c);
                    asio::dispatch(ex, [c = std::move(c), v = std::move(value)]() mutable {
                        c(std::move(v));
                    });
                });
            });
        },
        asio::use_awaitable);
}

// The same for work that answers at once.
template <class T>
boost::asio::awaitable<T> on_main(std::function<T()> fn) {
    return on_main_async<T>([fn = std::move(fn)](std::function<void(T)> done) { done(fn()); });
}

}  // namespace shell
