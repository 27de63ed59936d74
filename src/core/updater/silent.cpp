// The silent daily cycle and the install-update command.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "core/updater.hpp"
#include "core/updater/internal.hpp"
#include "logging/log.hpp"

namespace core::updater {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view kBreakingMarker = "break change";

boost::asio::awaitable<bool> auto_check_on(config::config::Config& config) {
    auto s = (co_await config.pelmar()).latest();
    co_return s->auto_check_update.value_or(true);
}

// Full Unicode lower-casing is not needed to find an ASCII marker: only ASCII letters
// can fold onto it.
bool announces_breaking_change(const std::optional<std::string>& notes) {
    return notes && base::text::ascii_lower(*notes).find(kBreakingMarker) != std::string::npos;
}

struct Downloaded {
    std::optional<base::Result<std::string>> result;  // none: cancelled
};

boost::asio::awaitable<Downloaded> download_or_cancel(Updater& updater, const UpdateRecord& update,
                                                      const CancellationToken& token,
                                                      ProgressObserver observer) {
    auto raced =
        co_await (updater.download_update_bytes(update, std::move(observer)) || token.cancelled());
    if (raced.index() == 1) co_return Downloaded{};
    co_return Downloaded{std::move(std::get<0>(raced))};
}

}  // namespace

boost::asio::awaitable<base::Status> Updater::silent_update_cycle() {
    UpdateControl& control = control_;
    CancellationToken token;
    {
        std::lock_guard lock(control.silent_mutex);
        control.silent_token = token;
    }
    if (!co_await auto_check_on(config_)) {
        TLOG_DEBUG(System, "Silent update skipped: auto_check_update is false");
        co_return base::Status{};
    }
    if (control.update_pending) {
        TLOG_DEBUG(System, "Silent update skipped: update already pending");
        co_return base::Status{};
    }
    TLOG_INFO(System, "Silent updater: checking for updates...");
    std::vector<std::string> no_args;
    auto checked = co_await check(std::move(no_args));
    if (!checked) {
        TLOG_WARN(System, "Silent updater: check failed: {}", checked.error().message());
        co_return base::fail(std::move(checked.error()));
    }
    if (!*checked) {
        TLOG_INFO(System, "Silent updater: no update available");
        co_return base::Status{};
    }
    const UpdateRecord update = std::move(**checked);
    const std::string version = update.version;
    TLOG_INFO(System, "Silent updater: update available: v{}", version);

    if (announces_breaking_change(update.body)) {
        TLOG_INFO(System, "Silent updater: breaking change detected in v{}, notifying frontend",
                  version);
        ::config::announce::notice_message(
            "info",
            fmt::format("New version v{} contains breaking changes. Please update manually.",
                        version));
        co_return base::Status{};
    }

    if (read_update_cache(update)) {
        TLOG_INFO(System, "Silent updater: v{} already cached", version);
    } else {
        TLOG_INFO(System, "Silent updater: downloading v{}...", version);
        auto got = co_await download_or_cancel(*this, update, token, {});
        if (!got.result) {
            TLOG_INFO(System, "Silent updater: download cancelled");
            co_return base::Status{};
        }
        if (!*got.result) co_return base::fail(std::move(got.result->error()));
        TLOG_INFO(System, "Silent updater: download complete");
        if (auto stored = write_update_cache(**got.result, version); !stored) co_return stored;
    }

    auto guard = co_await config_.lock_update();
    if (!token.is_cancelled() && co_await auto_check_on(config_)) {
        control.update_pending = true;
        TLOG_INFO(System, "Silent updater: v{} ready for startup install on next launch", version);
    } else {
        TLOG_INFO(System, "Silent updater: auto check was disabled, discarding v{}", version);
        delete_update_cache();
    }
    co_return base::Status{};
}

boost::asio::awaitable<void> Updater::silent_updater_task() {
    {
        std::lock_guard lock(loops_mutex_);
        ++loops_;
    }
    struct Ended {
        Updater& u;
        ~Ended() {
            std::lock_guard lock(u.loops_mutex_);
            --u.loops_;
            u.loops_ended_.notify_all();
        }
    } ended{*this};
    if (stopping_.is_cancelled()) co_return;
    TLOG_INFO(System, "Silent updater: background task started");
    // A stop ends the waits between the cycles; a cycle under way runs to its end.
    auto first = co_await (base::sleep_for(kSilentFirstDelay) || stopping_.cancelled());
    if (first.index() == 1) co_return;
    for (;;) {
        base::Status cycle;
        try {
            cycle = co_await silent_update_cycle();
        } catch (const std::exception& e) {
            cycle = base::fail(e.what());
        }
        if (!cycle) TLOG_WARN(System, "Silent updater: cycle error: {}", cycle.error().message());
        auto next = co_await (base::sleep_for(kSilentPeriod) || stopping_.cancelled());
        if (next.index() == 1) co_return;
    }
}

void Updater::start_silent_updater() {
    runtime_.spawn(silent_updater_task());
}

void Updater::stop(std::chrono::milliseconds limit) {
    stopping_.cancel();
    std::unique_lock lock(loops_mutex_);
    if (!loops_ended_.wait_for(lock, limit, [this] { return loops_ == 0; }))
        TLOG_WARN(System, "the silent updater did not end in time");
}

boost::asio::awaitable<base::Result<InstallUpdateOutcome>> Updater::download_and_install(
    std::string version, DownloadEventSink on_event) {
    UpdateControl& control = control_;
    CancellationToken token;
    {
        std::lock_guard lock(control.install_mutex);
        control.install_token = token;
    }
    auto release = [&control] {
        std::lock_guard lock(control.install_mutex);
        control.install_token.reset();
    };

    // The check and the download run under cancellation, the install does not.
    std::optional<UpdateRecord> update;
    std::optional<base::Result<std::string>> bytes;
    bool changed = false;
    auto checked_or_cancel =
        co_await (detail::detach_task(runtime_, check_for_update()) || token.cancelled());
    if (checked_or_cancel.index() == 0) {
        auto& checked = std::get<0>(checked_or_cancel);
        if (!checked) {
            bytes = base::Result<std::string>(base::fail(std::move(checked.error())));
        } else if (!*checked || (*checked)->version != version) {
            changed = true;
        } else {
            update = std::move(**checked);
            if (auto cached = read_update_cache(*update)) {
                bytes = std::move(*cached);
            } else {
                ProgressObserver observer =
                    [on_event](std::size_t chunk, std::optional<std::uint64_t> total, bool first) {
                        if (!on_event) return;
                        if (first) on_event(DownloadEvent{DownloadEvent::Kind::Started, total, 0});
                        on_event(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, chunk});
                    };
                auto got = co_await download_or_cancel(*this, *update, token, std::move(observer));
                if (got.result) {
                    if (*got.result && on_event)
                        on_event(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
                    bytes = std::move(*got.result);
                }
            }
        }
    }
    release();
    if (token.is_cancelled()) {
        TLOG_INFO(System, "Update v{} cancelled", version);
        co_return InstallUpdateOutcome::Cancelled;
    }
    if (changed) co_return InstallUpdateOutcome::UpdateChanged;
    if (!bytes) co_return base::fail("the update download ended without a result");
    if (!*bytes) co_return base::fail(std::move(bytes->error()));

    TLOG_INFO(System, "Installing update v{}...", version);
    if (auto installed = co_await install_blocking(std::move(*update), std::move(**bytes));
        !installed)
        co_return base::fail(std::move(installed.error()));
    delete_update_cache();
    co_return InstallUpdateOutcome::Installed;
}

}  // namespace core::updater
