#include "config/hooks.hpp"

#include <mutex>

namespace config::hooks {

namespace {
std::mutex g_mutex;
Hooks g_hooks;

Hooks current() {
    std::lock_guard lock(g_mutex);
    return g_hooks;
}
}  // namespace

void install(Hooks hooks) {
    std::lock_guard lock(g_mutex);
    g_hooks = std::move(hooks);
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
