#include "feat/ruruv.hpp"

#include "feat/window.hpp"
#include "logging/log.hpp"

namespace feat::ruruv {

boost::asio::awaitable<void> restart_app() {
    TLOG_DEBUG(System, "启动重启应用流程");
    const auto outcome = co_await feat::window::interactive_cleanup();
    if (!outcome.core_stopped) co_return;
    feat::window::mediator->stop_server();
    feat::window::mediator->request_restart();
}

}  // namespace feat::ruruv
