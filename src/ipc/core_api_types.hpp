// The core-API plugin's commands in the command registry: each signature and type from the
// shapes the plugin's own table gives, under the name the interface calls,
// "plugin:mihomo|<command>".
#pragma once

#include <string_view>
#include <vector>

#include "dravlin/plugin.hpp"
#include "ipc/command.hpp"
#include "ipc/types.hpp"

namespace ipc {

inline constexpr std::string_view kCoreApiPrefix = "plugin:mihomo|";

TypeDescription describe_core_shape(TypeCollection& c, const dravlin::models::Shape& shape);
CommandSignature core_api_signature(TypeCollection& c, const dravlin::CommandShape& command);
std::vector<CommandSignature> core_api_signatures(TypeCollection& c);

}  // namespace ipc
