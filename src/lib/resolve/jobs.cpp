#include "lib/resolve/jobs.hpp"

#include <functional>

#include "base/runtime.hpp"
#include "core/tray.hpp"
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
    const auto icon = core::tray::builtin_icon(core::tray::IconKind::Common);
    if (auto st = utils::help::register_url_scheme(icon); !st)
        TLOG_ERROR(Setup, "[{}] {}", logging::LogCategory::Setup, st.error().message());
}

void spawn_scheme_registration(const server::InstanceServer& server) {
    base::runtime().spawn(on_blocking_pool(register_scheme_job));
    base::runtime().spawn(on_blocking_pool([&server] { server.check_embedded_server_reserved(); }));
}

}  // namespace app_lib::resolve
