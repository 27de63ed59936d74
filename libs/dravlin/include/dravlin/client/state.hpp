// The plugin's one state: the controller settings as an immutable snapshot swapped
// atomically, and the table of open streams.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "dravlin/client/error.hpp"
#include "dravlin/client/http_client.hpp"

namespace dravlin::mihomo {

struct StreamTable;

struct ControllerSettings {
    Protocol protocol = Protocol::LocalSocket;
    std::optional<std::string> external_host = std::string("127.0.0.1");
    std::optional<std::uint16_t> external_port = std::uint16_t{9090};
    std::optional<std::string> secret;
    std::optional<std::string> socket_path;
    std::chrono::nanoseconds timeout = std::chrono::seconds(5);
    std::shared_ptr<HttpClient> client;
};

using SettingsPtr = std::shared_ptr<const ControllerSettings>;

class Mihomo {
  public:
    Mihomo(SettingsPtr settings, boost::asio::any_io_executor executor);

    std::atomic<SettingsPtr> settings;
    std::shared_ptr<StreamTable> stream_table;
    // Where stream readers run.
    boost::asio::any_io_executor executor;
};

SettingsPtr load_settings(const Mihomo& state);
// Rebuilds the client every time, also for an unchanged path.
Status update_socket_path(Mihomo& state, std::string path);
void update_secret(Mihomo& state, std::optional<std::string> secret);
void update_external_host(Mihomo& state, std::optional<std::string> host);
void update_external_port(Mihomo& state, std::optional<std::uint16_t> port);

Result<std::shared_ptr<HttpClient>> build_http_client(Protocol protocol,
                                                      std::optional<std::string> socket_path,
                                                      std::uint64_t reply_bound = kMaxReplyBytes);
ControllerSettings clone_settings(const ControllerSettings& s);
std::shared_ptr<Mihomo> create_state(ControllerSettings settings,
                                     boost::asio::any_io_executor executor);
// Logs the open stream ids every second when trace logging is on; runs detached.
void spawn_ws_ids_trace(Mihomo& state);
// The plugin's set-up: client, state, trace task. `initial.client` is ignored.
Result<std::shared_ptr<Mihomo>> setup(ControllerSettings initial,
                                      boost::asio::any_io_executor executor);

}  // namespace dravlin::mihomo
