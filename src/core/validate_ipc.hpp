// The interface description and wire form of the validation outcome.
#pragma once

#include "core/validate.hpp"
#include "ipc/codec.hpp"

namespace core::validate {

void register_validation_outcome(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_validation_outcome(ipc::TypeCollection& c);
void register_validation_error_kind(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_validation_error_kind();
void register_validation_skip_reason(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_validation_skip_reason();

}  // namespace core::validate

namespace ipc {
template <>
struct Codec<core::validate::ValidationOutcome> {
    static JsonValue encode(const core::validate::ValidationOutcome& o) { return o.to_json(); }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::core::validate::ValidationOutcome", {}, false,
                           &core::validate::register_validation_outcome, nullptr);
    }
};
}  // namespace ipc
