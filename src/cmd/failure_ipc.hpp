// The interface description of the command failure record.
#pragma once

#include "cmd/failure.hpp"
#include "ipc/codec.hpp"

namespace cmd {

void register_command_failure(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_command_failure(ipc::TypeCollection& c);
void register_failed_operation(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_failed_operation();

}  // namespace cmd

namespace ipc {
template <>
struct Codec<cmd::CommandFailure> {
    static JsonValue encode(const cmd::CommandFailure& f) { return cmd::command_failure_to_json_value(f); }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<cmd::CommandFailure>(c, &cmd::register_command_failure);
    }
};
}  // namespace ipc
