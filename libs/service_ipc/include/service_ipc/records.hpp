// The records that cross the service's socket: request bodies the client writes and the
// reply records it reads. Readers take JSON text and give the record or a read error whose
// text names the member and the place, as the service's tooling reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace tarnwick_service_ipc {

// ---- versions, status, installation ----

struct ProtocolVersion {
    std::uint16_t epoch = 0;
    std::uint16_t revision = 0;
    bool operator==(const ProtocolVersion&) const = default;
};

// The protocol this client speaks.
inline constexpr ProtocolVersion kClientProtocol{2, 6};
// The service build this client works with, and the oldest service revision it accepts.
inline constexpr std::string_view kRequiredServiceBuild = "2.7.7";
inline constexpr std::uint16_t kMinServiceRevision = 5;

struct ProtocolInfo {
    std::string build_version;
    ProtocolVersion protocol;
    std::uint16_t min_client_revision = 0;
    bool operator==(const ProtocolInfo&) const = default;
};

// Epoch 2, revision 5 or later, and clients of revision 6 accepted.
bool protocol_accepts_client(const ProtocolInfo& info);

enum class ServiceState { Starting, Running, RecoveringCore, RecoveringIpc, Fatal };
std::string_view to_string(ServiceState s);

struct ServiceStatusSnapshot {
    bool is_active = false;
    std::optional<std::uint64_t> active_generation;
    ServiceState service_state = ServiceState::Starting;
    std::optional<std::uint32_t> core_pid;
    std::optional<std::uint64_t> core_started_at;
    std::optional<std::string> last_core_exit_reason;
    std::uint32_t restart_count = 0;
    std::optional<std::uint64_t> last_recovery_at;
    bool desired_core_should_be_running = false;
    std::uint64_t desired_generation = 0;
    std::uint64_t desired_updated_at = 0;
    bool operator==(const ServiceStatusSnapshot&) const = default;
};

struct CoreAvailability {
    enum class State { Ready, Missing, Rejected, DigestMismatch };
    State state = State::Missing;
    std::string reason;  // Rejected only
    bool operator==(const CoreAvailability&) const = default;
};
std::string to_debug(const CoreAvailability& a);

struct CoreInspection {
    std::string name;
    CoreAvailability availability;
    bool operator==(const CoreInspection&) const = default;
};

struct InstallationStatus {
    std::string service_sha256;
    ProtocolInfo protocol;
    std::vector<CoreInspection> cores;
    bool core_busy = false;
    bool operator==(const InstallationStatus&) const = default;
};

struct InstallationVerificationError {
    InstallationStatus status;
    // "installation finished without satisfying the requested service and cores", then one
    // part per core that is not ready.
    std::string message() const;
};

struct ExpectedCore {
    std::string name;
    std::optional<std::string> sha256;
};

// ---- start, proxy, runtime files, staging ----

struct OwnerSessionHandle {
    std::uint64_t generation = 0;
    bool operator==(const OwnerSessionHandle&) const = default;
};

struct ProxyApplyOutcome {
    enum class Status { NotRequested, Applied, DirectFallback };
    Status status = Status::NotRequested;
    std::string message;  // DirectFallback only
    bool operator==(const ProxyApplyOutcome&) const = default;
};

struct StartRuruvResult {
    OwnerSessionHandle session;
    ProxyApplyOutcome proxy_outcome;
    bool operator==(const StartRuruvResult&) const = default;
};

struct RuntimeFileOutcome {
    bool absent = true;
    std::string hex;  // chunk only
    std::uint64_t len = 0;
    std::optional<std::uint64_t> mtime_ns;
    bool operator==(const RuntimeFileOutcome&) const = default;
};

struct StageRejection {
    enum class Reason { CoreNotRunning, CorePathChanged, RuntimeUnwritable, CoreRestarted };
    Reason reason = Reason::CoreNotRunning;
    std::string detail;  // RuntimeUnwritable only
    bool operator==(const StageRejection&) const = default;
};

struct StageRuntimeOutcome {
    bool staged = false;
    std::string config_path;  // staged
    StageRejection reason;    // restart required
    bool operator==(const StageRuntimeOutcome&) const = default;
};

