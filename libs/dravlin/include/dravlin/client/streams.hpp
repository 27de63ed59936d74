// The core's WebSocket streams (traffic, memory, connections, logs): opening them, the
// table of open streams with their cancel signals, the readers that forward each message
// to the interface, and closing one or all.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "dravlin/client/error.hpp"
#include "dravlin/client/state.hpp"
#include "dravlin/client/uuid.hpp"

namespace dravlin::mihomo {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The interface's end of a stream: JSON bodies in order. send() fails once the interface
// has dropped its end.
class Channel {
  public:
    virtual ~Channel() = default;
    virtual bool send(std::string json_body) = 0;
};

// One open WebSocket connection to the core, over TCP or the local socket.
struct WsShared;

struct WsStream {
    std::shared_ptr<WsShared> conn;
};
// Both halves share the one connection; each operation holds it only while it runs.
struct WriteHalf {
    std::shared_ptr<WsShared> conn;
};
struct ReadHalf {
    std::shared_ptr<WsShared> conn;
};

std::pair<WriteHalf, ReadHalf> split_ws_stream(WsStream stream);

// A table entry: the stream's write half. Sends on it are serialised in arrival order.
struct WsConnection {
    WriteHalf write_half;
};

struct StreamTable {
    static constexpr std::size_t kShards = 16;
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<Uuid, std::shared_ptr<WsConnection>> map;
    };

    void insert(const Uuid& id, std::shared_ptr<WsConnection> entry);
    std::shared_ptr<WsConnection> lookup(const Uuid& id) const;
    std::shared_ptr<WsConnection> remove(const Uuid& id);
    bool contains(const Uuid& id) const;
    // The ids removed, shard by shard.
    std::vector<Uuid> clear();
    std::vector<Uuid> list_ids() const;
    std::uintptr_t identity() const { return reinterpret_cast<std::uintptr_t>(this); }

  private:
    Shard& shard(const Uuid& id) const;
    mutable std::array<Shard, kShards> shards_;
};

// One-shot cancel signal without a value. Dropping the sender ends the wait like firing.
struct CancelState;
class CancelSender {
  public:
    explicit CancelSender(std::shared_ptr<CancelState> s) : state_(std::move(s)) {}
    CancelSender(CancelSender&&) noexcept = default;
    CancelSender& operator=(CancelSender&& o) noexcept;
    ~CancelSender();
    void fire();

  private:
    std::shared_ptr<CancelState> state_;
};
class CancelReceiver {
  public:
    explicit CancelReceiver(std::shared_ptr<CancelState> s) : state_(std::move(s)) {}
    bool ready() const;
    // Runs f once, at once when already ready, else when the signal fires.
    void on_ready(std::function<void()> f);

  private:
    std::shared_ptr<CancelState> state_;
};
std::pair<CancelSender, CancelReceiver> make_cancel_signal();

struct CancelKey {
    std::uintptr_t table;
    Uuid id;
};
void register_cancel(std::uintptr_t table, const Uuid& id, CancelSender sender);
void cancel_reader(std::uintptr_t table, const Uuid& id);
void unregister_cancel(std::uintptr_t table, const Uuid& id);
std::size_t registered_cancels();

// ws://localhost/<path>[?k=v...] over the local socket; ws://host:port/<path>?token=<secret>
// [&k=v...] over TCP.
Result<std::string> build_ws_url(const ControllerSettings& settings, std::string_view path,
                                 const QueryPairs* query);

// Opens and hands back one stream; bounded by the settings' time-out.
boost::asio::awaitable<Result<WsStream>> connect_ws(SettingsPtr settings,
                                                    boost::asio::any_io_executor ex, Uuid id,
                                                    std::string path,
                                                    std::optional<QueryPairs> query);

// What the reader made of one read.
struct ReadResult {
    enum class Kind { Text, Binary, Ping, Pong, Close, Error, End } kind;
    std::string text;  // the message, or the client's error text
};
struct FrameOutcome {
    std::optional<std::string> payload;
    bool closed = false;
};
FrameOutcome frame_to_payload(const ReadResult& r);
// The text itself when it is one JSON document, else the text as a JSON string.
std::string to_json_text(std::string_view text);
// {"count":N} for the entries of `connections`, the payload unchanged when it is not of that
// shape, nothing when it is not UTF-8.
std::optional<std::string> count_connections(std::string_view payload);

enum class ReaderKind { Plain, Count };

boost::asio::awaitable<Result<Uuid>> open_stream(Mihomo& state, std::string path,
                                                 std::optional<QueryPairs> query,
                                                 std::shared_ptr<Channel> channel, ReaderKind kind);

// Sends a close frame and closes the connection at once: the core never answers the frame.
// The force time-out is accepted for the interface's sake and not waited for.
boost::asio::awaitable<Status> disconnect(Mihomo& state, Uuid id,
                                          std::optional<std::uint64_t> force_timeout_ms);
// Drops every open stream at once, without close frames; never fails or waits.
Status clear_all_ws_connections(Mihomo& state);

}  // namespace dravlin::mihomo

namespace dravlin::commands {

using mihomo::Channel;
using mihomo::Mihomo;

enum class LogLevel { Debug, Info, Warning, Error, Silent };
// "DEBUG"/"debug" ... "SILENT"/"silent"; anything else is refused with the list of texts.
std::expected<LogLevel, std::string> parse_log_level(const nlohmann::ordered_json& value);
std::string_view query_text(LogLevel level);
// Every text `parse_log_level` takes.
std::span<const std::string_view> log_level_texts();

std::string serialize_ws_id(const Uuid& id);

// A command's answer: the JSON result, or the JSON rejection text.
using Answer = std::expected<std::string, std::string>;

boost::asio::awaitable<Answer> ws_traffic(std::shared_ptr<Mihomo> state,
                                          std::shared_ptr<Channel> ch);
boost::asio::awaitable<Answer> ws_memory(std::shared_ptr<Mihomo> state,
                                         std::shared_ptr<Channel> ch);
boost::asio::awaitable<Answer> ws_connections(std::shared_ptr<Mihomo> state,
                                              std::shared_ptr<Channel> ch);
boost::asio::awaitable<Answer> ws_connections_count(std::shared_ptr<Mihomo> state,
                                                    std::shared_ptr<Channel> ch);
// `args` is the command's payload object ("level").
boost::asio::awaitable<Answer> ws_logs(std::shared_ptr<Mihomo> state, nlohmann::ordered_json args,
                                       std::shared_ptr<Channel> ch);
// `args` holds "id" and the optional "forceTimeout".
boost::asio::awaitable<Answer> ws_disconnect(std::shared_ptr<Mihomo> state,
                                             nlohmann::ordered_json args);
Answer clear_all_ws_connections(Mihomo& state);

}  // namespace dravlin::commands
