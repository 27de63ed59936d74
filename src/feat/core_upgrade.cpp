// The upgrade run: one transaction over the managed core's directory, under a lock of its
// own.
#include "feat/core_upgrade.hpp"

#include <unistd.h>

#include <optional>

#include <fmt/format.h>

#include "base/async_mutex.hpp"
#include "base/runtime.hpp"
#include "config/announce.hpp"
#include "core/manager/env.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/runstate/state.hpp"
#include "core/service/actions.hpp"
#include "logging/log.hpp"

namespace feat::core_upgrade {

namespace {

using core::manager::RunningMode;

enum class ServiceStep { None, Reinstalled, Rejected };

bool core_file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

boost::asio::awaitable<base::Status> ServiceActions::install_service_blocking(fs::path core) {
    auto job = [core = std::move(core)] {
        return core::service::install_service_with_core(core.string());
    };
    co_return co_await base::spawn_blocking(std::move(job));
}

CoreUpgrade::CoreUpgrade(core::manager::CoreManager& manager, ServiceInstaller& installer,
                         ReleaseSettings release)
    : manager_(manager), installer_(installer), release_(std::move(release)) {}

boost::asio::awaitable<base::Result<CoreUpgradeReport>> CoreUpgrade::upgrade(bool force) {
    auto guard = co_await lock_.lock();

    const std::string core = manager_.core_name();
    const bool alpha = core.ends_with("-alpha");
    auto managed_path = core_exe_path(manager_.configuration().core_dir(), core);
    if (!managed_path) co_return base::fail(std::move(managed_path.error()));
    const fs::path managed = *managed_path;

    std::string installed;
    if (auto probed = co_await probe_core_version(managed); probed) {
        installed = std::move(*probed);
    } else {
        TLOG_WARN(Core, "core upgrade: unreadable installed core: {}", probed.error().chained());
    }

    auto latest_found = co_await resolve_latest_version(release_, alpha);
    if (!latest_found) co_return base::fail(std::move(latest_found.error()));
    const auto [latest, route] = *latest_found;
    TLOG_DEBUG(Core, "core upgrade: latest version resolved via {}", route_name(route));
    if (!force && installed == latest) co_return CoreUpgradeReport{false};

    const std::string url = core_package_url(release_, alpha, latest);
    auto package = co_await download_core_package(release_, url, route);
    if (!package) co_return base::fail(std::move(package.error()));
    if (auto v = co_await verify_core_package(release_, alpha, latest, *package, route); !v)
        co_return base::fail(std::move(v.error()));
    auto staged = co_await unpack_core_package(release_, managed, std::move(*package), latest);
    if (!staged) co_return base::fail(std::move(staged.error()));

    const fs::path rollback = rollback_path(managed);
    remove_quietly(rollback);
    bool rollback_made = false;
    if (!installed.empty()) rollback_made = ::link(managed.c_str(), rollback.c_str()) == 0;

    const RunningMode mode_before = manager_.run_state().running_mode();
    ServiceStep step = ServiceStep::None;
    std::optional<base::Error> failure;
    if (auto published = publish_staged_core(std::move(*staged), managed); !published) {
        failure = std::move(published.error());
    } else {
        if (mode_before == RunningMode::Service) {
            auto accepted = co_await installer_.install_service_blocking(managed);
            if (!accepted) {
                step = ServiceStep::Rejected;
                failure = base::Error("core replaced but not accepted by the service",
                                      std::move(accepted.error()));
            } else {
                step = ServiceStep::Reinstalled;
            }
        }
        if (!failure) {
            if (auto restarted = co_await core::manager::lifecycle::restart_core(manager_);
                !restarted)
                failure = base::Error("core replaced but failed to restart",
                                      std::move(restarted.error()));
        }
    }

    if (!failure) {
        remove_quietly(rollback);
        remove_quietly(moved_aside_path(managed));
        guard.unlock();
        ::config::announce::queue_refresh(::config::announce::RefreshKind::RuruvConfig);
        co_return CoreUpgradeReport{true};
    }

    const RunningMode mode_after = manager_.run_state().running_mode();
    if (rollback_made && (mode_after == RunningMode::NotRunning || step == ServiceStep::Rejected ||
                          !core_file_exists(managed))) {
        std::error_code ec;
        fs::rename(rollback, managed, ec);
        if (ec) {
            // The rollback copy may now be the only copy of the previous core: it stays.
            TLOG_ERROR(Core, "core upgrade: could not put back {} from {}: {}", installed,
                       rollback.string(), ec.message());
            co_return base::fail(std::move(*failure));
        }
        TLOG_WARN(Core, "core upgrade: rolled back to {}", installed);
        if (step == ServiceStep::Reinstalled) {
            if (auto s = co_await installer_.install_service_blocking(managed); !s)
                TLOG_WARN(Core, "core upgrade: could not restore the service copy: {}",
                          s.error().chained());
        }
        if (mode_after == RunningMode::NotRunning)
            (void)co_await core::manager::lifecycle::restart_core(manager_);
    }
    remove_quietly(rollback);
    if (rollback_made) remove_quietly(moved_aside_path(managed));
    co_return base::fail(std::move(*failure));
}

}  // namespace feat::core_upgrade
