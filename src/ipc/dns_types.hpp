// The answer of the DNS override switch on the wire and in the interface's description.
#pragma once

#include "base/json.hpp"
#include "feat/dns.hpp"
#include "ipc/codec.hpp"

namespace ipc {

void register_dns_override_outcome(TypeCollection& c, NamedTypeDescription& t);

// {"status":"applied"} or {"status":"confirmation_required","source":...}.
template <>
struct Codec<feat::dns::DnsOverrideOutcome> {
    static JsonValue encode(const feat::dns::DnsOverrideOutcome& o);
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::feat::dns::DnsOverrideOutcome", {}, false,
                           &register_dns_override_outcome, nullptr);
    }
};

}  // namespace ipc
