#include "service_ipc/protocol.hpp"

#include <cstdlib>

#include <unistd.h>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "base/text.hpp"
#include "service_ipc/places.hpp"
#include "service_ipc/records.hpp"

namespace tarnwick_service_ipc {

namespace {
// Printable ASCII; the service compares it byte for byte.
constexpr char kProofText[] =
    "tarnwick-service-ipc/"
    "peer-proof:7f3c9a1e5b2d4f60-a8e1c7b3d9f2e4a6-5c0b8d7e1f3a9c24-client-v2r6:tw01";
static_assert(sizeof(kProofText) - 1 == 99);
}  // namespace

const std::string_view kPeerProof = kProofText;

std::string_view to_string(Method m) {
    switch (m) {
        case Method::Get:
            return "GET";
        case Method::Post:
            return "POST";
        case Method::Put:
            return "PUT";
        case Method::Delete:
            return "DELETE";
    }
    return "GET";
}

ServiceRequest request_push_header(ServiceRequest request, std::string_view name,
                                   std::string_view value) {
    request.headers.emplace_back(std::string(name), std::string(value));
    return request;
}

std::string client_protocol_text() {
    return fmt::format("{}.{}", kClientProtocol.epoch, kClientProtocol.revision);
}

ServiceRequest add_protocol_header(ServiceRequest request) {
    return request_push_header(std::move(request), kProtocolHeader, client_protocol_text());
}

std::string scope_id(const Scope& scope) {
    if (const auto* n = std::get_if<std::uint32_t>(&scope)) return fmt::format("{}", *n);
    const auto& text = std::get<std::string>(scope);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base::text::hex_encode(digest);
}

std::string core_pipe_name(const Scope& scope) {
    return std::string(R"(\\.\pipe\pelmar-mihomo-)") + "production-" + scope_id(scope);
}

std::string uid_identity_text(uid_t uid) {
    return fmt::format("uid-{}", static_cast<unsigned long>(uid));
}

std::string pipe_directory(uid_t uid) {
    if (const char* d = std::getenv("TARNWICK_PIPE_DIR"); d != nullptr && *d != '\0') return d;
    if (uid == ::getuid()) {
        if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && x[0] == '/')
            return std::string(x) + "/tarnwick";
    }
    return fmt::format("/tmp/tarnwick-{}", uid);
}

std::string pipe_socket_path(std::string_view pipe_name, uid_t uid) {
    return pipe_directory(uid) + "/" + scope_id(std::string(pipe_name)).substr(0, 24) + ".sock";
}

Places places_from_environment() {
    Places places;
    auto given = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0') return std::nullopt;
        return std::string(v);
    };
    if (auto s = given("TARNWICK_SERVICE_SOCKET")) places.service_socket = std::move(*s);
    if (auto r = given("TARNWICK_SERVICE_REGISTRY")) places.registry = std::move(*r);
    places.coordination = given("TARNWICK_COORDINATION_DIR");
    if (auto root = given("TARNWICK_PROCESS_SCOPE")) {
        char* end = nullptr;
        long pid = std::strtol(root->c_str(), &end, 10);
        if (*end == '\0' && pid > 0)
            places.processes = std::make_shared<scm::SubtreeProcessSource>(static_cast<pid_t>(pid));
    }
    return places;
}

}  // namespace tarnwick_service_ipc
