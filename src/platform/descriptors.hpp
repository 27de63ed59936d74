// Keeping the application's descriptors out of the programs it starts.
#pragma once

namespace platform::descriptors {

// Sets close-on-exec on one descriptor (sockets the libraries open without it).
void close_on_exec(int fd) noexcept;
// Marks every descriptor from `first` on close-on-exec; async-signal-safe, so a child may
// call it between fork and exec.
void close_on_exec_from(int first) noexcept;
// Closes every descriptor from `first` on; async-signal-safe.
void close_from(int first) noexcept;

}  // namespace platform::descriptors
