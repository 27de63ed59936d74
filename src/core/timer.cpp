#include "core/timer.hpp"

#include <atomic>

#include "config/config.hpp"
#include "logging/log.hpp"

namespace core::timer {

namespace {
std::atomic<bool> g_initialized{false};
}  // namespace

boost::asio::awaitable<void> init() {
    if (g_initialized.exchange(true)) {
        TLOG_DEBUG(Timer, "Timer already initialized, skipping...");
        co_return;
    }
    co_await refresh();
    TLOG_INFO(Timer, "Timer initialization completed");
}

boost::asio::awaitable<void> refresh() {
    auto profiles = (co_await config::config::profiles()).latest();
    std::size_t count = 0;
    if (profiles->items) {
        for (const auto& item : *profiles->items) {
            if (item.option && item.option->update_interval.value_or(0) > 0) ++count;
        }
    }
    TLOG_DEBUG(Timer, "Refreshing timer tasks map, count: {}", count);
}

void reset_for_tests() {
    g_initialized.store(false);
}

}  // namespace core::timer
