#include "core/service/session.hpp"

#include <mutex>

#include "platform/random.hpp"

namespace core::service {

namespace {

struct Slot {
    std::mutex mutex;
    std::optional<std::pair<OwnerSession, ServiceCapabilities>> record;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

ServiceCapabilities probe_service_capabilities(const tarnwick_service_ipc::ProtocolVersion& v) {
    if (v.epoch != 2) return {};
    return ServiceCapabilities{v.revision >= 2, v.revision >= 3, v.revision >= 6};
}

base::Result<std::string> generate_session_token() {
    auto bytes = platform::random_bytes(32);
    if (!bytes || bytes->size() != 32)
        return base::fail("failed to generate service owner session");
    return owner_identity::hex_token(*bytes);
}

base::Result<OwnerSession> owner_session() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.record) return base::fail("service owner session is not active");
    return s.record->first;
}

std::optional<std::pair<OwnerSession, ServiceCapabilities>> owner_session_record() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    return s.record;
}

void store_owner_session(OwnerSession session, ServiceCapabilities capabilities) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.record.emplace(std::move(session), capabilities);
}

void clear_owner_session() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.record.reset();
}

tarnwick_service_ipc::OwnerCredentials to_credentials(const owner_identity::OwnerIdentity& id) {
    return tarnwick_service_ipc::OwnerCredentials{id.app_data_dir, id.sid, id.token};
}

tarnwick_service_ipc::OwnerSession to_wire(const OwnerSession& session) {
    return tarnwick_service_ipc::OwnerSession{session.generation, session.token};
}

}  // namespace core::service
