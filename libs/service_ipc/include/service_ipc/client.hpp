// The client of the service's protocol: HTTP/1.1 over the service's socket, a /magic check
// that opens every operation, the peer check of every new connection, the route table and
// the operations other parts call. Each operation builds its own client, for the service of
// the places it is handed, and drops it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "service_ipc/places.hpp"
#include "service_ipc/protocol.hpp"
#include "service_ipc/records.hpp"

namespace tarnwick_service_ipc::client {

struct IpcConfig {
    std::chrono::milliseconds default_timeout{50};
    std::uint32_t max_retries = 8;
    std::chrono::milliseconds retry_delay{150};
};
// "IpcConfig { default_timeout: 50ms, max_retries: 8, retry_delay: 150ms }"
std::string to_debug(const IpcConfig& c);

// The stored record, or the defaults while none was stored.
boost::asio::awaitable<IpcConfig> current_ipc_config();
// The start-up store (1 s, 20, 500 ms); also how tests narrow retries and, storing the
// defaults, widen them again.
boost::asio::awaitable<void> store_ipc_config(IpcConfig config);
inline IpcConfig startup_ipc_config() {
    return IpcConfig{std::chrono::seconds(1), 20, std::chrono::milliseconds(500)};
}

// The longest one request may take over all its attempts and pauses.
inline constexpr std::chrono::seconds kRequestDeadline{120};

enum class Route : int {
    Version = 0,
    Installation = 1,
    Status = 2,
    Logs = 3,
    LogSnapshot = 4,
    Start = 5,
    Stop = 6,
    StageRuntime = 7,
    RuntimeFile = 8,
    SystemProxy = 9,
    Writer = 10,
    Magic = 11,
};
std::string_view route_path(Route r);
Method route_method(Route r);
// The route's own attempt limit, when it has one.
std::optional<std::chrono::milliseconds> route_timeout(Route r);

class Transport;

// One operation's client: its connection pool and settings.
class Client {
  public:
    explicit Client(std::shared_ptr<Transport> t) : transport_(std::move(t)) {}
    // Sends a request; the reply body, or the transport's error.
    boost::asio::awaitable<base::Result<std::string>> send(ServiceRequest request);

  private:
    std::shared_ptr<Transport> transport_;
};

boost::asio::awaitable<base::Result<Client>> connect(const Places& places);

// The shared procedure of the owner-bound routes; the reply's "data" is left as text and
// read by the route's wrapper.
boost::asio::awaitable<base::Result<std::string>> request_with_owner(
    const Places& places, Method method, Route route, const OwnerCredentials& credentials,
    const std::optional<OwnerSession>& session, const Payload& payload,
    std::optional<std::chrono::milliseconds> timeout);

// "data" read as well-formed JSON and discarded.
base::Result<Response<NoData>> parse_response(std::string_view body);

boost::asio::awaitable<base::Result<Response<ProtocolInfo>>> get_version(const Places& places);
boost::asio::awaitable<base::Result<Response<ServiceStatusSnapshot>>> get_status(
    const Places& places, const OwnerCredentials& credentials);
// Judges the envelope itself: a refusal or a missing status is an error.
boost::asio::awaitable<base::Result<InstallationStatus>> inspect_installation(
    const Places& places, std::vector<ExpectedCore> expected);

boost::asio::awaitable<base::Result<Response<std::vector<std::string>>>> get_core_logs(
    const Places& places, const OwnerCredentials& credentials);
boost::asio::awaitable<base::Result<Response<std::string>>> get_log_snapshot(
    const Places& places, const OwnerCredentials& credentials);
boost::asio::awaitable<base::Result<Response<StartRuruvResult>>> start_ruruv(
    const Places& places, const OwnerCredentials& credentials, StartRuruvRequest request);
boost::asio::awaitable<base::Result<Response<NoData>>> stop_ruruv(
    const Places& places, const OwnerCredentials& credentials, const OwnerSession& session);
boost::asio::awaitable<base::Result<Response<StageRuntimeOutcome>>> stage_runtime(
    const Places& places, const OwnerCredentials& credentials, const OwnerSession& session,
    RuntimeSpec runtime);
boost::asio::awaitable<base::Result<Response<RuntimeFileOutcome>>> get_runtime_file(
    const Places& places, const OwnerCredentials& credentials, const OwnerSession& session,
    RuntimeFileRequest request);
boost::asio::awaitable<base::Result<Response<ProxyApplyOutcome>>> set_system_proxy(
    const Places& places, const OwnerCredentials& credentials, const OwnerSession& session,
    SystemProxyMode mode);
boost::asio::awaitable<base::Result<Response<NoData>>> set_log_writer(
    const Places& places, const OwnerCredentials& credentials, const OwnerSession& session,
    LogWriterConfig config);

// A whole file of the service's runtime directory, fetched piece by piece; nullopt when
// the service has no such file. A refusal is an error carrying the service's message.
struct FetchedFile {
    std::string bytes;
    std::optional<std::uint64_t> mtime_ns;
};
boost::asio::awaitable<base::Result<std::optional<FetchedFile>>> fetch_runtime_file(
    const Places& places, const OwnerCredentials& credentials, const OwnerSession& session,
    std::string destination);

}  // namespace tarnwick_service_ipc::client
