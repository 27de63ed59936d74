// What the client puts on the wire besides the records: the request under construction,
// the protocol header, the peer-proof text, user scopes and the socket paths that stand
// for the cores' pipe names on this platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <sys/types.h>

namespace tarnwick_service_ipc {

enum class Method { Get = 0, Post = 1, Put = 2, Delete = 3 };
std::string_view to_string(Method m);

struct ServiceRequest {
    Method method = Method::Get;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> json_body;
    std::optional<std::chrono::milliseconds> timeout;
};

// Appends one header after those already present; never merges.
ServiceRequest request_push_header(ServiceRequest request, std::string_view name,
                                   std::string_view value);

inline constexpr std::string_view kProtocolHeader = "X-Tarnwick-Service-Protocol";
inline constexpr std::string_view kPeerProofHeader = "X-IPC-Magic";
inline constexpr std::string_view kServiceDigestHeader = "X-Service-Digest";
// Shown to the service by its genuine client; the service holds the same text.
extern const std::string_view kPeerProof;

// "2.6"
std::string client_protocol_text();
ServiceRequest add_protocol_header(ServiceRequest request);

// A user identity: a number, or a text such as the identity text below.
using Scope = std::variant<std::uint32_t, std::string>;
// Decimal for a number, lowercase hexadecimal SHA-256 of the text otherwise.
std::string scope_id(const Scope& scope);
// "\\.\pipe\pelmar-mihomo-production-" followed by the scope identifier.
std::string core_pipe_name(const Scope& scope);

// The identity text of a local user, as the platform layer gives it: "uid-<uid>".
std::string uid_identity_text(uid_t uid);

inline constexpr std::string_view kServicePipeName = R"(\\.\pipe\tarnwick-service)";
inline constexpr std::string_view kServiceName = "tarnwick_service";
inline constexpr std::string_view kDevServiceName = "tarnwick_service_dev";

// The socket that stands for a pipe name of the given user, by the platform layer's rule:
// in the user's 0700 directory ($TARNWICK_PIPE_DIR, else $XDG_RUNTIME_DIR/tarnwick for the
// current user, else /tmp/tarnwick-<uid>), named by a short hash of the pipe name.
std::string pipe_socket_path(std::string_view pipe_name, uid_t uid);
std::string pipe_directory(uid_t uid);

}  // namespace tarnwick_service_ipc
