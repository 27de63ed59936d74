// Renders the interface's TypeScript types from the command registry: one type per described
// named type and one entry per command with its arguments (under their wire keys) and the
// answer it resolves with. The interface's command client calls through these.
#pragma once

#include <string>

#include "base/error.hpp"
#include "ipc/handler.hpp"

namespace tsgen {

// Fails on a description the page could not be typed from (a case rule it does not know, two
// named types of one name), so that such a change is seen rather than typed loosely.
base::Result<std::string> render_bindings(const ipc::CommandRegistry& registry);

}  // namespace tsgen
