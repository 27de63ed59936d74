// Automatic backups: local archives made on a schedule and after saves of the global
// "Merge" and "Script" items, at least a minute apart, keeping the 20 newest automatic ones.
// All time goes through the injectable clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/runtime.hpp"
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

inline constexpr std::size_t kKeptAutoBackups = 20;
inline constexpr std::int64_t kMinSpacingSeconds = 60;

AutoBackupSettings settings_from_pelmar(const config::pelmar::IPelmar& settings);

struct BackupShared;

// The application's automatic backups over its archiver: the published settings, the
// schedule loop (started at most once per instance) and the spacing of the runs, whose
// tasks run on `runtime`.
class AutoBackups {
  public:
    AutoBackups(Archiver& archiver, base::Runtime& runtime);
    // Ends the schedule loop (see stop).
    ~AutoBackups();
    AutoBackups(const AutoBackups&) = delete;
    AutoBackups& operator=(const AutoBackups&) = delete;

    // Publishes (restarting a running countdown) and starts the schedule loop when the
    // schedule is on; true when this call started the loop.
    bool publish(AutoBackupSettings settings);
    // Starts one backup for the trigger as a detached task.
    void spawn_once_backup(AutoBackupTrigger trigger);
    // One backup now, unless the trigger is switched off or the last one is under a minute
    // old. The run holds the shared state, not the object.
    boost::asio::awaitable<base::Status> run_backup(AutoBackupTrigger trigger);
    // Ends the schedule loop, waiting up to `limit` for it to notice: called while the
    // runtime still runs it. Later calls do nothing.
    void stop(std::chrono::milliseconds limit);

  private:
    base::Runtime& runtime_;
    // Shared with the loop and the detached runs, which may outlive a call.
    std::shared_ptr<BackupShared> shared_;
};

// "name-auto-word.ext" (the word before the last extension).
std::string auto_backup_file_name(std::string_view name, std::string_view word);
boost::asio::awaitable<base::Status> cleanup_old_auto_backups();

}  // namespace core::auto_backup
