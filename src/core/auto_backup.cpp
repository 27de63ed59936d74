#include "core/auto_backup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async_mutex.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "base/wait_queue.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace core::auto_backup {

namespace fs = std::filesystem;

namespace {

// A single-value channel: publishing replaces the value and wakes every waiting receiver,
// also when the value did not change.
class SettingsChannel {
  public:
    struct Receiver {
        std::uint64_t seen = 0;
    };

    void publish(AutoBackupSettings value) {
        queue_.under_lock([&] {
            value_ = value;
            ++version_;
        });
        bool more = true;
        while (more) queue_.wake_one([&] { more = false; });
    }
    AutoBackupSettings value() const {
        return queue_.under_lock([&] { return value_; });
    }
    Receiver subscribe() const {
        return Receiver{queue_.under_lock([&] { return version_; })};
    }
    // Completes once the version differs from the receiver's, and marks it seen.
    boost::asio::awaitable<void> changed(Receiver& r) {
        for (;;) {
            co_await queue_.async_wait([&] { return version_ != r.seen; },
                                       boost::asio::use_awaitable);
            const std::uint64_t now = queue_.under_lock([&] { return version_; });
            if (now != r.seen) {
                r.seen = now;
                co_return;
            }
        }
    }

  private:
    mutable base::WaitQueue queue_;
    AutoBackupSettings value_{};  // guarded by the queue's lock
    std::uint64_t version_ = 0;
};

std::int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(base::wall_now().time_since_epoch()).count();
}

// The spacing rule: a backup less than a minute after the last one (or with the clock
// gone back) is held back.
bool held_back(std::int64_t last) {
    if (last == 0) return false;
    std::int64_t diff = 0;
    if (__builtin_sub_overflow(unix_now(), last, &diff))
        diff = last > 0 ? std::numeric_limits<std::int64_t>::min()
                        : std::numeric_limits<std::int64_t>::max();
    return diff < kMinSpacingSeconds;
}

bool enabled_for(const AutoBackupSettings& s, AutoBackupTrigger t) {
    return t == AutoBackupTrigger::Scheduled ? s.schedule_enabled : s.on_change;
}

struct Kept {
    fs::path path;
    std::int64_t seconds = 0;
};

}  // namespace

struct BackupShared {
    explicit BackupShared(Archiver& a) : archiver(a) {}
    Archiver& archiver;
    SettingsChannel channel;
    base::AsyncMutex run_lock;
    std::atomic<std::int64_t> last_backup{0};
    std::atomic<bool> loop_started{false};
    std::atomic<bool> stopping{false};
    std::promise<void> loop_ended;
};

namespace {

boost::asio::awaitable<base::Status> run_backup_on(std::shared_ptr<BackupShared> m,
                                                   AutoBackupTrigger trigger) {
    if (m->stopping.load()) co_return base::Status{};
    if (!enabled_for(m->channel.value(), trigger)) co_return base::Status{};
    if (held_back(m->last_backup.load(std::memory_order_relaxed))) co_return base::Status{};
    auto locking = m->run_lock.lock();
    auto guard = co_await std::move(locking);
    if (held_back(m->last_backup.load(std::memory_order_relaxed))) co_return base::Status{};

    const std::string word(trigger_word(trigger));
    auto naming = [word](const std::string& name) { return auto_backup_file_name(name, word); };
    auto create = m->archiver.create_named(naming);
    auto stored = co_await std::move(create);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    m->last_backup.store(unix_now(), std::memory_order_relaxed);

    auto cleanup = cleanup_old_auto_backups();
    if (auto cleaned = co_await std::move(cleanup); !cleaned)
        TLOG_WARN(Backup, "Failed to cleanup old auto backups: {:?}", cleaned.error().chained());
    TLOG_INFO(Backup, "Auto backup created ({}): {}", trigger_log_name(trigger), *stored);
    co_return base::Status{};
}

boost::asio::awaitable<void> schedule_loop(std::shared_ptr<BackupShared> m,
                                           SettingsChannel::Receiver rx) {
    using namespace boost::asio::experimental::awaitable_operators;
    struct Ended {
        BackupShared& m;
        ~Ended() { m.loop_ended.set_value(); }
    } ended{*m};
    AutoBackupSettings settings = m->channel.value();
    while (!m->stopping.load()) {
        if (!settings.schedule_enabled) {
            co_await m->channel.changed(rx);
            settings = m->channel.value();
            continue;
        }
        const auto interval = std::chrono::hours(settings.interval_hours);
        auto first = co_await (m->channel.changed(rx) || base::sleep_for(interval));
        if (first.index() == 0) {
            settings = m->channel.value();
            continue;
        }
        auto run = run_backup_on(m, AutoBackupTrigger::Scheduled);
        if (auto done = co_await std::move(run); !done)
            TLOG_WARN(Backup, "Scheduled auto backup failed: {:?}", done.error().chained());
    }
}

boost::asio::awaitable<void> run_once_task(boost::asio::awaitable<base::Status> run,
                                           AutoBackupTrigger trigger) {
    if (auto done = co_await std::move(run); !done)
        TLOG_WARN(Backup, "Auto backup execution failed ({}): {:?}", trigger_log_name(trigger),
                  done.error().chained());
}

}  // namespace

