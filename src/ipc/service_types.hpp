// Wire form and interface description of the install commands' answer.
#pragma once

#include "cmd/service.hpp"
#include "ipc/codec.hpp"

namespace ipc {

void register_service_install_outcome(TypeCollection& c, NamedTypeDescription& t);
JsonValue service_install_outcome_to_json(const cmd::service::ServiceInstallOutcome& o);

template <>
struct Codec<cmd::service::ServiceInstallOutcome> {
    static JsonValue encode(const cmd::service::ServiceInstallOutcome& o) {
        return service_install_outcome_to_json(o);
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<cmd::service::ServiceInstallOutcome>(
            c, &register_service_install_outcome);
    }
};

}  // namespace ipc
