#include "core/manager/sidecar.hpp"

#include "config/config.hpp"
#include "config/profiles.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "base/yaml.hpp"
#include "core/manager/config.hpp"
#include "core/manager/env.hpp"
#include "core/manager/second_core.hpp"
#include "core/notify/handle.hpp"
#include "core/proxy_control.hpp"
#include "core/service/actions.hpp"
#include "core/validate.hpp"
#include "dravlin/client/operations.hpp"
#include "dravlin/client/state.hpp"
#include "i18n/i18n.hpp"
#include "logging/core_log.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"
#include "utils/retry.hpp"

namespace core::manager {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr std::string_view kAlreadyRunningKey = "core.alreadyRunning";
}  // namespace

base::Error explain_second_core_refusal(base::Error error) {
    std::string_view m = error.message();
    constexpr std::string_view head = "process pelmar-mihomo";
    constexpr std::string_view tail = "; refusing a second core";
    if (!m.starts_with(head) || !m.ends_with(tail)) return error;
    return std::move(error).context(tarnwick_i18n::translate(kAlreadyRunningKey));
}

base::Result<std::string> sidecar_tun_config(std::string_view runtime_text) {
    auto doc = base::yaml::parse(runtime_text);
    if (!doc) return std::unexpected(doc.error());
    auto* map = doc->untagged_mut().as_mapping_mut();
    if (map == nullptr)
        return base::fail(
            "invalid Sidecar TUN configuration: the runtime configuration is not a mapping");
    auto& tun = (*map)["tun"];
    if (!tun.untagged().is_mapping()) tun = base::YamlValue::mapping();
    auto* tun_map = tun.untagged_mut().as_mapping_mut();
    if (tun_map == nullptr) return base::fail("invalid Sidecar TUN configuration");
    tun_map->insert(base::YamlValue("enable"), base::YamlValue(false));
    return base::yaml::to_string(*doc);
}

base::Result<std::shared_ptr<JobHandle>> assign_job_object(
    std::shared_ptr<platform::sidecar::Child> child) {
    const pid_t pid = child->pid();
    // A core that ended at once (a taken port) has nothing left to contain; its exit and
    // output still arrive as events and explain the failed start. ESRCH for our own child
    // means it was reaped already, perhaps an instant before the flag says so.
    if (child->reaped()) return std::make_shared<JobHandle>(std::move(child));
    if (::kill(pid, 0) != 0) {
        if (errno == ESRCH) return std::make_shared<JobHandle>(std::move(child));
        return base::fail(base::os_error("OpenProcess failed", errno));
    }
    // The launcher made the child a group leader; anything else would escape the kill.
    const pid_t group = ::getpgid(pid);
    if (group < 0 && errno == ESRCH) return std::make_shared<JobHandle>(std::move(child));
    if (group != pid)
        return base::fail(base::Error(
            "AssignProcessToJobObject failed",
            base::Error(fmt::format("process {} does not lead its own process group", pid))));
    return std::make_shared<JobHandle>(std::move(child));
}

void RecentOutput::add(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    partial_ += bytes;
    std::size_t start = 0;
    for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string_view line(partial_.data() + start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!panic_ && line.starts_with("panic: ")) {
            panic_ = std::string(line);
            in_panic_ = true;
        } else if (in_panic_) {
            // The value ends at the blank line before the trace.
            in_panic_ = !line.empty() && panic_->size() < 4096;
            if (in_panic_) *panic_ += "\n" + std::string(line);
        }
        if (line.empty()) continue;
        lines_.emplace_back(line);
        if (lines_.size() > kRecentOutputLines) lines_.pop_front();
    }
    partial_.erase(0, start);
    // A line without its end still counts, but must not grow without bound.
    if (partial_.size() > 4096) partial_.erase(0, partial_.size() - 4096);
}

std::optional<std::string> RecentOutput::panic() const {
    std::lock_guard lock(mutex_);
    return panic_;
}

std::vector<std::string> RecentOutput::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out(lines_.begin(), lines_.end());
    if (!partial_.empty()) out.push_back(partial_);
    if (out.size() > kRecentOutputLines) out.erase(out.begin());
    return out;
}

base::Error sidecar_unreachable_error(std::uint32_t pid, std::string_view socket,
                                      const base::Error& probe,
                                      const std::vector<std::string>& output) {
    std::string text = fmt::format(
        "Mihomo API did not become ready: the core (PID {}) is unreachable on its controller "
        "socket {}: {:#}",
        pid, socket, probe);
    if (output.empty()) {
        text += "; the core wrote no output";
    } else {
        text += "; the core's last output:";
        for (const auto& line : output) text += "\n" + base::utf8::lossy(line);
    }
    return base::Error(std::move(text)).with_tag(CoreUnreachable{});
}

