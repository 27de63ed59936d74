// The interface description and wire form of the validation outcome.
#pragma once

#include "core/validate.hpp"
#include "ipc/codec.hpp"

namespace ipc {

void register_validation_outcome(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_validation_outcome(TypeCollection& c);
void register_validation_error_kind(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_validation_error_kind();
void register_validation_skip_reason(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_validation_skip_reason();

}  // namespace ipc

namespace ipc {
template <>
struct Codec<core::validate::ValidationOutcome> {
    static JsonValue encode(const core::validate::ValidationOutcome& o) { return o.to_json(); }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::core::validate::ValidationOutcome", {}, false,
                           &register_validation_outcome, nullptr);
    }
};
}  // namespace ipc
