// The service registry and process checks: whether the socket's server is the registered
// service, whether the service is stopped, and whether a core executable still runs.
// The registry is a small JSON file that the service and its installer write; the process
// list is /proc, or a source the caller hands in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "base/error.hpp"

namespace tarnwick_service_ipc::scm {

// Service states as the registry records them (1 to 7).
enum class ServiceState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};
std::string_view to_string(ServiceState s);

struct ServiceRecord {
    std::uint32_t state = 1;             // raw; values outside 1..7 are invalid
    std::uint32_t pid = 0;               // meaningful while Running
    std::optional<std::string> account;  // the start account, e.g. "LocalSystem"
    std::uint32_t uid = 0;               // the user the service process runs as
    bool auto_start = true;
    std::uint32_t exit_code = 0;
    std::string binary;
};

// The registry file the service and its installer write, at the path it is built with; a
// missing file means nothing is registered.
class Registry {
  public:
    explicit Registry(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    // The record of a registered service; nullopt when it is not registered. A running
    // record whose process has ended (a crashed service) reads as stopped. A registry that
    // cannot be read fails with "IO error in winapi call" and the cause.
    base::Result<std::optional<ServiceRecord>> open_service(std::string_view name) const;

    // Writers used by the service and its installer; the file is replaced atomically under
    // a lock so concurrent writers never lose each other's entries.
    base::Status register_service(std::string_view name, const ServiceRecord& record) const;
    base::Status unregister_service(std::string_view name) const;

    // Succeeds only when the registered service runs with exactly this process id, under
    // the LocalSystem account, as the user that owns the socket's peer.
    base::Status query_registered_service(pid_t pid, uid_t uid) const;

    // Success when no service is registered or it is stopped.
    base::Status confirm_service_stopped() const;

  private:
    std::string path_;
};

// ---- peer credentials of a connected socket ----

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};
base::Result<PeerCredentials> read_peer_credentials(int fd);
// Rewrites what read_peer_credentials reported, for tests (see Places).
using PeerCredentialsFault = std::function<PeerCredentials(PeerCredentials)>;

// ---- process list ----

struct ProcessEntry {
    pid_t pid = 0;
    pid_t ppid = 0;
    std::string exe_name;  // the executable's file name
    uid_t uid = 0;         // the real user that runs it
};

// A walk over the running processes; next() gives nullopt at the end.
class ProcessWalk {
  public:
    virtual ~ProcessWalk() = default;
    virtual base::Result<std::optional<ProcessEntry>> next() = 0;
};

// Whether an executable name is one a check looks for.
using NameFilter = std::function<bool(std::string_view exe_name)>;

class ProcessSource {
  public:
    virtual ~ProcessSource() = default;
    virtual base::Result<std::unique_ptr<ProcessWalk>> snapshot() = 0;
    // The entries of snapshot() whose executable name `wanted` accepts, in the same order.
    // A source that can read a name on its own reads the rest only for those: the /proc
    // walk of a whole machine then costs one link read per process.
    virtual base::Result<std::unique_ptr<ProcessWalk>> snapshot_named(NameFilter wanted);
};

// The /proc walk.
ProcessSource& proc_process_source();
// The processes below one ancestor, read from /proc: keeps a check to the processes one
// program started (the stand-in service, tests that run beside other programs' cores).
class SubtreeProcessSource final : public ProcessSource {
  public:
    explicit SubtreeProcessSource(pid_t root) : root_(root) {}
    base::Result<std::unique_ptr<ProcessWalk>> snapshot() override;
    // Only the named processes and their ancestors are read.
    base::Result<std::unique_ptr<ProcessWalk>> snapshot_named(NameFilter wanted) override;

  private:
    pid_t root_;
};

inline constexpr std::string_view kCoreExecutables[] = {"pelmar-mihomo", "pelmar-mihomo-alpha"};
inline constexpr std::string_view kServiceExecutable = "tarnwick-service";

// The core a refusal found, tagged on its error so a caller can wait for it to end.
struct RunningCore {
    pid_t pid = 0;
    std::string exe_name;
    uid_t uid = 0;
};

// Fails with "process {} (PID {}) is still running; refusing a second core" at the first
// core executable (and the service's own, when asked) in snapshot order. Only processes of
// `owner` and of this process's own user count: another account's core of the same name
// is none of theirs.
base::Status inspect_core_processes(ProcessSource& source, bool include_service, uid_t owner);
base::Status inspect_core_processes(ProcessSource& source, bool include_service);

}  // namespace tarnwick_service_ipc::scm
