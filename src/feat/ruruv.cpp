#include "feat/ruruv.hpp"

#include <mutex>
#include <utility>

#include "core/notify/handle.hpp"
#include "feat/window.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"
#include "lib/server.hpp"

// g++ 12 reports its own coroutine frame deallocation as mismatched (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace feat::ruruv {

namespace {

std::mutex g_mutex;
std::function<void()> g_requester;

}  // namespace

void set_restart_requester(std::function<void()> requester) {
    std::lock_guard lock(g_mutex);
    g_requester = std::move(requester);
}

boost::asio::awaitable<void> restart_app() {
    TLOG_DEBUG(System, "启动重启应用流程");
    const auto outcome = co_await feat::window::interactive_cleanup();
    if (!outcome.core_stopped) co_return;
    app_lib::server::shutdown_embedded_server();
    std::function<void()> requester;
    {
        std::lock_guard lock(g_mutex);
        requester = g_requester;
    }
    if (requester) requester();
    else core::notify::handle::Handle::app_handle().restart();
}

}  // namespace feat::ruruv
