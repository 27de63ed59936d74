// Named pipes become Unix domain sockets in a short per-user directory (mode 0700, owned by
// the user, never a symbolic link). Pipe names are long, and a socket path must fit in
// sun_path, so each name maps to a short hashed file name there.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace platform {

// The per-user socket directory, created when missing: $XDG_RUNTIME_DIR/tarnwick when that
// variable names an absolute directory, else /tmp/tarnwick-<uid>. An existing directory
// that is a link, belongs to someone else or is open to others is refused.
base::Result<std::filesystem::path> local_socket_dir();

// The socket path that stands for a pipe name; the directory exists afterwards.
base::Result<std::filesystem::path> local_socket_path(std::string_view pipe_name);

// Tests point the socket directory elsewhere so parallel runs do not share sockets;
// nullopt restores the default. Process-wide: every socket of the process is made below it,
// and tests ask for a directory of their own, which the environment cannot name (it always
// adds "tarnwick").
void set_local_socket_dir_override(std::optional<std::filesystem::path> dir);

}  // namespace platform
