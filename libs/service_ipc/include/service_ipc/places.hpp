// Where a process finds the service, its registry and the core locks, and which processes
// its checks scan. The process decides them where it starts (the service's main, the
// application's service client, a test's fixture) and hands them to each operation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service_ipc/scm.hpp"

namespace tarnwick_service_ipc {

inline constexpr std::string_view kDefaultServiceSocket =
    "/run/tarnwick-service/tarnwick-service.sock";
inline constexpr std::string_view kDefaultRegistry = "/var/lib/tarnwick-service/registry.json";

struct Places {
    std::string service_socket = std::string(kDefaultServiceSocket);
    // A missing file means nothing is registered.
    std::string registry = std::string(kDefaultRegistry);
    // For tests only: a directory that stands for the machine; the service's lock lies in
    // it, each user's in its "tarnwick-<uid>".
    std::optional<std::string> coordination;
    // The process's own user's lock directory where /run/user/<uid> is not theirs (the
    // application's home).
    std::optional<std::string> own_fallback;
    // The processes the checks scan; all of /proc when empty.
    std::shared_ptr<scm::ProcessSource> processes;
    // Faults for tests, which run as root and so cannot make another user's socket or an
    // "access denied" for real: what the peer check reports instead of the socket's peer,
    // and the errno a lock file's open reports instead of opening.
    scm::PeerCredentialsFault peer_fault;
    std::optional<int> lock_open_fault;

    scm::ProcessSource& process_source() const {
        return processes ? *processes : scm::proc_process_source();
    }
};

// The defaults, with $TARNWICK_SERVICE_SOCKET, $TARNWICK_SERVICE_REGISTRY and, for
// harnesses that run applications side by side, $TARNWICK_COORDINATION_DIR and
// $TARNWICK_PROCESS_SCOPE (the processes below that pid) over them.
Places places_from_environment();

}  // namespace tarnwick_service_ipc
