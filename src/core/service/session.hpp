// The owner session of the core the service runs for us: the generation the service gave
// the accepted start and the token we proposed in it, with what the service said it can
// do. One process-wide slot; readers get copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/owner_identity/owner_token.hpp"
#include "service_ipc/records.hpp"

namespace core::service {

struct OwnerSession {
    std::string token;  // 64 lowercase hexadecimal digits
    std::uint64_t generation = 0;
    bool operator==(const OwnerSession&) const = default;
};

struct ServiceCapabilities {
    bool staging = false;
    bool provider_cache_sync = false;
    bool geo_database_sync = false;
    bool operator==(const ServiceCapabilities&) const = default;
};

// From the protocol version the service reports after an accepted start.
ServiceCapabilities probe_service_capabilities(const tarnwick_service_ipc::ProtocolVersion& v);

// A fresh token for one start request.
base::Result<std::string> generate_session_token();

// A copy of the active session, or "service owner session is not active".
base::Result<OwnerSession> owner_session();
// The session with the capabilities read under the same lock, when one is active.
std::optional<std::pair<OwnerSession, ServiceCapabilities>> owner_session_record();

// Written by the start through the service, its stop and the owner-loss recovery only.
void store_owner_session(OwnerSession session, ServiceCapabilities capabilities);
void clear_owner_session();

// The request form of the owner identity.
tarnwick_service_ipc::OwnerCredentials to_credentials(const owner_identity::OwnerIdentity& id);
tarnwick_service_ipc::OwnerSession to_wire(const OwnerSession& session);

}  // namespace core::service