base::Error sidecar_command_error(std::string_view core, const base::Error& e) {
    return base::Error(fmt::format("failed to build sidecar command for core {}: {:#}", core, e));
}

base::Error sidecar_start_error(std::string_view core, std::string_view config,
                                std::string_view data_dir, const base::Error& e) {
    return base::Error(
        fmt::format("failed to start sidecar core {} with config {} and data directory {}: {:#}",
                    core, config, data_dir, e));
}

}  // namespace core::manager

namespace core::manager::state {

namespace {

// The socket at `path` when it is one of our own user's: its file identity.
std::optional<std::pair<dev_t, ino_t>> own_socket(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// Reads the Sidecar's output into the core logs; on its end releases core execution,
// retires the run's generation and, when it still is the recorded Sidecar, marks the core
// not running.
asio::awaitable<void> sidecar_output_loop(CoreManager& m,
                                          std::shared_ptr<platform::sidecar::EventReceiver> events,
                                          std::uint64_t generation,
                                          std::shared_ptr<platform::sidecar::Child> child,
                                          std::shared_ptr<ExecutionLock> lock,
                                          std::shared_ptr<TaskHandle> handle,
                                          std::shared_ptr<RecentOutput> recent) {
    std::optional<base::Error> failure;
    try {
        while (auto ev = co_await events->next()) {
            using K = platform::sidecar::Event::Kind;
            if (ev->kind == K::Stdout || ev->kind == K::Stderr) {
                recent->add(ev->bytes);
                logging::on_core_output(ev->bytes);
            } else if (ev->kind == K::Terminated) {
                lock.reset();
                m.retire_generation(generation);
                logging::on_core_terminated(ev->code, ev->signal);
                if (m.take_sidecar_child_if(child)) {
                    m.set_job_handle(nullptr);
                    co_await m.system_proxy().pause_system_proxy_guard();
                    m.set_not_running();
                }
                break;
            }
        }
    } catch (const std::exception& ex) {
        failure = base::Error(ex.what());
    }
    lock.reset();
    handle->finish(std::move(failure));
}

// Until the core's controller socket is there, the core has ended or the limit has passed;
// the probes then decide.
asio::awaitable<void> wait_for_controller_socket(fs::path socket,
                                                 std::shared_ptr<TaskHandle> output) {
    const auto until = base::steady_now() + kControllerOpenLimit;
    std::error_code ec;
    while (!fs::exists(socket, ec) && !output->done()) {
        if (base::steady_now() >= until) {
            TLOG_DEBUG(Core, "sidecar controller socket {} did not appear within {} s",
                       socket.string(), kControllerOpenLimit.count());
            co_return;
        }
        co_await base::sleep_for(kControllerLookPause);
    }
}

}  // namespace

asio::awaitable<base::Status> probe_mihomo_readiness(dravlin::mihomo::Mihomo& client, unsigned i,
                                                     unsigned n) {
    auto version = dravlin::mihomo::get_version(client);
    auto r = co_await (std::move(version) || base::sleep_for(kReadinessProbeLimit));
    base::Error err;
    if (r.index() == 0) {
        auto& got = std::get<0>(r);
        if (got) co_return base::Status{};
        err = got.error().to_base();
    } else {
        err = base::Error("Mihomo readiness probe timed out");
    }
    TLOG_DEBUG(Core, "sidecar readiness probe {}/{} failed: {:#}", i + 1, n, err);
    co_return base::fail(std::move(err));
}

asio::awaitable<base::Status> wait_sidecar_exit(CoreManager& m) {
    auto lock = co_await m.output_slot_mutex().lock();
    auto task = m.output_task();
    if (!task) co_return base::Status{};
    auto joined = co_await (task->join() || base::sleep_for(kSidecarExitWait));
    if (joined.index() == 1)
        co_return base::fail("Sidecar has not exited; core handoff is blocked");
    auto& failure = std::get<0>(joined);
    if (failure) co_return base::fail(base::Error("Sidecar exit monitoring failed", *failure));
    m.output_task().reset();
    co_return base::Status{};
}

asio::awaitable<base::Status> stop_sidecar_child(std::shared_ptr<platform::sidecar::Child> child,
                                                 std::shared_ptr<TaskHandle> output) {
    const auto pid = child->pid();
    auto asked = child->terminate();
    if (asked && !*asked) co_return base::Status{};
    if (!asked) {
        TLOG_WARN(Core, "failed to stop sidecar PID {}: {:#}", pid, asked.error());
    } else if (output) {
        auto ended = co_await (output->join() || base::sleep_for(kSidecarStopGrace));
        if (ended.index() == 0) co_return base::Status{};
        TLOG_WARN(Core, "sidecar PID {} did not exit within {} s of SIGTERM; killing it", pid,
                  kSidecarStopGrace.count());
    }
    co_return child->kill();
}

asio::awaitable<base::Status> terminate_sidecar(CoreManager& m) {
    // The core leaves its controller socket behind; once it has stopped, the socket goes,
    // but only the very one it had.
    const auto socket = utils::dirs::sidecar_ipc_path();
    const auto had = socket ? own_socket(*socket) : std::nullopt;
    if (auto child = m.take_sidecar_child()) {
        const auto pid = child->pid();
        std::shared_ptr<TaskHandle> output;
        {
            auto slot = co_await m.output_slot_mutex().lock();
            output = m.output_task();
        }
        if (auto k = co_await stop_sidecar_child(child, output); !k)
            TLOG_WARN(Core, "failed to terminate sidecar PID {}: {:#}", pid, k.error());
        // Only now: releasing the handle kills whatever is left in the group.
        m.set_job_handle(nullptr);
    }
    auto waited = co_await wait_sidecar_exit(m);
    if (waited && had && own_socket(*socket) == had) ::unlink(socket->c_str());
    m.set_not_running();
    co_return waited;
}

asio::awaitable<base::Status> start_core_by_service(CoreManager& m,
                                                    std::optional<std::string> runtime_text) {
    m.run_state().set_core_running(false);
    co_return co_await m.service_road().start_core_by_service(std::move(runtime_text));
}

namespace {

// The runtime configuration the sidecar starts with, in its file: the one given, else the
// record's, without TUN where the core may not open the device.
asio::awaitable<base::Result<fs::path>> write_sidecar_runtime(
    CoreManager& m, std::optional<std::string> runtime_text) {
    base::Result<std::string> text;
    if (runtime_text) {
        text = std::move(*runtime_text);
    } else {
        text = co_await config::record_text(m.config());
    }
    if (!text) co_return std::unexpected(text.error());
    if (const auto snap = m.run_state().snapshot(); !snap.is_admin && !snap.core_net_admin) {
        auto no_tun = sidecar_tun_config(*text);
        if (!no_tun) co_return std::unexpected(no_tun.error());
        *text = std::move(*no_tun);
    }
    co_return co_await config::write_runtime_file(std::move(*text));
}

// A sidecar whose controller never answered: stopped, its last output awaited, and the
// start's error, told by the core's panic where it said one.
asio::awaitable<base::Status> fail_unready_sidecar(
    CoreManager& m, const std::shared_ptr<platform::sidecar::Child>& child,
    const std::shared_ptr<TaskHandle>& handle, std::shared_ptr<JobHandle>& group,
    std::string_view socket_text, const base::Error& probe, const RecentOutput& recent) {
    const auto pid = child->pid();
    co_await m.system_proxy().pause_system_proxy_guard();
    m.set_not_running();
    auto stopped = co_await stop_sidecar_child(child, handle);
    group.reset();
    // The output loop still holds the last lines of a killed core.
    co_await (handle->join() || base::sleep_for(kSidecarExitWait));
    base::Error err = sidecar_unreachable_error(static_cast<std::uint32_t>(pid), socket_text, probe,
                                                recent.lines());
    // A core that panicked while loading is told by its cause alone; the core log keeps
    // the rest.
    const auto said = recent.panic();
    if (auto panic = said ? validate::read_core_panic(*said) : std::nullopt) {
        const auto profiles = (co_await m.config().profiles()).latest();
        err = base::Error(validate::core_panic_message(
                              *panic, ::config::profiles::current_label(*profiles)))
                  .with_tag(CoreUnreachable{});
    }
    if (!stopped) {
        err = base::Error(fmt::format("{}; failed to terminate unready sidecar PID {}: {:#}",
                                      err.message(), pid, stopped.error()))
                  .with_tag(CoreUnreachable{});
    }
    co_return base::fail(std::move(err));
}

}  // namespace

asio::awaitable<base::Status> start_core_by_sidecar(CoreManager& m,
                                                    std::optional<std::string> runtime_text) {
    logging::Span span("start_core_by_sidecar");
    if (auto w = co_await wait_sidecar_exit(m); !w) co_return w;
    if (auto h = co_await m.execution().check_sidecar_handoff(); !h) {
        service::describe_service_without_ipc(m.run_state(), h.error());
        restart_when_core_ends(m, h.error());
        co_return base::fail(explain_second_core_refusal(std::move(h).error()));
    }
    auto acquired = m.execution().acquire_core_execution_lock();
    if (!acquired) {
        service::describe_service_without_ipc(m.run_state(), acquired.error());
        restart_when_core_ends(m, acquired.error());
        co_return base::fail(explain_second_core_refusal(std::move(acquired).error()));
    }
    std::shared_ptr<ExecutionLock> lock = std::move(*acquired);
    m.set_not_running();

    // The core checks no secret on this socket and makes it world-writable, so it must lie in
    // the private per-user directory, which this path checks.
    auto socket = utils::dirs::sidecar_ipc_path();
    if (!socket) co_return std::unexpected(socket.error());
    auto socket_text = utils::dirs::path_to_str(*socket);
    if (!socket_text) co_return std::unexpected(socket_text.error());
    if (auto u = dravlin::mihomo::update_socket_path(*m.client(), std::string(*socket_text)); !u) {
        co_return base::fail(u.error().to_base());
    }

    auto runtime_file = co_await write_sidecar_runtime(m, std::move(runtime_text));
    if (!runtime_file) co_return std::unexpected(runtime_file.error());

    const std::string core = m.core_name();
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(home.error());
    auto command = platform::sidecar::command_for(m.configuration().core_dir(), core);
    if (!command) co_return base::fail(sidecar_command_error(core, command.error()));
    auto home_text = utils::dirs::path_to_str(*home);
    if (!home_text) co_return std::unexpected(home_text.error());
    auto file_text = utils::dirs::path_to_str(*runtime_file);
    if (!file_text) co_return std::unexpected(file_text.error());
    command->args = {"-d",
                     std::string(*home_text),
                     "-f",
                     std::string(*file_text),
                     "-ext-ctl-unix",
                     std::string(*socket_text)};
    // A socket left behind by a killed core would pass for the new core's own. The directory
    // is private and the execution lock held, so no other core of ours uses it.
    std::error_code stale;
    fs::remove(*socket, stale);
    auto spawned = platform::sidecar::spawn(*command);
    if (!spawned)
        co_return base::fail(sidecar_start_error(core, *file_text, *home_text, spawned.error()));
    auto child = spawned->child;
    const auto pid = child->pid();

    auto job = assign_job_object(child);
    if (!job) {
        base::Error err = base::Error(fmt::format(
            "failed to configure Job Object for sidecar PID {}: {:#}", pid, job.error()));
        if (auto k = child->kill(); !k) {
            err = base::Error(fmt::format("{:#}; failed to terminate child: {:#}", err, k.error()));
        }
        TLOG_ERROR(Core, "Failed to start sidecar: {:#}", err);
        co_return base::fail(std::move(err));
    }
    TLOG_DEBUG(Core, "sidecar started with pid {}", pid);

    const auto generation = m.advance_start_generation();
    auto handle = std::make_shared<TaskHandle>();
    auto recent = std::make_shared<RecentOutput>();
    {
        auto slot = co_await m.output_slot_mutex().lock();
        m.output_task() = handle;
    }
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex,
        sidecar_output_loop(m, spawned->events, generation, child, std::move(lock), handle, recent),
        asio::detached);
    // The child and its group stay the start's own until the core answers: nobody may stop,
    // count or publish a core that is not ready yet.
    auto group = std::move(*job);

