// Named pipes become Unix domain sockets in a short per-user directory (mode 0700, owned by
// the user, never a symbolic link). Pipe names are long, and a socket path must fit in
// sun_path, so each name maps to a short hashed file name there.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace platform {

// The per-user socket directory, created when missing: $XDG_RUNTIME_DIR/tarnwick when that
// variable names an absolute directory, else /tmp/tarnwick-<uid>. An existing directory
// that is a link, belongs to someone else or is open to others is refused.
base::Result<std::filesystem::path> local_socket_dir();

// The socket path that stands for a pipe name; the directory exists afterwards.
base::Result<std::filesystem::path> local_socket_path(std::string_view pipe_name);

}  // namespace platform