std::string_view trigger_word(AutoBackupTrigger t) {
    switch (t) {
        case AutoBackupTrigger::Scheduled:
            return "scheduled";
        case AutoBackupTrigger::GlobalMerge:
            return "merge";
        case AutoBackupTrigger::GlobalScript:
            return "script";
    }
    return "scheduled";
}

std::string_view trigger_log_name(AutoBackupTrigger t) {
    switch (t) {
        case AutoBackupTrigger::Scheduled:
            return "Scheduled";
        case AutoBackupTrigger::GlobalMerge:
            return "GlobalMerge";
        case AutoBackupTrigger::GlobalScript:
            return "GlobalScript";
    }
    return "Scheduled";
}

AutoBackupSettings settings_from_pelmar(const config::pelmar::IPelmar& s) {
    AutoBackupSettings out;
    out.interval_hours =
        std::clamp<std::uint64_t>(s.auto_backup_interval_hours.value_or(24), 1, 168);
    out.schedule_enabled = s.enable_auto_backup_schedule.value_or(false);
    out.on_change = s.auto_backup_on_change.value_or(true);
    return out;
}

AutoBackups::AutoBackups(Archiver& archiver, base::Runtime& runtime)
    : runtime_(runtime), shared_(std::make_shared<BackupShared>(archiver)) {}

AutoBackups::~AutoBackups() {
    stop(std::chrono::seconds(3));
}

void AutoBackups::stop(std::chrono::milliseconds limit) {
    if (shared_->stopping.exchange(true) || !shared_->loop_started.load()) return;
    auto ended = shared_->loop_ended.get_future();
    // Any publish wakes the loop, which then sees the stop.
    shared_->channel.publish(shared_->channel.value());
    if (ended.wait_for(limit) != std::future_status::ready)
        TLOG_WARN(Backup, "the auto backup schedule did not end in time");
}

bool AutoBackups::publish(AutoBackupSettings settings) {
    auto& m = *shared_;
    m.channel.publish(settings);
    if (!settings.schedule_enabled || m.loop_started.exchange(true)) return false;
    runtime_.spawn(schedule_loop(shared_, m.channel.subscribe()));
    return true;
}

void AutoBackups::spawn_once_backup(AutoBackupTrigger trigger) {
    runtime_.spawn(run_once_task(run_backup(trigger), trigger));
}

boost::asio::awaitable<base::Status> AutoBackups::run_backup(AutoBackupTrigger trigger) {
    return run_backup_on(shared_, trigger);
}

std::string auto_backup_file_name(std::string_view name, std::string_view word) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return fmt::format("{}-auto-{}", name, word);
    return fmt::format("{}-auto-{}.{}", name.substr(0, dot), word, name.substr(dot + 1));
}

boost::asio::awaitable<base::Status> cleanup_old_auto_backups() {
    auto dir = utils::dirs::backup_dir();
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    auto gather = [d = *dir]() -> base::Result<std::vector<Kept>> {
        std::vector<Kept> kept;
        struct stat dir_st {};
        if (::stat(d.c_str(), &dir_st) != 0) return kept;
        std::error_code ec;
        fs::directory_iterator it(d, ec);
        if (ec) {
            TLOG_WARN(Backup, "Failed to read backup directory: {:?}", ec.message());
            return kept;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return base::fail(base::Error(ec.message(), ec));
            const fs::path path = it->path();
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const std::string name = path.filename().string();
            if (!base::utf8::is_valid(name) || name.find("-auto-") == std::string::npos) continue;
            kept.push_back(Kept{path, st.st_mtim.tv_sec > 0 ? st.st_mtim.tv_sec : 0});
        }
        if (ec) return base::fail(base::Error(ec.message(), ec));
        return kept;
    };
    auto gathering = base::spawn_blocking(std::move(gather));
    auto files = co_await std::move(gathering);
    if (!files) co_return std::unexpected(std::move(files.error()));
    if (files->size() <= kKeptAutoBackups) co_return base::Status{};
    std::stable_sort(files->begin(), files->end(),
                     [](const Kept& a, const Kept& b) { return a.seconds < b.seconds; });
    const std::size_t excess = files->size() - kKeptAutoBackups;
    for (std::size_t i = 0; i < excess; ++i) {
        auto remove = [p = (*files)[i].path]() -> std::error_code {
            std::error_code ec;
            fs::remove(p, ec);
            return ec;
        };
        auto removing = base::spawn_blocking(std::move(remove));
        if (auto ec = co_await std::move(removing); ec)
            TLOG_WARN(Backup, "Failed to remove auto backup {}: {:?}",
                      utils::dirs::display((*files)[i].path), ec.message());
    }
    co_return base::Status{};
}

}  // namespace core::auto_backup
