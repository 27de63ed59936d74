// The single-instance gate and the embedded loopback server it starts: the lock and the
// instance record in the app home, the hand-over of a second instance, and the PAC and
// command routes of the first one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.hpp"
#include "utils/conn_limits.hpp"

namespace app_lib::server {

namespace fs = std::filesystem;

inline constexpr std::string_view kRecordFile = "singleton-instance.json";
inline constexpr std::string_view kLockFile = "singleton-instance.lock";
inline constexpr std::string_view kTokenHeader = "x-instance-token";
inline constexpr std::string_view kStartingMessage = "another app instance is starting";

struct SingletonRecord {
    std::uint16_t port = 0;
    std::string token;
    bool operator==(const SingletonRecord&) const = default;
};

// Compact JSON {"port":N,"token":"..."} without a final line feed.
std::string record_json(const SingletonRecord& record);
// Also accepts blanks, any key order, extra keys, and the array form [port, token].
base::Result<SingletonRecord> parse_record(std::string_view text);

enum class SingletonOutcome { Primary, Forwarded };

// An open descriptor that closes itself.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& o) noexcept;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

// The lock file, created private when missing; refuses links, other owners and anything
// but an ordinary single-link file, and makes an existing one private again.
base::Result<FileHandle> open_current_user_lock(const fs::path& path);
base::Result<SingletonRecord> read_instance_record(const fs::path& path);
// Through a fresh temporary file beside the record and a rename.
base::Status persist_singleton_record(const fs::path& path, const SingletonRecord& record);

// Whether the exclusive lock was taken (false: another open file holds it).
base::Result<bool> try_lock(const FileHandle& handle);

// One hand-over attempt of a second instance.
struct Attempt {
    enum class Kind { Retry, Stop, Done } kind = Kind::Retry;
    bool accepted = false;  // with Done: false means this process now holds the lock
    std::optional<base::Error> error;
};
// `args`: the second instance's command line without the program.
boost::asio::awaitable<Attempt> notify_running_instance(
    std::chrono::steady_clock::time_point deadline, const FileHandle& lock,
    const fs::path& record_path, std::vector<std::string> args);

// The route a second instance asks for: the deep link when its first argument is one.
struct HandOverTarget {
    std::string path;                  // "/commands/visible" or "/commands/scheme"
    std::optional<std::string> param;  // the deep link, whole
};
HandOverTarget hand_over_target(const std::vector<std::string>& args);

// What the routes reach elsewhere in the application; the composition root implements it.
class Mediator {
  public:
    virtual ~Mediator() = default;
    // Brings the main window back (out of lightweight mode too).
    virtual boost::asio::awaitable<void> restore_window() = 0;
    // The deep link of a second instance.
    virtual boost::asio::awaitable<void> handle_scheme(std::string link) = 0;
    // The stored PAC script (present even when empty), or nothing for the built-in one.
    virtual std::optional<std::string> pac_content() = 0;
    virtual std::uint16_t mixed_port() = 0;
    // The core manager's running flag: true while a core runs and its ports are settled (the
    // PAC endpoint answers only then).
    virtual bool core_running() = 0;
};

// Tests: the routes without a socket. Returns status, body, content type ("" for none).
struct RouteReply {
    unsigned status = 0;
    std::string body;
    std::string content_type;
};
struct RouteRequest {
    std::string target;  // path and query
    std::optional<std::string> token_header;
    // A POST to the scheme route carries the link as its body: a long link does not fit in
    // the request line.
    std::string method = "GET";
    std::string body;
};
// The longest body the scheme route reads (one program argument is at most 128 KiB).
inline constexpr std::size_t kSchemeBodyLimit = 256 * 1024;
// The answer to one request; the command routes start their work through `mediator`.
RouteReply route_request(const RouteRequest& request, std::string_view instance_token,
                         Mediator& mediator, bool app_ready);

struct ServerState;
struct RouteState;

// The gate and the server of one application: the lock it holds, the port it reserved,
// the server it runs and whether the application is ready.
class InstanceServer {
  public:
    struct Options {
        // A second instance and the system's PAC reader are the only callers: a few at a time.
        utils::conn::Limits limits{32, std::chrono::seconds(10), std::chrono::seconds(10),
                                   std::chrono::seconds(1)};
        // How long a second instance tries to hand over.
        std::chrono::milliseconds hand_over_window{20'000};
    };

    // `mediator` outlives the server and the route tasks it starts (the window's and the
    // deep link's work, spawned on the runtime).
    explicit InstanceServer(Mediator& mediator);
    InstanceServer(Mediator& mediator, Options options);
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // The gate: first instance, or handed over to the running one.
    boost::asio::awaitable<base::Result<SingletonOutcome>> acquire_singleton();

    // The port of the embedded server, once the gate reserved it.
    std::optional<std::uint16_t> embedded_server_port() const;
    base::Result<std::uint16_t> get_embedded_server_port() const;
    void check_embedded_server_reserved() const;

    // Serves the routes on `acceptor` (the gate does this once it holds the lock).
    void start_embedded_server(boost::asio::ip::tcp::acceptor acceptor, std::string token);
    // Stops accepting; idle connections close, answers under way finish. Returns once no
    // connection can reach the mediator: later requests are answered without it, as while
    // starting and with no core. Idempotent.
    void shutdown_embedded_server();

    // Set once the shell reports the application ready; the command routes answer
    // "starting" until then.
    void set_app_ready() noexcept;
    bool app_ready() const noexcept;

  private:
    base::Result<SingletonOutcome> become_primary(FileHandle lock, const fs::path& record_path);

    const Options options_;
    // Shared with the running server's connections, which may outlive the server.
    std::shared_ptr<RouteState> routes_;
    std::atomic<int> port_{-1};
    std::mutex mutex_;
    std::optional<FileHandle> lock_;
    std::shared_ptr<ServerState> server_;
};

// The built-in PAC script with its placeholder.
std::string_view builtin_pac_script();
std::string render_pac(std::string_view script, std::uint16_t mixed_port);

// The process's command line without the program (/proc/self/cmdline).
std::vector<std::string> command_line_args();

}  // namespace app_lib::server
