#include "core/service/core_control.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/debug_text.hpp"
#include "config/announce.hpp"
#include "core/manager/record.hpp"
#include "core/owner_identity/owner_token.hpp"
#include "core/runstate/probe.hpp"
#include "core/runstate/state.hpp"
#include "core/service/actions.hpp"
#include "core/service/notices.hpp"
#include "core/service/owner_monitor.hpp"
#include "core/service/places.hpp"
#include "core/service/runtime.hpp"
#include "core/service/runtime_file.hpp"
#include "logging/log.hpp"
#include "platform/user_identity.hpp"
#include "service_ipc/client.hpp"
#include "service_ipc/protocol.hpp"
#include "utils/dirs.hpp"

namespace core::service {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ipc = tarnwick_service_ipc;

std::string ServiceStartRefusal::text() const {
    return fmt::format("failed to start Service core at {} (code {}): {}", core_path, code,
                       message);
}

std::string ServiceStartRefusal::debug_text() const {
    return fmt::format("ServiceStartRefusal {{ code: {}, core_path: {}, message: {} }}", code,
                       base::text::debug_quote(core_path), base::text::debug_quote(message));
}

std::string service_core_socket() {
    auto id = platform::process_user_identity();
    const std::string sid = id ? *id : ipc::uid_identity_text(::getuid());
    return ipc::pipe_socket_path(ipc::core_pipe_name(ipc::Scope(sid)), ::getuid());
}

asio::awaitable<ServiceCapabilities> probe_service_capabilities() {
    logging::Span span("probe_service_capabilities");
    const auto places = service_places();
    auto reply = co_await ipc::client::get_version(places);
    if (!reply) {
        TLOG_WARN(Service, "无法查询服务协议版本: {:#}；配置变更将走重启路径", reply.error());
        co_return ServiceCapabilities{};
    }
    if (reply->code != 0) {
        TLOG_WARN(Service, "服务协议查询返回 {}: {}；配置变更将走重启路径", reply->code,
                  reply->message);
        co_return ServiceCapabilities{};
    }
    if (!reply->data) co_return ServiceCapabilities{};
    co_return probe_service_capabilities(reply->data->protocol);
}

asio::awaitable<base::Status> start_with_existing_service(manager::CoreManager& m,
                                                          fs::path runtime) {
    clear_owner_session();
    auto identity = owner_identity::load_or_create_owner_token();
    if (!identity) co_return std::unexpected(identity.error());
    auto prepared =
        co_await prepare_service_runtime(m.config(), m.configuration().core_dir(), runtime);
    if (!prepared) co_return std::unexpected(prepared.error());
    auto token = generate_session_token();
    if (!token) co_return std::unexpected(token.error());
    const std::string core_path = prepared->core_path;

    // Named: g++ 12 frees temporaries handed to a coroutine twice.
    const auto credentials = to_credentials(*identity);
    ipc::StartRuruvRequest request{std::move(*prepared), *token, std::nullopt};
    m.owner_generation().fetch_add(1);
    const auto places = service_places();
    auto reply = co_await ipc::client::start_ruruv(places, credentials, std::move(request));
    if (!reply) {
        start_owner_monitor(m);
        co_return base::fail(base::Error(std::string(kServiceUnreachable), reply.error()));
    }
    if (reply->code != 0) {
        TLOG_ERROR(Service, "启动核心失败 (code {}): {}", reply->code, reply->message);
        if (reply->code == 1003) {
            m.notices().set_repair_required(true);
            ::config::announce::notice_message("service_core::repair_required", std::string());
        }
        if (reply->code == 1012) {
            m.notices().set_owner_notice(std::nullopt);
            ::config::announce::notice_message("service_core::app_data_not_owned", std::string());
        }
        start_owner_monitor(m);
        ServiceStartRefusal refusal{reply->code, core_path, reply->message};
        TLOG_DEBUG(Service, "start refused: {}", refusal.debug_text());
        if (m.run_state().running_mode() == manager::RunningMode::NotRunning &&
            reply->code != 1010) {
            m.run_state().update_service_state(
                {runstate::ServiceHealthKind::Unavailable, refusal.text()});
        }
        co_return base::fail(base::Error(refusal.text()).with_tag(std::move(refusal)));
    }
    if (!reply->data) co_return base::fail("Tarnwick Service 未返回会话信息");
    const auto generation = reply->data->session.generation;
    const auto capabilities = co_await probe_service_capabilities();
    store_owner_session(OwnerSession{*token, generation}, capabilities);
    start_owner_monitor(m);
    m.notices().clear_service_notices();
    TLOG_INFO(Service, "服务成功启动核心 (session generation {})", generation);
    co_return base::Status{};
}

asio::awaitable<base::Status> service_start_attempt(manager::CoreManager& m, fs::path runtime,
                                                    unsigned attempt, unsigned total) {
    auto fail = [&](base::Error e) -> base::Status {
        TLOG_WARN(Core, "service start attempt {}/{} failed: {:#}", attempt + 1, total, e);
        StartVerdict verdict = StartVerdict::Retry;
        if (const auto* r = e.find_tag<ServiceStartRefusal>();
            r != nullptr && (r->code == 1003 || r->code == 1004))
            verdict = StartVerdict::Stop;
        return base::fail(
            base::Error(fmt::format("{}", e.message()), e).with_tag(AttemptVerdict{verdict}));
    };
    base::Status refreshed;
    {
        auto op = m.run_state().begin_service_operation();
        if (!op) co_return fail(op.error());
        refreshed = co_await service_ready_after_refresh(m.run_state());
    }
    if (!refreshed) co_return fail(refreshed.error());
    if (auto t = co_await m.run_state().refresh_tray(); !t)
        TLOG_WARN(Service, "failed to refresh tray after service operation: {:#}", t.error());
    const auto health = co_await read_service_state(m.run_state());
    if (health.kind != ServiceHealthKind::Ready) {
        co_return fail(base::Error(
            fmt::format("service is not ready after refresh: {}", runstate::debug_text(health))));
    }
    TLOG_INFO(Service, "服务已运行且版本匹配，直接使用");
    logging::Span span("start_with_existing_service");
    auto started = co_await start_with_existing_service(m, runtime);
    if (!started) co_return fail(started.error());
    co_return base::Status{};
}

asio::awaitable<base::Status> start_core_through_service(manager::CoreManager& m,
                                                         fs::path runtime) {
    base::Status last = base::fail("service start failed");
    for (unsigned i = 0; i < kStartAttempts; ++i) {
        if (i > 0) co_await base::sleep_for(kStartPause);
        last = co_await service_start_attempt(m, runtime, i, kStartAttempts);
        if (last) co_return last;
        const auto* v = last.error().find_tag<AttemptVerdict>();
        if (v != nullptr && v->verdict == StartVerdict::Stop) break;
    }
    // The attempt's own error, without the wrapper that carried the verdict.
    if (const auto* inner = last.error().cause()) co_return base::fail(*inner);
    co_return last;
}

asio::awaitable<StageAnswer> stage_runtime_by_service(config::config::Config& config,
                                                      platform::sidecar::SearchDir core_dir,
                                                      fs::path runtime) {
    auto session = owner_session();
    if (!session) co_return NoAnswer{session.error().chained()};
    auto identity = owner_identity::load_or_create_owner_token();
    if (!identity) co_return NoAnswer{identity.error().chained()};
    auto prepared = co_await prepare_service_runtime(config, std::move(core_dir), runtime);
    if (!prepared) co_return NoAnswer{prepared.error().chained()};
    const auto credentials = to_credentials(*identity);
    const auto wire = to_wire(*session);
    const auto places = service_places();
    auto reply =
        co_await ipc::client::stage_runtime(places, credentials, wire, std::move(*prepared));
    if (!reply)
        co_return NoAnswer{base::Error(std::string(kServiceUnreachable), reply.error()).chained()};
    if (reply->code == 1003 || reply->code == 1004) co_return Denied{reply->message};
    if (reply->code != 0) co_return Refused{reply->message};
    if (!reply->data) co_return NoAnswer{"Tarnwick Service 未返回运行时暂存结果"};
    if (reply->data->staged) co_return Staged{reply->data->config_path};
    co_return RestartRequired{reply->data->reason};
}

asio::awaitable<base::Status> stop_core_by_service(manager::CoreManager& m) {
    logging::Span span("stop_core_by_service");
    m.owner_monitor_generation().fetch_add(1);
    auto identity = owner_identity::load_or_create_owner_token();
    if (!identity) {
        start_owner_monitor(m);
        co_return std::unexpected(identity.error());
    }
    auto session = owner_session();
    if (!session) {
        start_owner_monitor(m);
        co_return std::unexpected(session.error());
    }
    const auto credentials = to_credentials(*identity);
    const auto wire = to_wire(*session);
    m.owner_generation().fetch_add(1);
    const auto places = service_places();
    auto reply = co_await ipc::client::stop_ruruv(places, credentials, wire);
    if (!reply) {
        start_owner_monitor(m);
        co_return base::fail(base::Error(std::string(kServiceUnreachable), reply.error()));
    }
    if (reply->code == 0) {
        clear_owner_session();
        TLOG_INFO(Service, "服务成功停止核心");
        co_return base::Status{};
    }
    if (reply->code == 1002 || reply->code == 1008) {
        co_await recover_after_owner_loss_while_locked(m, OwnerLossReason::Displaced);
    } else {
        start_owner_monitor(m);
    }
    TLOG_ERROR(Service, "停止核心失败 (code {}): {}", reply->code, reply->message);
    co_return base::fail(reply->message);
}

asio::awaitable<base::Result<ipc::ProxyApplyOutcome>> send_system_proxy(
    const ipc::SystemProxyMode& request, const std::optional<OwnerSession>& session) {
    auto identity = owner_identity::load_or_create_owner_token();
    if (!identity) co_return std::unexpected(identity.error());
    if (!session) co_return base::fail("service owner session is not active");
    const auto credentials = to_credentials(*identity);
    const auto wire = to_wire(*session);
    const auto places = service_places();
    auto reply = co_await ipc::client::set_system_proxy(places, credentials, wire, request);
    if (!reply) co_return base::fail(base::Error(std::string(kServiceUnreachable), reply.error()));
    if (reply->code != 0) {
        TLOG_WARN(Service, "set system proxy rejected by service: code={}, {}", reply->code,
                  reply->message);
        co_return base::fail(reply->message);
    }
    if (!reply->data) co_return base::fail("Tarnwick Service 未返回系统代理结果");
    co_return *reply->data;
}

asio::awaitable<base::Result<ipc::ProxyApplyOutcome>> set_system_proxy_by_service(
    const ipc::SystemProxyMode& request) {
    auto session = owner_session();
    if (!session) co_return std::unexpected(session.error());
    co_return co_await send_system_proxy(request, std::optional<OwnerSession>(*session));
}

namespace {

asio::awaitable<base::Status> log_writer_request(std::uint64_t max_size_kib,
                                                 std::uint64_t max_count) {
    auto identity = owner_identity::load_or_create_owner_token();
    if (!identity) co_return std::unexpected(identity.error());
    auto session = owner_session();
    if (!session) co_return std::unexpected(session.error());
    const auto credentials = to_credentials(*identity);
    const auto wire = to_wire(*session);
    ipc::LogWriterConfig config{std::string(), max_count, max_size_kib * 1024};
    const auto places = service_places();
    auto reply = co_await ipc::client::set_log_writer(places, credentials, wire, std::move(config));
    if (!reply) co_return base::fail(base::Error(std::string(kServiceUnreachable), reply.error()));
    if (reply->code != 0) co_return base::failf("{} (code {})", reply->message, reply->code);
    co_return base::Status{};
}

}  // namespace

asio::awaitable<void> send_log_writer_config(std::uint64_t max_size_kib, std::uint64_t max_count) {
    if (auto st = co_await log_writer_request(max_size_kib, max_count); !st)
        TLOG_WARN(Service, "failed to update service writer config: {:#}", st.error());
}

asio::awaitable<base::Status> fetch_core_log_snapshot(manager::CoreManager& m, fs::path target) {
    auto identity = owner_identity::load_or_create_owner_token();
    if (!identity) co_return std::unexpected(identity.error());
    const auto generation = m.owner_monitor_generation().load();
    const auto credentials = to_credentials(*identity);
    const auto places = service_places();
    auto reply = co_await ipc::client::get_log_snapshot(places, credentials);
    if (!reply) co_return base::fail(base::Error(std::string(kServiceUnreachable), reply.error()));
    if (reply->code == 1002) {
        co_await recover_after_owner_loss(m, generation, std::nullopt, OwnerLossReason::Displaced);
        co_return base::fail(reply->message);
    }
    if (reply->code != 0) co_return base::fail(reply->message);
    if (!reply->data) co_return base::fail("服务未返回核心日志快照");
    auto bytes = decode_hex_payload(*reply->data);
    if (!bytes) co_return base::fail(base::Error("服务返回了无效的核心日志快照", bytes.error()));
    if (auto made = utils::dirs::create_private_dirs(target.parent_path()); !made) co_return made;
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        co_return base::fail(
            base::os_error(fmt::format("cannot write {}", target.string()), errno));
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            co_return base::fail(
                base::os_error(fmt::format("cannot write {}", target.string()), e));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    co_return base::Status{};
}

}  // namespace core::service
