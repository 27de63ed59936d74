#include "lib/resolve/jobs.hpp"

#include <functional>

#include "base/runtime.hpp"
#include "lib/server.hpp"
#include "logging/log.hpp"
#include "utils/help_scheme.hpp"

namespace app_lib::resolve {

namespace {

// A parameter, not a capture: the coroutine frame owns it.
boost::asio::awaitable<void> on_blocking_pool(std::function<void()> job) {
    co_await base::spawn_blocking(std::move(job));
}

}  // namespace

void register_scheme_job() {
    if (auto st = utils::help::register_url_scheme(); !st)
        TLOG_ERROR(Setup, "[{}] {}", logging::LogCategory::Setup, st.error().message());
}

void spawn_scheme_registration() {
    base::runtime().spawn(on_blocking_pool(register_scheme_job));
    base::runtime().spawn(on_blocking_pool(app_lib::server::check_embedded_server_reserved));
}

}  // namespace app_lib::resolve