    co_await wait_for_controller_socket(*socket, handle);
    auto probe = [&m](unsigned i) -> asio::awaitable<utils::retry::AttemptOutcome<bool>> {
        auto r = co_await probe_mihomo_readiness(*m.client(), i, kReadinessAttempts);
        if (r) co_return utils::retry::Success<bool>{true};
        co_return utils::retry::Retry{std::move(r).error()};
    };
    auto ready = co_await utils::retry::run_with_retries(
        kReadinessAttempts, kReadinessPause, "sidecar readiness was configured with no attempts",
        probe);
    if (!ready) {
        co_return co_await fail_unready_sidecar(m, child, handle, group, *socket_text,
                                                ready.error(), *recent);
    }
    m.set_job_handle(std::move(group));
    m.store_sidecar_child(child);
    m.set_running_mode(RunningMode::Sidecar);
    // A core that ended between its answer and here was not recorded by its output loop.
    if (handle->done() && m.take_sidecar_child_if(child)) {
        m.set_job_handle(nullptr);
        m.set_not_running();
        co_return base::fail("the Sidecar core ended right after it became ready");
    }
    const bool callers = co_await m.restore_marks().leave_restore_to_caller();
    if (!callers) co_await m.configuration().wait_for_selection_restore();
    co_return base::Status{};
}

}  // namespace core::manager::state
