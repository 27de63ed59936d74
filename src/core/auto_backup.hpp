// Automatic backups, as far as start-up needs them: the settings and the once-only start
// of the schedule loop. The backup itself belongs to the backup module, not built yet.
#pragma once

#include <cstdint>

#include "config/pelmar.hpp"

namespace core::auto_backup {

struct AutoBackupSettings {
    std::uint64_t interval_hours = 24;
    bool schedule_enabled = false;
    bool on_change = true;
    bool operator==(const AutoBackupSettings&) const = default;
};

AutoBackupSettings settings_from_pelmar(const config::pelmar::IPelmar& settings);
// Publishes the settings; starts the loop once per process when the schedule is on.
// True when this call started it.
bool start_schedule_loop(AutoBackupSettings settings);
AutoBackupSettings published();

void reset_for_tests();

}  // namespace core::auto_backup
