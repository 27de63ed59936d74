// Automatic backups: local archives made on a schedule and after saves of the global
// "Merge" and "Script" items, at least a minute apart, keeping the 20 newest automatic ones.
// All time goes through the injectable clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/seam.hpp"
#include "config/pelmar.hpp"

namespace core::auto_backup {

struct AutoBackupSettings {
    std::uint64_t interval_hours = 24;
    bool schedule_enabled = false;
    bool on_change = true;
    bool operator==(const AutoBackupSettings&) const = default;
};

enum class AutoBackupTrigger { Scheduled, GlobalMerge, GlobalScript };
std::string_view trigger_word(AutoBackupTrigger t);      // "scheduled", "merge", "script"
std::string_view trigger_log_name(AutoBackupTrigger t);  // "Scheduled", ...

// How an archive is made and stored in the backup directory (the local backup feature,
// installed by the application): answers the stored file name.
class Archiver {
  public:
    virtual ~Archiver() = default;
    virtual boost::asio::awaitable<base::Result<std::string>> create_named(
        std::function<std::string(const std::string&)> naming) = 0;
};
extern base::Seam<Archiver> archiver;

inline constexpr std::size_t kKeptAutoBackups = 20;
inline constexpr std::int64_t kMinSpacingSeconds = 60;

AutoBackupSettings settings_from_pelmar(const config::pelmar::IPelmar& settings);

// Reads the latest settings, publishes them (restarting a running countdown) and starts
// the schedule loop once per process when the schedule is on. `init` at start-up,
// `refresh_settings` after every committed settings patch.
boost::asio::awaitable<void> init();
boost::asio::awaitable<void> refresh_settings();
// The same from settings in hand; true when this call started the loop.
bool publish(AutoBackupSettings settings);
AutoBackupSettings published();

// Starts one backup for the trigger as a detached task.
void spawn_once_backup(AutoBackupTrigger trigger);
// One backup now, unless the trigger is switched off or the last one is under a minute old.
boost::asio::awaitable<base::Status> run_backup(AutoBackupTrigger trigger);
// "name-auto-word.ext" (the word before the last extension).
std::string auto_backup_file_name(std::string_view name, std::string_view word);
boost::asio::awaitable<base::Status> cleanup_old_auto_backups();

// Test access: forget the last backup time and the published settings. A running loop
// keeps running (it lives as long as the process).
void reset_for_tests();
// Test access: how many waits the schedule loop has begun.
std::uint64_t loop_waits_for_tests();

}  // namespace core::auto_backup
