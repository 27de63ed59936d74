// Bodies of the two settings commands; the IPC wiring lives with the command table.
#pragma once

#include <string>

#include "base/error.hpp"
#include "config/pelmar.hpp"
#include "draft/draft.hpp"

namespace cmd::pelmar {

// The committed settings as the interface's settings object.
std::string get_pelmar_config(const draft::Draft<config::pelmar::IPelmar>& settings);

// Reads the "payload" argument (null pointer: the argument is missing) into a patch, or
// the command's rejection text.
base::Result<config::pelmar::IPelmar> decode_patch_payload(const config::pelmar::JsonValue* payload);

}  // namespace cmd::pelmar
