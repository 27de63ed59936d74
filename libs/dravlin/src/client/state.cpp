#include "dravlin/client/state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/clock.hpp"
#include "dravlin/client/streams.hpp"
#include "logging/log.hpp"

namespace dravlin::mihomo {

namespace asio = boost::asio;

Mihomo::Mihomo(SettingsPtr s, asio::any_io_executor ex)
    : settings(std::move(s)),
      stream_table(std::make_shared<StreamTable>()),
      executor(std::move(ex)) {}

SettingsPtr load_settings(const Mihomo& state) {
    return state.settings.load(std::memory_order_acquire);
}

ControllerSettings clone_settings(const ControllerSettings& s) {
    return s;
}

namespace {

// Read-copy-update: a writer that lost the race re-applies its change on the newer snapshot.
template <class F>
void update_field(Mihomo& state, F&& change) {
    SettingsPtr current = load_settings(state);
    for (;;) {
        auto copy = std::make_shared<ControllerSettings>(clone_settings(*current));
        change(*copy);
        SettingsPtr next = std::move(copy);
        if (state.settings.compare_exchange_weak(current, next, std::memory_order_acq_rel)) return;
    }
}

}  // namespace

void update_secret(Mihomo& state, std::optional<std::string> secret) {
    update_field(state, [&](ControllerSettings& s) { s.secret = secret; });
}

void update_external_host(Mihomo& state, std::optional<std::string> host) {
    update_field(state, [&](ControllerSettings& s) { s.external_host = host; });
}

void update_external_port(Mihomo& state, std::optional<std::uint16_t> port) {
    update_field(state, [&](ControllerSettings& s) { s.external_port = port; });
}

Status update_socket_path(Mihomo& state, std::string path) {
    SettingsPtr current = load_settings(state);
    for (;;) {
        auto copy = std::make_shared<ControllerSettings>(clone_settings(*current));
        copy->socket_path = path;
        // The new client reads no longer replies than the one it replaces.
        auto client =
            build_http_client(copy->protocol, copy->socket_path,
                              current->client ? current->client->reply_bound() : kMaxReplyBytes);
        if (!client) return std::unexpected(client.error());
        copy->client = std::move(*client);
        SettingsPtr next = std::move(copy);
        if (state.settings.compare_exchange_weak(current, next, std::memory_order_acq_rel))
            return {};
    }
}

Result<std::shared_ptr<HttpClient>> build_http_client(Protocol protocol,
                                                      std::optional<std::string> socket_path,
                                                      std::uint64_t reply_bound) {
    return HttpClient::build(
        protocol, protocol == Protocol::LocalSocket ? std::move(socket_path) : std::nullopt,
        reply_bound);
}

std::shared_ptr<Mihomo> create_state(ControllerSettings settings, asio::any_io_executor executor) {
    return std::make_shared<Mihomo>(std::make_shared<const ControllerSettings>(std::move(settings)),
                                    std::move(executor));
}

namespace {

asio::awaitable<void> trace_ws_ids(std::shared_ptr<StreamTable> table) {
    for (;;) {
        if (logging::level_passes(logging::Level::Trace) &&
            logging::enabled(logging::Level::Trace, "dravlin::mihomo")) {
            TW_LOG_AT(logging::Level::Trace, "dravlin::mihomo", "mihomo ws ids: {}",
                      format_id_list(table->list_ids()));
        }
        co_await base::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace

void spawn_ws_ids_trace(Mihomo& state) {
    asio::co_spawn(state.executor, trace_ws_ids(state.stream_table), asio::detached);
}

Result<std::shared_ptr<Mihomo>> setup(ControllerSettings initial, asio::any_io_executor executor) {
    auto client = build_http_client(initial.protocol, initial.socket_path);
    if (!client) return std::unexpected(client.error());
    initial.client = std::move(*client);
    auto state = create_state(std::move(initial), std::move(executor));
    spawn_ws_ids_trace(*state);
    return state;
}

}  // namespace dravlin::mihomo
