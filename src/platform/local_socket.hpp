// Named pipes become Unix domain sockets in a short per-user directory (mode 0700, owned by
// the user, never a symbolic link). Pipe names are long, and a socket path must fit in
// sun_path, so each name maps to a short hashed file name there.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace platform {

// The per-user socket directory, created when missing, always where only this user can
// create it: $XDG_RUNTIME_DIR/tarnwick when that variable names an absolute directory, else
// /run/user/<uid>/tarnwick when that runtime directory is this user's, else `fallback` (the
// caller's, under the application's home). An existing directory that is a link or belongs
// to someone else is refused; one open to others is closed.
base::Result<std::filesystem::path> local_socket_dir(const std::filesystem::path& fallback);

// The socket path that stands for a pipe name; the directory exists afterwards. A path too
// long for a socket address is refused.
base::Result<std::filesystem::path> local_socket_path(std::string_view pipe_name,
                                                      const std::filesystem::path& fallback);

}  // namespace platform