// ---- readers (JSON text of the record) ----

base::Result<ProtocolVersion> read_protocol_version(std::string_view json);
base::Result<ProtocolInfo> read_protocol_info(std::string_view json);
base::Result<ServiceStatusSnapshot> read_status_snapshot(std::string_view json);
base::Result<CoreAvailability> read_core_availability(std::string_view json);
base::Result<InstallationStatus> read_installation_status(std::string_view json);
base::Result<InstallationVerificationError> read_installation_verification_error(
    std::string_view json);
base::Result<StartRuruvResult> read_start_result(std::string_view json);
base::Result<ProxyApplyOutcome> read_proxy_outcome(std::string_view json);
base::Result<RuntimeFileOutcome> read_runtime_file_outcome(std::string_view json);
base::Result<StageRuntimeOutcome> read_stage_runtime_outcome(std::string_view json);

// ---- the reply envelope ----

struct NoData {
    bool operator==(const NoData&) const = default;
};

template <class T>
struct Response {
    std::uint16_t code = 0;
    std::string message;
    std::optional<T> data;
};

// "data" read as the route's record; null or absent gives no record.
base::Result<Response<NoData>> read_response_empty(std::string_view body);
base::Result<Response<ProtocolInfo>> read_response_protocol(std::string_view body);
base::Result<Response<ServiceStatusSnapshot>> read_response_status(std::string_view body);
base::Result<Response<InstallationStatus>> read_response_installation(std::string_view body);
base::Result<Response<StartRuruvResult>> read_response_start(std::string_view body);
base::Result<Response<ProxyApplyOutcome>> read_response_proxy(std::string_view body);
base::Result<Response<RuntimeFileOutcome>> read_response_runtime_file(std::string_view body);
base::Result<Response<StageRuntimeOutcome>> read_response_stage(std::string_view body);
base::Result<Response<std::vector<std::string>>> read_response_lines(std::string_view body);
base::Result<Response<std::string>> read_response_text(std::string_view body);

// ---- request records ----

struct OwnerCredentials {
    std::string app_data_dir;
    std::string sid;  // the owning user's identity text
    std::optional<std::string> token;
};

struct OwnerSession {
    std::uint64_t generation = 0;
    std::string token;
    bool operator==(const OwnerSession&) const = default;
};

struct RuntimeAsset {
    std::string source;
    std::string destination;
};

struct RemoteProvider {
    std::string destination;
    std::string url;
};

struct RuntimeSpec {
    std::string yaml;
    std::vector<RuntimeAsset> assets;
    std::vector<RemoteProvider> remote_providers;
    std::string core_path;
};

struct SystemProxyDisabled {};
struct SystemProxyGlobal {
    std::string host;
    std::uint16_t port = 0;
    std::string bypass;
};
struct SystemProxyPac {
    std::string url;
};
using SystemProxyMode = std::variant<SystemProxyDisabled, SystemProxyGlobal, SystemProxyPac>;

struct StartRuruvRequest {
    RuntimeSpec runtime;
    std::string proposed_session_token;
    std::optional<SystemProxyMode> macos_proxy;
};

struct RuntimeFileRequest {
    std::string destination;
    std::uint64_t offset = 0;
};

struct LogWriterConfig {
    std::string directory;
    std::uint64_t max_log_files = 8;
    std::uint64_t max_log_size = 128 * 1024;
};

// What an owner-bound route carries as "payload"; monostate means the route has none and
// the body has no "payload" member.
using Payload = std::variant<std::monostate, StartRuruvRequest, RuntimeSpec, RuntimeFileRequest,
                             SystemProxyMode, LogWriterConfig>;

// The body of an owner-bound request: members sorted by name at every depth, absent
// optional values null, "session" left out when none is given.
std::string write_owner_bound_request(const OwnerCredentials& credentials,
                                      const std::optional<OwnerSession>& session,
                                      const Payload& payload);
// The body of the installation inspection: a JSON array of expected cores.
std::string write_expected_cores(const std::vector<ExpectedCore>& cores);

// 32 fresh random bytes as 64 lowercase hexadecimal digits.
std::string new_session_token();

}  // namespace tarnwick_service_ipc
