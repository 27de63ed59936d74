#include "core/auto_backup.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "logging/log.hpp"

namespace core::auto_backup {

namespace {
std::mutex g_mutex;
AutoBackupSettings g_settings;
std::atomic<bool> g_started{false};
}  // namespace

AutoBackupSettings settings_from_pelmar(const config::pelmar::IPelmar& s) {
    AutoBackupSettings out;
    out.interval_hours =
        std::clamp<std::uint64_t>(s.auto_backup_interval_hours.value_or(24), 1, 168);
    out.schedule_enabled = s.enable_auto_backup_schedule.value_or(false);
    out.on_change = s.auto_backup_on_change.value_or(true);
    return out;
}

bool start_schedule_loop(AutoBackupSettings settings) {
    {
        std::lock_guard lock(g_mutex);
        g_settings = settings;
    }
    if (!settings.schedule_enabled) return false;
    if (g_started.exchange(true)) return false;
    TLOG_INFO(Backup, "Auto backup schedule armed every {} hours", settings.interval_hours);
    return true;
}

AutoBackupSettings published() {
    std::lock_guard lock(g_mutex);
    return g_settings;
}

void reset_for_tests() {
    std::lock_guard lock(g_mutex);
    g_settings = {};
    g_started.store(false);
}

}  // namespace core::auto_backup
