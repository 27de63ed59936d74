#include "config/hooks.hpp"

#include "base/guarded.hpp"

namespace config::hooks {

namespace {
base::Guarded<Hooks> g_hooks;

Hooks current() {
    return g_hooks.get();
}
}  // namespace

void install(Hooks hooks) {
    g_hooks.set(std::move(hooks));
}

void notice_message(std::string_view status, std::string message) {
    if (auto h = current(); h.notice_message) h.notice_message(status, std::move(message));
}

void queue_refresh(RefreshKind kind) {
    if (auto h = current(); h.queue_refresh) h.queue_refresh(kind);
}

boost::asio::awaitable<base::Status> update_tray_menu() {
    auto h = current();
    if (!h.update_tray_menu) co_return base::Status{};
    co_return co_await h.update_tray_menu();
}

}  // namespace config::hooks
