// The interface description of the command failure record.
#pragma once

#include "cmd/failure.hpp"
#include "ipc/codec.hpp"

namespace ipc {

void register_command_failure(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_command_failure(TypeCollection& c);
void register_failed_operation(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_failed_operation();

}  // namespace ipc

namespace ipc {
template <>
struct Codec<cmd::CommandFailure> {
    static JsonValue encode(const cmd::CommandFailure& f) {
        return cmd::command_failure_to_json_value(f);
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<cmd::CommandFailure>(c, &register_command_failure);
    }
};
}  // namespace ipc
