#include "core/service/road.hpp"

#include "core/manager/config.hpp"
#include "core/manager/record.hpp"
#include "core/notify/handle.hpp"
#include "core/owner_identity/owner_token.hpp"
#include "core/runstate/probe.hpp"
#include "core/service/actions.hpp"
#include "core/service/core_control.hpp"
#include "core/service/places.hpp"
#include "core/service/provider_sync.hpp"
#include "core/service/runtime_file.hpp"
#include "core/service/session.hpp"
#include "dravlin/client/state.hpp"
#include "service_ipc/client.hpp"

namespace core::service {

namespace asio = boost::asio;
namespace ipc = tarnwick_service_ipc;
using manager::config::StageAttempt;

namespace {

base::Status point_client_at_service_core(dravlin::mihomo::Mihomo& client) {
    if (auto u = dravlin::mihomo::update_socket_path(client, service_core_socket()); !u)
        return base::fail(u.error().to_base());
    return {};
}

manager::config::StageRejection to_manager(const ipc::StageRejection& r) {
    using K = manager::config::StageRejection::Kind;
    using R = ipc::StageRejection::Reason;
    K kind = K::CoreNotRunning;
    switch (r.reason) {
        case R::CoreNotRunning:
            kind = K::CoreNotRunning;
            break;
        case R::CoreRestarted:
            kind = K::CoreRestarted;
            break;
        case R::CorePathChanged:
            kind = K::CorePathChanged;
            break;
        case R::RuntimeUnwritable:
            kind = K::RuntimeUnwritable;
            break;
    }
    return {kind, r.detail};
}

}  // namespace

asio::awaitable<base::Status> ServiceModeRoad::start_core_by_service(
    std::optional<std::string> runtime_text) {
    base::Result<std::string> text;
    if (runtime_text) {
        text = std::move(*runtime_text);
    } else {
        text = co_await manager::config::record_text(m_.config());
    }
    if (!text) co_return std::unexpected(text.error());
    auto file = co_await manager::config::write_runtime_file(std::move(*text));
    if (!file) co_return std::unexpected(file.error());
    std::string path = file->string();
    if (auto s = co_await start_core_by_service_with_config(std::move(path)); !s) co_return s;
    m_.advance_start_generation();
    m_.set_running_mode(manager::RunningMode::Service);
    const bool callers = co_await m_.restore_marks().leave_restore_to_caller();
    if (!callers) co_await m_.configuration().wait_for_selection_restore();
    co_return base::Status{};
}

asio::awaitable<base::Status> ServiceModeRoad::start_core_by_service_with_config(
    std::string runtime_path) {
    if (auto p = point_client_at_service_core(*m_.client()); !p) co_return p;
    std::filesystem::path runtime(runtime_path);
    if (auto s = co_await start_core_through_service(m_, std::move(runtime)); !s) co_return s;
    schedule_provider_sync(m_, kProviderSyncAfterStart);
    co_return base::Status{};
}

asio::awaitable<base::Status> ServiceModeRoad::request_service_core_stop() {
    co_return co_await stop_core_by_service(m_);
}

asio::awaitable<void> ServiceModeRoad::wait_service_ready() {
    co_await runstate::wait_service_ready(m_.run_state(), kIpcWaitAttempts, kIpcWaitInterval);
}

std::pair<bool, bool> ServiceModeRoad::service_session() {
    auto record = owner_session_record();
    if (!record) return {false, false};
    return {true, record->second.staging};
}

asio::awaitable<StageAttempt> ServiceModeRoad::stage_runtime_by_service(std::string runtime_path) {
    std::filesystem::path runtime(runtime_path);
    auto answer = co_await core::service::stage_runtime_by_service(
        m_.config(), m_.configuration().core_dir(), std::move(runtime));
    if (auto* s = std::get_if<Staged>(&answer)) {
        schedule_provider_sync(m_, kProviderSyncAfterStart);
        co_return StageAttempt::staged(std::move(s->config_path));
    }
    if (auto* r = std::get_if<RestartRequired>(&answer))
        co_return StageAttempt::restart_required(to_manager(r->reason));
    if (auto* d = std::get_if<Denied>(&answer))
        co_return StageAttempt::refused_keep_core(std::move(d->message));
    if (auto* r = std::get_if<Refused>(&answer))
        co_return StageAttempt::refused(std::move(r->message));
    co_return StageAttempt::no_answer(std::move(std::get<NoAnswer>(answer).message));
}

asio::awaitable<base::Result<std::optional<manager::ServiceCoreStatus>>>
ServiceModeRoad::service_core_status() {
    auto identity = owner_identity::load_or_create_owner_token();
    if (!identity) co_return std::unexpected(identity.error());
    const auto credentials = to_credentials(*identity);
    const auto places = service_places();
    auto reply = co_await ipc::client::get_status(places, credentials);
    if (!reply) co_return base::fail(base::Error(std::string(kServiceUnreachable), reply.error()));
    if (!reply->data) co_return std::optional<manager::ServiceCoreStatus>{};
    co_return std::optional<manager::ServiceCoreStatus>(
        manager::ServiceCoreStatus{reply->code, reply->data->is_active, reply->data->core_pid});
}

asio::awaitable<void> ServiceModeRoad::sync_geo_databases() {
    co_await sync_geo_databases_by_service();
}

}  // namespace core::service
