#include "core/service/actions.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "core/runstate/probe.hpp"
#include "i18n/i18n.hpp"
#include "logging/log.hpp"
#include "platform/elevation.hpp"
#include "platform/process_sidecar.hpp"
#include "service_ipc/scm.hpp"
#include "utils/dirs.hpp"

namespace core::service {

namespace fs = std::filesystem;
namespace ipc = tarnwick_service_ipc;
using runstate::ServiceReadinessKind;

namespace {

constexpr std::string_view kIpcUnavailable = "service IPC did not become available";

std::optional<PendingAction> privileged(const ServiceHealth& d) {
    switch (d.kind) {
        case ServiceHealthKind::InstallRequired:
            return PendingAction::Install;
        case ServiceHealthKind::UninstallRequired:
            return PendingAction::Uninstall;
        case ServiceHealthKind::ReinstallRequired:
            return PendingAction::Reinstall;
        case ServiceHealthKind::ForceReinstallRequired:
            return PendingAction::ForceReinstall;
        default:
            return std::nullopt;
    }
}

// The tools lie next to the service's program in the resources directory.
base::Result<fs::path> tool_path(std::string_view file) {
    auto service = utils::dirs::service_path();
    if (!service) return std::unexpected(service.error());
    return service->parent_path() / std::string(file);
}

// The service and its tools are outside programs this project does not ship: say which are
// missing and where they are looked for, before anything is launched.
base::Status require_tools(std::initializer_list<std::string_view> files) {
    auto service = utils::dirs::service_path();
    if (!service) return std::unexpected(service.error());
    const fs::path dir = service->parent_path();
    std::string missing;
    for (auto file : files) {
        std::error_code ec;
        if (fs::is_regular_file(dir / std::string(file), ec)) continue;
        if (!missing.empty()) missing += ", ";
        missing += file;
    }
    if (missing.empty()) return {};
    return base::failf(
        "the service programs are not installed: {} not found in {} (they are not part of "
        "this application; service mode needs {}, {} and {} there)",
        missing, dir.string(), utils::dirs::kServiceExecutable, kInstallerFile, kUninstallerFile);
}

base::Error installer_error(ipc::InstallerFailure failure) {
    if (failure.verification)
        return std::move(failure.error).with_tag(std::move(*failure.verification));
    return std::move(failure.error);
}

base::Status run_body(PendingAction action, const platform::sidecar::SearchDir& cores) {
    switch (action) {
        case PendingAction::Install:
            return install_service(cores);
        case PendingAction::Uninstall:
            return uninstall_service();
        case PendingAction::Reinstall:
            return reinstall_service(cores);
        case PendingAction::ForceReinstall:
            return force_reinstall_service(cores);
    }
    return {};
}

// The body on the blocking pool, so the runtime's workers go on meanwhile.
boost::asio::awaitable<base::Status> block_in_place_call(PendingAction action,
                                                         platform::sidecar::SearchDir cores) {
    // Named first: g++ 12 frees a capturing lambda built inside co_await wrongly.
    auto body = [action, cores = std::move(cores)] { return run_body(action, cores); };
    auto r = co_await base::spawn_blocking_caught(std::move(body));
    base::Status s = r ? std::move(*r) : base::fail(base::Error(r.error()));
    if (!s)
        co_return base::fail(
            std::move(s).error().context(fmt::format("{} failed", action_name(action))));
    co_return s;
}

std::vector<ipc::InstallerCore> bundled_cores(const platform::sidecar::SearchDir& dir) {
    std::vector<ipc::InstallerCore> cores;
    for (std::string_view name : ipc::scm::kCoreExecutables) {
        fs::path p = dir ? *dir / std::string(name) : fs::path(std::string(name));
        cores.push_back({std::string(name), p.string()});
    }
    return cores;
}

}  // namespace

std::string_view action_name(PendingAction action) {
    switch (action) {
        case PendingAction::Install:
            return "install service";
        case PendingAction::Uninstall:
            return "uninstall service";
        case PendingAction::Reinstall:
            return "reinstall service";
        case PendingAction::ForceReinstall:
            return "force reinstall service";
    }
    return "install service";
}

base::Status resolve_unprivileged_decision(const ServiceHealth& d) {
    switch (d.kind) {
        case ServiceHealthKind::Checking:
            return base::fail("service status is still being checked");
        case ServiceHealthKind::Ready:
            TLOG_INFO(Service, "服务就绪，直接启动");
            return {};
        case ServiceHealthKind::NotInstalled:
            TLOG_INFO(Service, "service is not installed; Sidecar is available");
            return {};
        case ServiceHealthKind::NeedsReinstall:
            return base::fail("service needs reinstall; explicit authorization is required");
        case ServiceHealthKind::SidecarAllowed:
            TLOG_INFO(Service, "Sidecar was explicitly allowed for this app session");
            return {};
        case ServiceHealthKind::Unavailable:
            TLOG_INFO(Service, "服务不可用: {}，将使用Sidecar模式", d.reason);
            return base::failf("服务不可用: {}", d.reason);
        default:
            return base::fail(
                "a requested action should have been handled as a privileged operation");
    }
}

boost::asio::awaitable<base::Status> wait_for_service_ipc(runstate::RunState& state) {
    logging::Span span("wait_for_service_ipc");
    auto waited = co_await runstate::wait_service_ready(state, kIpcWaitAttempts, kIpcWaitInterval);
    if (waited) {
        TLOG_DEBUG(Service, "wait_for_service_ipc outcome: ready");
        co_return base::Status{};
    }
    if (waited.error().rejected) {
        TLOG_DEBUG(Service, "wait_for_service_ipc outcome: rejected");
        co_return base::fail(base::Error(std::string(kIpcUnavailable), waited.error().error));
    }
    TLOG_DEBUG(Service, "wait_for_service_ipc outcome: unreachable");
    state.update_service_state({runstate::ServiceHealthKind::Unavailable,
                                fmt::format("{}: {:#}", kIpcUnavailable, waited.error().error)});
    co_return base::fail(base::Error(std::string(kIpcUnavailable), waited.error().error));
}

boost::asio::awaitable<base::Status> run_privileged_service_action(
    runstate::RunState& state, ServiceHealth decision, platform::sidecar::SearchDir cores) {
    auto op = state.begin_service_operation();
    if (!op) co_return base::fail(std::move(op).error());
    base::Status result;
    auto action = privileged(decision);
    if (!action) {
        state.apply_service_event(decision);
        result = resolve_unprivileged_decision(decision);
    } else {
        const bool sidecar_was_allowed = state.set_pending_action(*action);
        TLOG_INFO(Service, "running privileged service action {}", runstate::debug_name(*action));
        auto done = co_await block_in_place_call(*action, std::move(cores));
        if (done) {
            if (*action == PendingAction::Uninstall) {
                state.update_service_state({runstate::ServiceHealthKind::NotInstalled, {}});
            } else {
                result = co_await wait_for_service_ipc(state);
            }
        } else {
            co_await runstate::refresh_service_state(state);
            TLOG_WARN(Service,
                      "privileged service action {} did not complete ({:#}); service is {}",
                      runstate::debug_name(*action), done.error(),
                      runstate::debug_text(state.snapshot().service));
            result = std::move(done);
        }
        if (!result && sidecar_was_allowed && state.restore_sidecar_choice()) {
            TLOG_INFO(Service, "restored the Sidecar this session had already settled on");
        }
    }
    { auto end = std::move(*op); }
    if (!result) co_return result;
    if (auto t = co_await state.refresh_tray(); !t)
        TLOG_WARN(Service, "failed to refresh tray after service operation: {:#}", t.error());
    co_return base::Status{};
}

std::expected<void, ipc::InstallerFailure> run_service_installer(
    const std::vector<ipc::InstallerCore>& cores, bool core_only) {
    if (auto present = require_tools({utils::dirs::kServiceExecutable, kInstallerFile}); !present)
        return std::unexpected(ipc::InstallerFailure{present.error(), std::nullopt});
    auto installer = tool_path(kInstallerFile);
    if (!installer) return std::unexpected(ipc::InstallerFailure{installer.error(), std::nullopt});
    const std::string prompt = tarnwick_i18n::translate("service.adminInstallPrompt");
    return ipc::launch_installer(installer->string(), cores, core_only, std::nullopt, prompt,
                                 platform::elevation_launcher());
}

base::Status install_service(const platform::sidecar::SearchDir& cores) {
    auto r = run_service_installer(bundled_cores(cores), false);
    if (!r) return base::fail(installer_error(std::move(r).error()));
    return {};
}

base::Status reinstall_service(const platform::sidecar::SearchDir& cores) {
    TLOG_INFO(Service, "reinstall service");
    return install_service(cores);
}

base::Status force_reinstall_service(const platform::sidecar::SearchDir& cores) {
    TLOG_INFO(Service, "用户请求强制重装服务");
    auto r = install_service(cores);
    if (!r) TLOG_ERROR(Service, "强制重装服务失败: {}", r.error());
    return r;
}

base::Status uninstall_service() {
    TLOG_INFO(Service, "uninstall service");
    if (auto present = require_tools({kUninstallerFile}); !present) return present;
    auto uninstaller = tool_path(kUninstallerFile);
    if (!uninstaller) return std::unexpected(uninstaller.error());
    auto code = platform::run_elevated(uninstaller->string(), {});
    if (!code) return std::unexpected(code.error());
    if (*code != 0) return base::failf("failed to uninstall service with status {}", *code);
    return {};
}

base::Status install_service_with_core(const std::string& core_path) {
    fs::path p(core_path);
    if (!p.has_filename()) return base::fail("core has no filename");
    auto r = run_service_installer({{p.filename().string(), core_path}}, true);
    if (!r) return base::fail(installer_error(std::move(r).error()));
    return {};
}

boost::asio::awaitable<base::Status> service_ready_after_refresh(runstate::RunState& state) {
    auto r = co_await runstate::probe_service_ready(state);
    if (!r) co_return base::fail(std::move(r).error());
    co_return base::Status{};
}

boost::asio::awaitable<ServiceHealth> read_service_state(runstate::RunState& state) {
    co_await runstate::current_state(state);
    co_return state.read_service_state();
}

bool describe_service_without_ipc(runstate::RunState& state, const base::Error& error) {
    const std::string head = fmt::format("process {} (PID ", ipc::scm::kServiceExecutable);
    const std::string_view m = error.message();
    if (!m.starts_with(head) || !m.ends_with("; refusing a second core")) return false;
    state.update_service_state(
        {runstate::ServiceHealthKind::Unavailable,
         fmt::format(
             "service process {} is running without IPC; reinstall the service to replace it",
             ipc::scm::kServiceExecutable)});
    return true;
}

}  // namespace core::service
